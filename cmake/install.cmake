# Installation, in components (cmake --install BUILD --component NAME; cpack makes one
# package of each, cmake/packaging.cmake):
#   runtime        the shared library (libnuvwms.so.1)
#   development    the headers, the libnuvwms.so link, nuvwms.pc and the CMake package
#   tools          nuvctl, nuv-simd and the simulator's systemd unit (tools/CMakeLists.txt)
#   host-platform  the host stand-ins of the platform libraries (platform/CMakeLists.txt);
#                  installed only when named, never by a plain install
# Paths are GNUInstallDirs' (Debian multiarch: lib/<triplet> under /usr).
# `cmake --install BUILD --strip` strips the library and the programs.
include(CMakePackageConfigHelpers)

file(GLOB NUVWMS_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/*.h)
list(APPEND NUVWMS_PUBLIC_HEADERS ${PROJECT_BINARY_DIR}/include/nuvwms_version.h)
install(TARGETS nuvwms EXPORT nuvwmsTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT runtime NAMELINK_COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# Run paths. Installed into a prefix of its own, the library finds the platform libraries
# beside it ($ORIGIN: a program's run path does not reach the libraries its libraries
# need) and a program finds the library from its bin folder ($ORIGIN/../lib): relative
# paths, right for whatever prefix `cmake --install --prefix` names. Installed where the
# dynamic linker looks anyway (a package's /usr/lib/<triplet>), they keep no run path:
# the install removes it when the install's libdir is one of the system's.
set(NUVWMS_SYSTEM_LIBDIRS ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES}
    /lib /usr/lib /lib64 /usr/lib64)
if(CMAKE_LIBRARY_ARCHITECTURE)
  list(APPEND NUVWMS_SYSTEM_LIBDIRS /lib/${CMAKE_LIBRARY_ARCHITECTURE} /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
list(REMOVE_DUPLICATES NUVWMS_SYSTEM_LIBDIRS)
# nuvwms_install_rpath(TARGET DESTINATION COMPONENT): TARGET, installed into DESTINATION
# (relative to the prefix, as install(TARGETS) has it), finds the library folder.
function(nuvwms_install_rpath target destination component)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${destination}")
    return()  # no relative path between them: the system's search path or LD_LIBRARY_PATH
  endif()
  file(RELATIVE_PATH to_lib /root/${destination} /root/${CMAKE_INSTALL_LIBDIR})
  set(rpath "$ORIGIN")
  if(to_lib)
    string(APPEND rpath "/${to_lib}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}")
  install(CODE "
    set(libdir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\")
    string(REGEX REPLACE \"/+\" \"/\" libdir \"\${libdir}\")
    string(REGEX REPLACE \"/$\" \"\" libdir \"\${libdir}\")
    list(FIND NUVWMS_SYSTEM_LIBDIRS \"\${libdir}\" at)  # (no policies here: no IN_LIST)
    if(at GREATER -1)
      file(RPATH_REMOVE FILE
           \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\")
    endif()" COMPONENT ${component})
endfunction()
install(CODE "set(NUVWMS_SYSTEM_LIBDIRS \"${NUVWMS_SYSTEM_LIBDIRS}\")" ALL_COMPONENTS)
nuvwms_install_rpath(nuvwms ${CMAKE_INSTALL_LIBDIR} runtime)
install(FILES ${NUVWMS_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)
install(EXPORT nuvwmsTargets NAMESPACE nuvwms::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/nuvwms COMPONENT development)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/nuvwmsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/nuvwmsConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/nuvwms PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/nuvwmsConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/nuvwmsConfig.cmake
              ${PROJECT_BINARY_DIR}/nuvwmsConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/nuvwms COMPONENT development)

# nuvwms.pc is written when it is installed, with the prefix of that install (which
# `cmake --install --prefix` may change) and absolute paths, as Debian's .pc files have
# them: a prefix computed from ${pcfiledir} would be wrong under PKG_CONFIG_SYSROOT_DIR,
# which pkg-config puts in front of the paths once more.
#
# The library needs the platform libraries, which a program's link must find too: the
# linker looks for the libraries a shared library needs in its own search path, not in
# the -L folders, so "Libs" names the library's folder with -rpath-link as well (it adds
# nothing to the program; pkgconf puts PKG_CONFIG_SYSROOT_DIR in front of it like any
# path). "Libs.private" lists them for `pkg-config --static`.
set(NUVWMS_PC_RPATH_LINK "-Wl,-rpath-link,\${libdir}")
set(NUVWMS_PC_LIBS_PRIVATE "-lnuvsocketmsg -lnuvlog -lnuvipc -pthread")
foreach(var PREFIX LIBDIR INCLUDEDIR)  # filled at install time
  set(NUVWMS_PC_${var} "@NUVWMS_PC_${var}@")
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/nuvwms.pc.in ${PROJECT_BINARY_DIR}/nuvwms.pc.in @ONLY)
install(CODE "
  set(NUVWMS_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(NUVWMS_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(NUVWMS_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  foreach(dir LIBDIR INCLUDEDIR)
    if(NOT IS_ABSOLUTE \"\${NUVWMS_PC_\${dir}}\")
      set(NUVWMS_PC_\${dir} \"\\\${prefix}/\${NUVWMS_PC_\${dir}}\")
    endif()
  endforeach()
  configure_file(\"${PROJECT_BINARY_DIR}/nuvwms.pc.in\" \"${PROJECT_BINARY_DIR}/pkgconfig/nuvwms.pc\" @ONLY)
" COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/nuvwms.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

# The licence, as the copyright file that Debian wants in every package
# (share/doc/PACKAGE/copyright), under the names of cmake/packaging.cmake.
set(NUVWMS_PACKAGE_runtime libnuvwms${NUVWMS_SOVERSION})
set(NUVWMS_PACKAGE_development libnuvwms-dev)
set(NUVWMS_PACKAGE_tools nuvwms-tools)
set(NUVWMS_PACKAGE_simd nuvwms-simd)
set(NUVWMS_PACKAGE_web nuvwms-web)
set(NUVWMS_PACKAGE_host-platform nuvwms-host-platform)
# The programs' copyright files are made in cmake/packaging.cmake: nuvwms-simd's names
# libgammu's licence for nuv-simd when nuv-simd links it.
set(components runtime development)
foreach(component ${components})
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${NUVWMS_PACKAGE_${component}}
          RENAME copyright COMPONENT ${component})
endforeach()
if(NUVWMS_HOST_PLATFORM)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${NUVWMS_PACKAGE_host-platform}
          RENAME copyright COMPONENT host-platform EXCLUDE_FROM_ALL)
endif()
