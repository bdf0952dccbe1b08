# Locates the JDK behind `javac` when JAVA_HOME is not set, so FindJNI and
# FindJava pick the same installation as the command line does.
if(NOT DEFINED ENV{JAVA_HOME})
  find_program(ATMORA_JAVAC javac)
  if(ATMORA_JAVAC)
    file(REAL_PATH "${ATMORA_JAVAC}" _javac_real)
    get_filename_component(_jdk_bin "${_javac_real}" DIRECTORY)
    get_filename_component(_jdk_home "${_jdk_bin}" DIRECTORY)
    set(ENV{JAVA_HOME} "${_jdk_home}")
  endif()
endif()
