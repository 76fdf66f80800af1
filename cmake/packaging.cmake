# Debian packages with CPack, one per install component (cmake/install.cmake):
#   cmake --build build && (cd build && cpack -G DEB)
#   libnuvwms1            runtime: the shared library, with its symbols file
#   libnuvwms-dev         development: headers, libnuvwms.so, nuvwms.pc, CMake package;
#                         depends on exactly the same version of libnuvwms1
#   nuvwms-tools          tools: nuvctl, the client (MIT)
#   nuvwms-simd           simd: nuv-simd, the service program, and its systemd units; its
#                         copyright file names the GPL for nuv-simd when it links libgammu
#   nuvwms-host-platform  host builds only: the host stand-ins of the platform libraries,
#                         which libnuvwms1 of a host build depends on; a device build's
#                         libnuvwms1 uses the device's own and does not name them
# The architecture is the target's (armhf, arm64 from the cross builds). Dependencies on
# other packages come from dpkg-shlibdeps; those between these packages are exact.
# What Debian wants beyond CPack's own is done by two scripts that cpack runs:
# packaging/deb-stage.cmake on the staged files (manual pages and changelogs compressed,
# the .comment and .note sections stripped, the lintian overrides) and
# packaging/deb-control.cmake on the packages made (Multi-Arch, the ldconfig trigger in
# place of CPack's maintainer scripts, the stand-ins' symbols file).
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
# The Maintainer of the packages, and the signer of their Debian changelog: who builds
# packages to hand out sets it. Default: $DEBFULLNAME <$DEBEMAIL> of the first configure
# (the variables Debian's tools read), else the project's maintainers.
set(nuvwms_maintainer "libnuvwms maintainers <maintainers@users.noreply.c-seed-c2400372.example>")
if(NOT "$ENV{DEBEMAIL}" STREQUAL "")
  if(NOT "$ENV{DEBFULLNAME}" STREQUAL "")
    set(nuvwms_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  elseif("$ENV{DEBEMAIL}" MATCHES "<")
    set(nuvwms_maintainer "$ENV{DEBEMAIL}")
  endif()
endif()
set(NUVWMS_PACKAGE_MAINTAINER "${nuvwms_maintainer}" CACHE STRING
    "Maintainer field of the Debian packages (\"Name <address>\")")
if(NOT NUVWMS_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "NUVWMS_PACKAGE_MAINTAINER is not \"Name <user@host.domain>\" (a real mail address): ${NUVWMS_PACKAGE_MAINTAINER}")
endif()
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
  list(APPEND CPACK_COMPONENTS_ALL simd)
  if(TARGET nuvctl)
    list(APPEND CPACK_COMPONENTS_ALL tools)
  endif()
  if(TARGET nuv-web)
    list(APPEND CPACK_COMPONENTS_ALL web)
  endif()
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
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "command-line client of the messaging services of libnuvwms
${about}

nuvctl sends SMS, reads the stored messages and reports, edits the
phonebooks and dials USSD through the library's client functions, on a
device or against nuv-simd (package nuvwms-simd).")

set(CPACK_DEBIAN_SIMD_PACKAGE_NAME ${NUVWMS_PACKAGE_simd})
set(CPACK_DEBIAN_SIMD_PACKAGE_SECTION comm)
set(CPACK_COMPONENT_SIMD_DEPENDS runtime)
set(CPACK_DEBIAN_SIMD_PACKAGE_DEPENDS adduser)  # the service's user (postinst)
set(CPACK_DEBIAN_SIMD_PACKAGE_SUGGESTS ${NUVWMS_PACKAGE_tools})
set(simd_modem "")
if("nuv-simd-modem.service" IN_LIST NUVWMS_UNITS)
  set(simd_modem "

Built with libgammu: nuv-simd-modem.service runs the same services on a
real phone or USB modem.")
endif()
set(CPACK_DEBIAN_SIMD_DESCRIPTION "device simulator of the messaging services of libnuvwms
${about}

nuv-simd plays the device's SMS, phonebook and USSD services in a folder
of its own, for nuvctl and other programs of the library. The systemd unit
nuv-simd.service runs it as a service on a simulated network, as the user
nuvwms, whose group's members may use it.${simd_modem}")
# The units made known to systemd, stopped, forgotten, and the service's user.
string(REPLACE ";" " " NUVWMS_UNITS_WORDS "${NUVWMS_UNITS}")
set(CPACK_DEBIAN_SIMD_PACKAGE_CONTROL_EXTRA)
foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/nuvwms-simd.${script}.in
                 ${PROJECT_BINARY_DIR}/packaging/simd/${script} @ONLY)
  list(APPEND CPACK_DEBIAN_SIMD_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/simd/${script})
endforeach()
set(CPACK_DEBIAN_SIMD_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# nuvwms-web: nuv-web, its page, unit, manual page and completion. Its unit runs it with a
# user of systemd's own (DynamicUser) in the group nuvwms of nuvwms-simd's service.
set(CPACK_DEBIAN_WEB_PACKAGE_NAME ${NUVWMS_PACKAGE_web})
set(CPACK_DEBIAN_WEB_PACKAGE_SECTION comm)
set(CPACK_COMPONENT_WEB_DEPENDS runtime)
set(CPACK_DEBIAN_WEB_PACKAGE_RECOMMENDS ${NUVWMS_PACKAGE_simd})
set(CPACK_DEBIAN_WEB_DESCRIPTION "web interface of the messaging services of libnuvwms
${about}

nuv-web serves the device's messages, delivery reports, phonebooks, USSD
dialogues and settings as a JSON API and a web page, behind one
administrator password (yescrypt), with sessions, CSRF tokens and optional
TLS. The systemd unit nuv-web.service serves the device of nuv-simd.service
on 127.0.0.1:8080.")
set(NUVWMS_WEB_UNITS nuv-web.service)
set(CPACK_DEBIAN_WEB_PACKAGE_CONTROL_EXTRA)
foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/nuvwms-web.${script}.in
                 ${PROJECT_BINARY_DIR}/packaging/web/${script} @ONLY)
  list(APPEND CPACK_DEBIAN_WEB_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/web/${script})
endforeach()
set(CPACK_DEBIAN_WEB_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_HOST-PLATFORM_PACKAGE_NAME ${NUVWMS_PACKAGE_host-platform})
set(CPACK_DEBIAN_HOST-PLATFORM_DESCRIPTION "host stand-ins of the platform libraries of libnuvwms
${about}

This package holds host versions of the router's socket messaging, IPC
client and log-file libraries, for running the library on a host. A
device has its own.")

# The copyright files of the programs' packages, in Debian's machine-readable format: the
# MIT licence for nuvwms-tools (nuvctl), and for nuvwms-simd the MIT licence and, when
# nuv-simd is linked with libgammu (its modem mode, --gammurc), the GNU GPL, version 2 or
# later, libgammu's licence, under whose terms the program as built is then distributed.
# The library and nuvctl never link libgammu.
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
  # (the strings are the file's lines, so the loop's body is not indented)
  set(nuv_program_components tools simd)
  if(TARGET nuv-web)
    list(APPEND nuv_program_components web)
  endif()
  foreach(component IN LISTS nuv_program_components)
  set(gpl OFF)
  if(component STREQUAL "simd" AND NUVWMS_SIMD_GAMMU)
    set(gpl ON)
  endif()
  set(copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: libnuvwms
Upstream-Contact: ${NUVWMS_PACKAGE_MAINTAINER}
")
  if(gpl)
    string(APPEND copyright "Comment: nuv-simd is linked with libgammu (Gammu), which is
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
  if(gpl)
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
  if(gpl)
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
  file(WRITE ${PROJECT_BINARY_DIR}/packaging/${NUVWMS_PACKAGE_${component}}.copyright "${copyright}")
  install(FILES ${PROJECT_BINARY_DIR}/packaging/${NUVWMS_PACKAGE_${component}}.copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${NUVWMS_PACKAGE_${component}}
          RENAME copyright COMPONENT ${component})

  endforeach()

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

# What Debian wants beyond CPack's own.
set(NUVWMS_DEB_DIR ${PROJECT_BINARY_DIR}/packaging)
# Multi-Arch: the libraries and their development files are co-installable for several
# architectures (their shared files are the same); the programs serve any architecture.
set(CPACK_NUVWMS_MULTIARCH "${NUVWMS_PACKAGE_runtime}=same;${NUVWMS_PACKAGE_development}=same;\
${NUVWMS_PACKAGE_host-platform}=same;${NUVWMS_PACKAGE_tools}=foreign;${NUVWMS_PACKAGE_simd}=foreign;\
${NUVWMS_PACKAGE_web}=foreign")
# The libraries' packages: the ldconfig trigger of libc (dpkg runs ldconfig once), no
# maintainer scripts; a symbols file each, libnuvwms1's from the export list (every name
# of the version node NUVWMS_1.0, since 1.0.0), the stand-ins' from their dynamic symbols.
file(WRITE ${NUVWMS_DEB_DIR}/triggers "activate-noawait ldconfig\n")
set(symbols "libnuvwms.so.${NUVWMS_SOVERSION} ${NUVWMS_PACKAGE_runtime} #MINVER#
* Build-Depends-Package: ${NUVWMS_PACKAGE_development}
 NUVWMS_1.0@NUVWMS_1.0 1.0.0
")
foreach(name IN LISTS NUVWMS_EXPORTS)
  string(APPEND symbols " ${name}@NUVWMS_1.0 1.0.0\n")
endforeach()
file(WRITE ${NUVWMS_DEB_DIR}/runtime/symbols "${symbols}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${NUVWMS_DEB_DIR}/runtime/symbols ${NUVWMS_DEB_DIR}/triggers)
set(CPACK_DEBIAN_HOST-PLATFORM_PACKAGE_CONTROL_EXTRA ${NUVWMS_DEB_DIR}/triggers)
set(CPACK_NUVWMS_LIBRARY_PACKAGES ${NUVWMS_PACKAGE_runtime} ${NUVWMS_PACKAGE_host-platform})
set(CPACK_NUVWMS_SYMBOLS_FROM_DYNAMIC ${NUVWMS_PACKAGE_host-platform})
set(CPACK_NUVWMS_UPSTREAM_VERSION ${PROJECT_VERSION})
# The Debian changelog: one entry for this version, signed by the maintainer, dated by
# SOURCE_DATE_EPOCH, else the last commit, else now (the same in every architecture's
# packages, as Multi-Arch: same wants). CHANGELOG.md is the upstream changelog.
set(nuvwms_date "")
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE commit_time
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_rc)
    if(git_rc EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
      string(TIMESTAMP nuvwms_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
      unset(ENV{SOURCE_DATE_EPOCH})
    endif()
  endif()
endif()
if(NOT nuvwms_date)
  string(TIMESTAMP nuvwms_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
file(WRITE ${NUVWMS_DEB_DIR}/changelog.Debian "\
nuvwms (${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) unstable; urgency=medium

  * Packages of libnuvwms ${PROJECT_VERSION}, made by CPack (cmake/packaging.cmake).
    What changed is in the upstream changelog, changelog.gz.

 -- ${NUVWMS_PACKAGE_MAINTAINER}  ${nuvwms_date}
")
set(CPACK_NUVWMS_CHANGELOG_DEBIAN ${NUVWMS_DEB_DIR}/changelog.Debian)
set(CPACK_NUVWMS_CHANGELOG ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set(CPACK_NUVWMS_LINTIAN_OVERRIDES ${PROJECT_SOURCE_DIR}/packaging/lintian)
set(CPACK_NUVWMS_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_NUVWMS_NM ${CMAKE_NM})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/deb-stage.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/deb-control.cmake)

include(CPack)
