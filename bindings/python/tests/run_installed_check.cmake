# Installs the build into an empty prefix and runs a script with nothing but
# PYTHONPATH pointing into it: no LD_LIBRARY_PATH, no build tree.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "install failed:\n${_out}")
endif()
set(_env --unset=LD_LIBRARY_PATH "PYTHONPATH=${PREFIX}/${PYTHON_DIR}" PYTHONDONTWRITEBYTECODE=1)
if(PRELOAD)
  list(APPEND _env "LD_PRELOAD=${PRELOAD}" "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${_env} "${PYTHON}" "${SCRIPT}" "${PREFIX}"
  WORKING_DIRECTORY "${PREFIX}"
  RESULT_VARIABLE _rc OUTPUT_VARIABLE _stdout ERROR_VARIABLE _stderr)
message("${_stdout}${_stderr}")
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the installed package failed (${_rc})")
endif()
file(REMOVE_RECURSE "${PREFIX}")
