# Compares the defined dynamic symbols of LIBRARY with EXPECTED (comma
# separated) and names the missing and the unexpected ones separately.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE _listing RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()

string(REPLACE "\n" ";" _lines "${_listing}")
set(_actual)
foreach(_line IN LISTS _lines)
  # "address type name", with an optional version suffix on the name.
  if(_line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)")
    list(APPEND _actual ${CMAKE_MATCH_1})
  endif()
endforeach()
list(REMOVE_DUPLICATES _actual)

string(REPLACE "," ";" _expected "${EXPECTED}")
set(_missing ${_expected})
if(_actual)
  list(REMOVE_ITEM _missing ${_actual})
endif()
set(_unexpected ${_actual})
if(_expected)
  list(REMOVE_ITEM _unexpected ${_expected})
endif()

list(LENGTH _actual _count)
if(_missing OR _unexpected)
  list(SORT _missing)
  list(SORT _unexpected)
  string(REPLACE ";" " " _missing "${_missing}")
  string(REPLACE ";" " " _unexpected "${_unexpected}")
  message(FATAL_ERROR "exported symbols differ from the list\n"
    "  missing:    ${_missing}\n"
    "  unexpected: ${_unexpected}")
endif()
message(STATUS "${_count} exported symbols, as listed")
