# One example of the README or of docs/, taken from its page and run as
# written against a fresh install in WORK_DIR/prefix. STEP is one of: install,
# c, fortran, java, find_package, pkg_config, library_only, quick_start.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/readme_blocks.cmake)
# Each step's page: the C pages hold the install the other examples use.
set(readme ${SOURCE_DIR}/README.md)
set(c_page ${SOURCE_DIR}/docs/c-api.md)
if(STEP STREQUAL "fortran")
  set(page ${SOURCE_DIR}/docs/fortran.md)
elseif(STEP STREQUAL "java")
  set(page ${SOURCE_DIR}/docs/java.md)
elseif(STEP STREQUAL "quick_start")
  set(page ${readme})
else()
  set(page ${c_page})
endif()
set(prefix ${WORK_DIR}/prefix)
set(demo_file ${WORK_DIR}/c/build/demo.qgd)
set(ENV{PREFIX} ${prefix})
set(ENV{CMAKE_GENERATOR} ${GENERATOR})
set(ENV{CC} ${C_COMPILER})

# run(<dir> <command>...): fails on a nonzero exit; leaves run_out and run_err.
function(run dir)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${dir}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "in ${dir}: ${cmd} failed (${rc})\n${out}\n${err}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
  set(run_err "${err}" PARENT_SCOPE)
endfunction()

# run_block(<dir> <section> [<n>]): the section's n-th shell block, with $PREFIX set.
function(run_block dir section)
  readme_block(script "${page}" "${section}" sh ${ARGN})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/readme_block.sh "${script}")
  run(${dir} sh -e -x readme_block.sh)
  set(run_out "${run_out}" PARENT_SCOPE)
endfunction()

function(write_block path section language)
  readme_block(text "${page}" "${section}" ${language})
  file(WRITE ${path} "${text}")
endfunction()

function(expect_output what actual regex)
  if(NOT actual MATCHES "${regex}")
    message(FATAL_ERROR "${what} printed:\n${actual}\nexpected to match:\n${regex}")
  endif()
endfunction()

# What peek.c prints for the demo file: its first variable, T in kelvin.
set(peek_line "^T at step 1, first point: [0-9.]+ K\n$")

if(STEP STREQUAL "install")
  # The install line of the C page, run beside a `build` that is this build tree.
  file(REMOVE_RECURSE ${WORK_DIR})
  file(MAKE_DIRECTORY ${WORK_DIR}/top)
  file(CREATE_LINK ${BUILD_DIR} ${WORK_DIR}/top/build SYMBOLIC)
  run_block(${WORK_DIR}/top "Installing, and using it from another project")
  foreach(f include/qgd.h include/binio.h lib/pkgconfig/atmora.pc)
    if(NOT EXISTS ${prefix}/${f})
      message(FATAL_ERROR "the install lacks ${f}")
    endif()
  endforeach()
  if(EXISTS ${prefix}/bin/atmora)
    run(${WORK_DIR} ${READELF} -S ${prefix}/bin/atmora)
    if(run_out MATCHES "\\.debug_info")
      message(FATAL_ERROR "the installed tool still holds debugging information")
    endif()
    # The demo's file, where the demo writes it, for the C examples.
    get_filename_component(demo_dir ${demo_file} DIRECTORY)
    file(MAKE_DIRECTORY ${demo_dir})
    run(${WORK_DIR} ${prefix}/bin/atmora demo ${demo_file})
    # The installed tool finds the modules it loads on demand: a listing maps
    # none of netCDF, HDF5 or PROJ, a convert to netCDF loads them and works.
    run(${WORK_DIR} ${CMAKE_COMMAND} -E env LD_DEBUG=files
      ${prefix}/bin/atmora info --brief ${demo_file})
    expect_output("the loader's report on atmora info --brief" "${run_err}"
      "file=[^ ]*libatmora\\.so")
    if(run_err MATCHES "file=[^ ]*lib(netcdf|hdf5|proj)[^ ]*")
      message(FATAL_ERROR "the installed atmora info --brief loads ${CMAKE_MATCH_0}")
    endif()
    if(TOOL_NETCDF)
      run(${WORK_DIR} ${prefix}/bin/atmora convert ${demo_file} ${WORK_DIR}/demo.nc)
      expect_output("the installed atmora convert to netCDF" "${run_out}" "as netCDF-4")
    endif()
  endif()

elseif(STEP STREQUAL "c")
  set(dir ${WORK_DIR}/c)
  write_block(${dir}/peek.c "Using it from C" c)
  run_block(${dir} "Using it from C")
  expect_output("./peek" "${run_out}" "${peek_line}")
  # The example also builds as strict C99 without a warning.
  run(${dir} ${C_COMPILER} -std=c99 -Wall -Wextra -Werror -pedantic-errors -I${prefix}/include
      peek.c -L${prefix}/lib -latmora -Wl,-rpath,${prefix}/lib -o peek_strict)
  # A failed open says why on standard error, and nothing on standard output.
  file(WRITE ${dir}/not_a_grid.txt "plain text\n")
  foreach(case "no_such.qgd|no_such.qgd: No such file or directory\n"
               "not_a_grid.txt|not_a_grid.txt: not a readable grid file\n")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 path)
    list(GET case 1 expected)
    execute_process(COMMAND ./peek ${path} WORKING_DIRECTORY ${dir}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 1 OR NOT err STREQUAL expected)
      message(FATAL_ERROR "./peek ${path}: exit ${rc}, standard error:\n${err}\n"
                          "expected exit 1 and:\n${expected}")
    endif()
  endforeach()

elseif(STEP STREQUAL "fortran")
  set(dir ${WORK_DIR}/fortran)
  write_block(${dir}/write_sample.f90 "Using it from Fortran" fortran)
  run_block(${dir} "Using it from Fortran")
  if(NOT EXISTS ${dir}/sample.qgd)
    message(FATAL_ERROR "write_sample wrote no sample.qgd")
  endif()
  if(EXISTS ${prefix}/bin/atmora)
    run(${dir} ${prefix}/bin/atmora verify sample.qgd)
  endif()

elseif(STEP STREQUAL "java")
  # On the file the Fortran example writes: one variable T, 10 x 20 x 5, two steps.
  set(dir ${WORK_DIR}/fortran)
  write_block(${dir}/Peek.java "Using it from Java" java)
  run_block(${dir} "Using it from Java")
  expect_output("java Peek" "${run_out}"
    "^T: 1000 values at step 1; over the file 263\\.0 to 290\\.0\n$")

elseif(STEP STREQUAL "find_package")
  set(dir ${WORK_DIR}/find_package)
  write_block(${dir}/CMakeLists.txt "From a CMake project" cmake)
  write_block(${dir}/peek.c "Using it from C" c)
  run_block(${dir} "From a CMake project")
  run(${dir} ./build-peek/peek ${demo_file})
  expect_output("peek" "${run_out}" "${peek_line}")

elseif(STEP STREQUAL "pkg_config")
  set(dir ${WORK_DIR}/pkg_config)
  set(ENV{PKG_CONFIG_PATH} "")
  write_block(${dir}/peek.c "Using it from C" c)
  run_block(${dir} "With pkg-config")
  run(${dir} ./peek ${demo_file})
  expect_output("peek" "${run_out}" "${peek_line}")

elseif(STEP STREQUAL "library_only")
  # A copy of the source tree, where none of the packages beyond CMake and a
  # C++ compiler can be found: any search for one fails configure.
  set(dir ${WORK_DIR}/library)
  set(ENV{PREFIX} ${dir}/prefix)
  file(REMOVE_RECURSE ${dir})
  file(COPY ${SOURCE_DIR}/ DESTINATION ${dir}/tree
    PATTERN ".git" EXCLUDE PATTERN "build*" EXCLUDE PATTERN ".cache" EXCLUDE)
  file(WRITE ${dir}/no_packages.cmake "")
  foreach(package GTest benchmark CLI11 nlohmann_json fmt netCDF PROJ JNI Java Python3)
    file(APPEND ${dir}/no_packages.cmake "set(CMAKE_DISABLE_FIND_PACKAGE_${package} ON)\n")
  endforeach()
  set(ENV{CMAKE_TOOLCHAIN_FILE} ${dir}/no_packages.cmake)
  # Other tests run beside this build.
  if(NOT DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})
    set(ENV{CMAKE_BUILD_PARALLEL_LEVEL} 2)
  endif()
  run_block(${dir}/tree "The library alone")
  # The library, its headers and the packages for consumers; no tool, no jar.
  foreach(f include/qgd.h include/binio.h include/atmora/atmora.f90 lib/libatmora.so
            lib/cmake/atmora/atmora-config.cmake lib/pkgconfig/atmora.pc)
    if(NOT EXISTS ${dir}/prefix/${f})
      message(FATAL_ERROR "the library-only install lacks ${f}")
    endif()
  endforeach()
  foreach(f bin share/java)
    if(EXISTS ${dir}/prefix/${f})
      message(FATAL_ERROR "the library-only install holds ${f}")
    endif()
  endforeach()

elseif(STEP STREQUAL "quick_start")
  # CI runs the README's test command exactly as written.
  readme_block(commands "${readme}" "Quick start" sh)
  string(REGEX MATCH "(^|\n)(\\./build\\.sh test)( |\n)" _ "${commands}")
  set(command "${CMAKE_MATCH_2}")
  if(NOT command)
    message(FATAL_ERROR "the README's quick start has no ./build.sh test:\n${commands}")
  endif()
  file(STRINGS ${SOURCE_DIR}/.ci/run ci_lines)
  if(NOT command IN_LIST ci_lines)
    message(FATAL_ERROR ".ci/run does not run the README's \"${command}\"")
  endif()

else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
