# Debian's interpreter sees Debian's modules; another python3 may come first on PATH.
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Python interpreter for the atmora package")
endif()
find_package(Python3 COMPONENTS Interpreter QUIET)
