# Debian packages with CPack, one per install component (cmake/install.cmake):
#   cmake --build build && (cd build && cpack -G DEB)
#   libnuvwms1            runtime: the shared library
#   libnuvwms-dev         development: headers, libnuvwms.so, nuvwms.pc, CMake package;
#                         depends on exactly the same version of libnuvwms1
#   nuvwms-tools          tools: nuvctl, nuv-simd and its systemd unit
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

include(CPack)
