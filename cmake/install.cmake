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

# The .pc file finds the prefix from its own location, so an install with
# `cmake --install --prefix` (or a moved tree) still points at itself.
set(_atmora_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(ATMORA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(ATMORA_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(ATMORA_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH _atmora_pc_up "/prefix/${_atmora_pc_dir}" "/prefix")
  string(REGEX REPLACE "/$" "" _atmora_pc_up "${_atmora_pc_up}")
  set(ATMORA_PC_PREFIX "\${pcfiledir}/${_atmora_pc_up}")
  set(ATMORA_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(ATMORA_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/atmora.pc.in ${PROJECT_BINARY_DIR}/atmora.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/atmora.pc DESTINATION ${_atmora_pc_dir})
