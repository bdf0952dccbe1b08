# The installed plugin: cmake --install into a prefix of its own, then GDAL
# loads it from <prefix>/<libdir>/gdalplugins and opens a grid file with it.
set(_prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/../support/run_checked.cmake)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${_prefix})
set(_plugins ${_prefix}/${LIBDIR}/gdalplugins)
if(NOT EXISTS ${_plugins}/gdal_ATMORA.so)
  message(FATAL_ERROR "install lacks ${LIBDIR}/gdalplugins/gdal_ATMORA.so")
endif()
set(ENV{GDAL_DRIVER_PATH} ${_plugins})
# Only the install's own folders: nothing of the build tree may be reached.
unset(ENV{LD_LIBRARY_PATH})
run(gdalinfo -json -nomd ${FIXTURE})
if(NOT run_output MATCHES "\"driverShortName\": *\"ATMORA\"")
  message(FATAL_ERROR "the installed plugin did not open ${FIXTURE}:\n${run_output}")
endif()
