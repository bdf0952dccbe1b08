# The Fortran module and the Java form repeat the limits of qgd.h as
# constants of their own; a limit changed in the header must change there too.
# Usage: cmake -DHEADER=qgd.h -DFORTRAN=atmora.f90 -DJAVA=AtmoraForm.java -P check_limits.cmake
#
# Every limit-like constant a binding declares (qgd_max*/qgd_missing in
# Fortran, MAX<LETTERS> in Java) must be a macro of the header with the same
# value, and the names listed below must be present, so a renamed constant
# cannot slip past.
cmake_minimum_required(VERSION 3.25)

set(_fortran_names MAXVARS MAXTIMES MAXROWS MAXCOLUMNS MAXLEVELS MAXVERTARGS MAXPROJARGS MISSING)
set(_java_names MAXVARS MAXTIMES MAXROWS MAXCOLUMNS MAXLEVELS)

# "1.0e30f" and "1.0e30_c_float" both read as 1.0e30.
function(_plain_value text out)
  string(REGEX REPLACE "(_c_float|_c_int|[fF])$" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(STRINGS "${HEADER}" _lines REGEX "^#define (MAX[A-Z]+|MISSING) ")
foreach(_line IN LISTS _lines)
  string(REGEX MATCH "^#define ([A-Z]+) +([^ ]+)" _ "${_line}")
  _plain_value("${CMAKE_MATCH_2}" _value)
  set(_header_${CMAKE_MATCH_1} "${_value}")
endforeach()

set(_faults "")
# compare(<binding> <file> <regex with name and value groups> <required names>...)
function(compare binding file regex)
  file(STRINGS "${file}" _lines REGEX "${regex}")
  set(_seen "")
  foreach(_line IN LISTS _lines)
    string(REGEX MATCH "${regex}" _ "${_line}")
    set(_constant "${CMAKE_MATCH_1}")
    _plain_value("${CMAKE_MATCH_2}" _value)
    string(TOUPPER "${_constant}" _name)
    string(REGEX REPLACE "^QGD_" "" _name "${_name}")
    list(APPEND _seen ${_name})
    if(NOT DEFINED _header_${_name})
      list(APPEND _faults "${binding}: ${_constant} = ${_value} has no ${_name} in qgd.h")
    elseif(NOT _value STREQUAL _header_${_name})
      list(APPEND _faults
        "${binding}: ${_constant} = ${_value}, but qgd.h has ${_name} ${_header_${_name}}")
    endif()
  endforeach()
  foreach(_name IN LISTS ARGN)
    if(NOT _name IN_LIST _seen)
      list(APPEND _faults "${binding}: no constant for ${_name}")
    endif()
  endforeach()
  set(_faults "${_faults}" PARENT_SCOPE)
endfunction()

compare(Fortran "${FORTRAN}"
  "parameter, public :: (qgd_max[a-z]+|qgd_missing) *= *([-+0-9.eE_a-z]+)" ${_fortran_names})
compare(Java "${JAVA}"
  "static final [a-z]+ (MAX[A-Z]+|MISSING) *= *([-+0-9.eEfF]+);" ${_java_names})

if(_faults)
  list(JOIN _faults "\n  " _text)
  message(FATAL_ERROR "the bindings' limits differ from qgd.h:\n  ${_text}")
endif()
message(STATUS "the Fortran module and the Java form agree with qgd.h")
