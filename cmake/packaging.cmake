# Debian packages with CPack, one per install component (cmake/install.cmake):
#   cmake --build build && (cd build && cpack -G DEB)
#   libnuvwms1            runtime: the shared library
#   libnuvwms-dev         development: headers, libnuvwms.so, nuvwms.pc, CMake package;
#                         depends on exactly the same version of libnuvwms1
#   nuvwms-tools          tools: nuvctl, nuv-simd and its systemd unit; its copyright
#                         file names the GPL for nuv-simd when it links libgammu
#   nuvwms-host-platform  host builds only: the host stand-ins of the platform libraries,
#                         which libnuvwms1 of a host build depends on; a device build's
#                         libnuvwms1 uses the device's own and does not name them
# The architecture is the target's (armhf, arm64 from the cross builds). Dependencies on
# other packages come from dpkg-shlibdeps; those between these packages are exact.
set(NUVWMS_DEB_ARCH_amd64 x86_64-linux-gnu)
set(NUVWMS_DEB_ARCH_i386 i386-linux-gnu)
set(NUVWMS_DEB_ARCH_armhf arm-linux-gnueabihf)
set(NUVWMS_DEB_ARCH_arm64 aarch64-linux-gnu)
set(deb_arch)
foreach(arch amd64 i386 armhf arm64)
  if(CMAKE_LIBRARY_ARCHITECTURE STREQUAL NUVWMS_DEB_ARCH_${arch})
    set(deb_arch ${arch})
  endif()
endforeach()
if(deb_arch)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})
elseif(CMAKE_CROSSCOMPILING)
  message(WARNING "Debian architecture of ${CMAKE_LIBRARY_ARCHITECTURE} unknown: "
          "set CPACK_DEBIAN_PACKAGE_ARCHITECTURE for cpack -G DEB")
endif()

set(CPACK_PACKAGE_NAME nuvwms)
set(CPACK_PACKAGE_VENDOR "The libnuvwms authors")
set(NUVWMS_PACKAGE_MAINTAINER "The libnuvwms authors <libnuvwms@localhost>" CACHE STRING
    "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${NUVWMS_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# dpkg-shlibdeps finds the libraries of this build (and the device's platform libraries)
# here; it names no package for them, the component dependencies below do.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}
    ${PROJECT_BINARY_DIR}/platform ${NUVWMS_PLATFORM_LIBRARY_DIRS})

set(CPACK_COMPONENTS_ALL runtime development)
if(NUVWMS_BUILD_TOOLS)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()
if(NUVWMS_HOST_PLATFORM AND NOT CMAKE_CROSSCOMPILING)
  list(APPEND CPACK_COMPONENTS_ALL host-platform)
endif()

# Descriptions: the summary line, then paragraphs (CPack indents them for the control file).
# CPack puts CPACK_PACKAGE_DESCRIPTION_SUMMARY in front of each unless it is its own
# default, which the project's description would replace: so each package's first line
# is its summary.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(about "libnuvwms is the C library through which the programs of a cellular
router reach its SMS, phonebook and USSD services, which keep their data
in SQLite.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${NUVWMS_PACKAGE_runtime})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)   # a shlibs file for each package with a library
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "messaging services library for cellular routers
${about}")
if(NUVWMS_HOST_PLATFORM AND NOT CMAKE_CROSSCOMPILING)
  set(CPACK_COMPONENT_RUNTIME_DEPENDS host-platform)
endif()

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${NUVWMS_PACKAGE_development})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libsqlite3-dev")  # Requires.private of nuvwms.pc
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "messaging services library for cellular routers (development)
${about}

This package holds the C headers, the pkg-config file nuvwms.pc and the
CMake package nuvwms.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${NUVWMS_PACKAGE_tools})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION comm)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "device simulator and command-line client for libnuvwms
${about}

nuv-simd plays the device's messaging services in a folder of its own (a
systemd unit runs it as a service); nuvctl drives them through the
library's client functions.")

set(CPACK_DEBIAN_HOST-PLATFORM_PACKAGE_NAME ${NUVWMS_PACKAGE_host-platform})
set(CPACK_DEBIAN_HOST-PLATFORM_DESCRIPTION "host stand-ins of the platform libraries of libnuvwms
${about}

This package holds host versions of the router's socket messaging, IPC
client and log-file libraries, for running the library on a host. A
device has its own.")

# The tools' copyright file, in Debian's machine-readable format: the MIT licence for the
# package, and for nuv-simd when it is linked with libgammu (its modem mode, --gammurc)
# the GNU GPL, version 2 or later, libgammu's licence, under whose terms the program as
# built is then distributed. The library and nuvctl never link libgammu.
if(NUVWMS_BUILD_TOOLS)
  set(NUVWMS_SIMD_GAMMU OFF)
  if(TARGET nuv_simd_core)
    get_target_property(nuv_simd_definitions nuv_simd_core INTERFACE_COMPILE_DEFINITIONS)
    if("NUV_SIMD_HAVE_GAMMU=1" IN_LIST nuv_simd_definitions)
      set(NUVWMS_SIMD_GAMMU ON)
    endif()
  endif()
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
  set(mit_text "")
  foreach(line IN LISTS license_lines)
    if(line STREQUAL "")
      string(APPEND mit_text " .\n")
    else()
      string(APPEND mit_text " ${line}\n")
    endif()
  endforeach()
  set(copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: libnuvwms
Upstream-Contact: ${NUVWMS_PACKAGE_MAINTAINER}
")
  if(NUVWMS_SIMD_GAMMU)
    string(APPEND copyright "Comment: nuv-simd of this package is linked with libgammu (Gammu), which is
 under the GNU General Public License, version 2 or later: nuv-simd as built is
 distributed under the terms of that licence. Its own source, like the rest of
 libnuvwms, is under the MIT licence. libgammu's source is Debian's gammu source
 package; its authors are named in /usr/share/doc/libgammu8/copyright.
")
  endif()
  string(APPEND copyright "
Files: *
Copyright: 2026 The libnuvwms authors
License: MIT
")
  if(NUVWMS_SIMD_GAMMU)
    string(APPEND copyright "
Files: usr/bin/nuv-simd
Copyright: 2026 The libnuvwms authors
 2002-2023 Marcin Wiacek, Michal Čihař and the other authors of Gammu (libgammu)
License: GPL-2.0-or-later
")
  endif()
  string(APPEND copyright "
License: MIT
${mit_text}")
  if(NUVWMS_SIMD_GAMMU)
    string(APPEND copyright "
License: GPL-2.0-or-later
 This program is free software; you can redistribute it and/or modify it under
 the terms of the GNU General Public License as published by the Free Software
 Foundation; either version 2 of the License, or (at your option) any later
 version.
 .
 This program is distributed in the hope that it will be useful, but WITHOUT ANY
 WARRANTY; without even the implied warranty of MERCHANTABILITY or FITNESS FOR A
 PARTICULAR PURPOSE. See the GNU General Public License for more details.
 .
 On Debian systems, the complete text of the GNU General Public License version 2
 can be found in \"/usr/share/common-licenses/GPL-2\".
")
  endif()
  file(WRITE ${PROJECT_BINARY_DIR}/packaging/nuvwms-tools.copyright "${copyright}")
  install(FILES ${PROJECT_BINARY_DIR}/packaging/nuvwms-tools.copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${NUVWMS_PACKAGE_tools}
          RENAME copyright COMPONENT tools)

  # dpkg-shlibdeps names libgammu's package when dpkg knows the library. The target's
  # libgammu of a cross build is unpacked beside the multiarch folders instead, with the
  # package's control files in DEBIAN/ (scripts/install-cross-deps.sh): dpkg-shlibdeps
  # finds it through the private folders and takes the dependency from its shlibs file.
  if(NUVWMS_SIMD_GAMMU)
    pkg_check_modules(NUVWMS_PKG_GAMMU QUIET gammu)
    find_library(NUVWMS_GAMMU_LIBRARY NAMES Gammu HINTS ${NUVWMS_PKG_GAMMU_LIBRARY_DIRS} NO_DEFAULT_PATH)
    if(NUVWMS_GAMMU_LIBRARY)
      get_filename_component(gammu_real ${NUVWMS_GAMMU_LIBRARY} REALPATH)
      get_filename_component(gammu_dir ${gammu_real} DIRECTORY)
      if(EXISTS ${gammu_dir}/../../DEBIAN/shlibs)
        list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${gammu_dir})
      endif()
    endif()
  endif()
endif()

include(CPack)
