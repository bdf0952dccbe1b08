include(CMakePackageConfigHelpers)

install(TARGETS atmora EXPORT atmoraTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(ATMORA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/atmora)
install(EXPORT atmoraTargets NAMESPACE atmora:: DESTINATION ${ATMORA_CMAKE_DIR})

configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/atmora-config.cmake.in
  ${PROJECT_BINARY_DIR}/atmora-config.cmake
  INSTALL_DESTINATION ${ATMORA_CMAKE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/atmora-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/atmora-config.cmake
  ${PROJECT_BINARY_DIR}/atmora-config-version.cmake
  DESTINATION ${ATMORA_CMAKE_DIR})

configure_file(${PROJECT_SOURCE_DIR}/cmake/atmora.pc.in ${PROJECT_BINARY_DIR}/atmora.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/atmora.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
