# Finds what the Java parts need: jni.h and the JVM for the bridge inside the
# library, javac and java for atmora.jar and its tests. Without a JDK the Java
# parts are left out and reported, and ATMORA_WITH_JAVA reads OFF from here on.
#
# Only the JVM component of JNI: the AWT library comes with the full runtime,
# which the headless JDK does not pull in, and nothing here draws.

# The JDK behind `javac`, when JAVA_HOME is not set, so FindJNI and FindJava
# pick the same installation as the command line does.
if(NOT DEFINED ENV{JAVA_HOME})
  find_program(ATMORA_JAVAC javac)
  if(ATMORA_JAVAC)
    file(REAL_PATH "${ATMORA_JAVAC}" _javac_real)
    get_filename_component(_jdk_bin "${_javac_real}" DIRECTORY)
    get_filename_component(_jdk_home "${_jdk_bin}" DIRECTORY)
    set(ENV{JAVA_HOME} "${_jdk_home}")
  endif()
endif()

find_package(JNI COMPONENTS JVM)
find_package(Java 11 COMPONENTS Runtime Development)
if(JNI_FOUND AND Java_FOUND)
  include(UseJava)
else()
  atmora_missing_part("the Java bridge in the library, atmora.jar and the Java tests"
    openjdk-17-jdk-headless)
  set(ATMORA_WITH_JAVA OFF)
endif()
