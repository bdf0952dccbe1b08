# A host program (a JVM, the Python interpreter) loads a sanitized libatmora
# only with the sanitizer runtimes preloaded, as it was not itself linked
# against them.
#
# atmora_sanitizer_preload(<host> <preload_var> <why_not_var>) sets
# <preload_var> to the runtimes of ATMORA_SANITIZE as an LD_PRELOAD value
# (empty in an unsanitized build), and <why_not_var> to why <host> cannot load
# the library at all (empty when it can).
function(atmora_sanitizer_preload host preload_var why_not_var)
  set(_preload "")
  set(_why_not "")
  if(ATMORA_SANITIZE)
    string(REPLACE "," ";" _sanitizers "${ATMORA_SANITIZE}")
    set(_runtimes "")
    foreach(_s IN LISTS _sanitizers)
      if(_s STREQUAL "address")
        list(APPEND _runtimes libasan.so)
      elseif(_s STREQUAL "undefined")
        list(APPEND _runtimes libubsan.so)
      else()
        set(_why_not "${host} cannot load a library built with -fsanitize=${_s}")
      endif()
    endforeach()
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      set(_why_not "sanitizer runtimes are preloaded for g++ builds only")
    endif()
    foreach(_rt IN LISTS _runtimes)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_rt}
        OUTPUT_VARIABLE _rt_path OUTPUT_STRIP_TRAILING_WHITESPACE)
      list(APPEND _preload "${_rt_path}")
    endforeach()
    string(REPLACE ";" ":" _preload "${_preload}")
  endif()
  set(${preload_var} "${_preload}" PARENT_SCOPE)
  set(${why_not_var} "${_why_not}" PARENT_SCOPE)
endfunction()
