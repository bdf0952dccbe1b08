# Runs the Java test in a JVM and compares what the library printed with the
# lines the test expected it to print.
# PRELOAD, when set, names the sanitizer runtimes of a sanitized library.
file(REMOVE "${EXPECTED}")
set(_env "")
if(PRELOAD)
  set(_env ${CMAKE_COMMAND} -E env "LD_PRELOAD=${PRELOAD}"
      "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:abort_on_error=1"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()
execute_process(
  COMMAND ${_env} "${JAVA}" -XX:+DisplayVMOutputToStderr
          "-Djava.library.path=${LIBRARY_DIR}" -cp "${CLASSPATH}"
          orvex.data.atmora.AtmoraFormTest "${FIXTURE_DIR}" "${EXPECTED}"
  OUTPUT_VARIABLE _stdout
  ERROR_VARIABLE _stderr
  RESULT_VARIABLE _result)
message("${_stderr}")
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "the Java test failed (${_result}); standard output:\n${_stdout}")
endif()
file(READ "${EXPECTED}" _expected)
if(NOT _stdout STREQUAL _expected)
  message(FATAL_ERROR "standard output differs\n--- expected:\n${_expected}--- printed:\n${_stdout}")
endif()
