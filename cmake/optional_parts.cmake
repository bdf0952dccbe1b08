# Optional parts of the build (the Java form, the netCDF exchange, the Python
# package, ...) record here what they lack instead of failing configure; the
# top-level list ends configure with one message naming every missing part
# and the Debian packages that bring them.
#
#   atmora_missing_part(<what is skipped> <debian package>...)
#   atmora_report_missing_parts()   # once, at the end of the top-level list

function(atmora_missing_part what)
  # One entry per part: its packages joined, or the list would split it.
  list(JOIN ARGN ", " _needs)
  set_property(GLOBAL APPEND PROPERTY ATMORA_MISSING_PARTS "${what} (${_needs})")
  set_property(GLOBAL APPEND PROPERTY ATMORA_MISSING_PACKAGES ${ARGN})
endfunction()

function(atmora_report_missing_parts)
  get_property(_parts GLOBAL PROPERTY ATMORA_MISSING_PARTS)
  if(NOT _parts)
    return()
  endif()
  get_property(_packages GLOBAL PROPERTY ATMORA_MISSING_PACKAGES)
  list(REMOVE_DUPLICATES _packages)
  list(JOIN _parts "\n  " _lines)
  list(JOIN _packages " " _install)
  message(WARNING "Skipped, because what they need is missing:\n  ${_lines}\n"
                  "To build them: apt-get install ${_install}")
endfunction()

# A test that stands for the tests of a part left out: CTest lists it as
# skipped, with the reason in its output, instead of the tests going missing.
#   atmora_skipped_test(<test name> <label> <reason>)
function(atmora_skipped_test name label reason)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${reason}")
  set_tests_properties(${name} PROPERTIES LABELS ${label} SKIP_REGULAR_EXPRESSION "^skipped: ")
endfunction()
