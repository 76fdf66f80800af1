# Installation: the library, its headers, a pkg-config file and a CMake package.
include(CMakePackageConfigHelpers)

file(GLOB NUVWMS_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/*.h)
install(TARGETS nuvwms EXPORT nuvwmsTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${NUVWMS_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT nuvwmsTargets NAMESPACE nuvwms::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/nuvwms)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/nuvwmsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/nuvwmsConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/nuvwms)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/nuvwmsConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/nuvwmsConfig.cmake
              ${PROJECT_BINARY_DIR}/nuvwmsConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/nuvwms)

configure_file(${PROJECT_SOURCE_DIR}/cmake/nuvwms.pc.in ${PROJECT_BINARY_DIR}/nuvwms.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/nuvwms.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
