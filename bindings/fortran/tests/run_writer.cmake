# Runs the Fortran writer in WORKDIR on FILE and compares what the library
# printed with EXPECTED. The old file goes first, so the checker never reads
# the output of an earlier run.
file(REMOVE "${WORKDIR}/${FILE}")
execute_process(COMMAND "${PROGRAM}" "${FILE}"
  WORKING_DIRECTORY "${WORKDIR}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fortran_writer failed (${rc}):\n${err}\nstandard output:\n${out}")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "fortran_writer wrote to standard error:\n${err}")
endif()
file(READ "${EXPECTED}" expected)
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "messages differ.\nexpected:\n${expected}\nprinted:\n${out}")
endif()
if(NOT EXISTS "${WORKDIR}/${FILE}")
  message(FATAL_ERROR "fortran_writer did not create ${FILE}")
endif()
