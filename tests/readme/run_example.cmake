# One example of the README or of docs/, taken from its page (PAGE) by its
# mark (readme_blocks.cmake) and run as written. STEP is the example's name,
# or "marks", which checks the marks of every page. The C, Fortran and Java
# examples build against a fresh install in WORK_DIR/prefix; every other
# example runs in a folder of its own (EXAMPLES_DIR/STEP) that holds what the
# pages call build/: the tool, the GDAL plugin and the Python package of this
# build, and the demo file; `atmora` and `python3` (Debian's) come first on PATH.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/readme_blocks.cmake)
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

# run_block(<dir> <name> [<n>]): the example's n-th shell block, with $PREFIX set.
function(run_block dir name)
  doc_block(script "${PAGE}" "${name}" sh ${ARGN})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/readme_block.sh "${script}")
  run(${dir} sh -e -x readme_block.sh)
  set(run_out "${run_out}" PARENT_SCOPE)
endfunction()

# write_block(<dir> <name> <language>): the example's block of that language,
# as the file its mark names.
function(write_block dir name language)
  doc_block(text "${PAGE}" "${name}" ${language})
  if(NOT text_file)
    message(FATAL_ERROR "the ${language} block of ${name} names no file (runnable: ${name} as FILE)")
  endif()
  file(WRITE ${dir}/${text_file} "${text}")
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
  run_block(${WORK_DIR}/top install)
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
    if(NETCDF)
      run(${WORK_DIR} ${prefix}/bin/atmora convert ${demo_file} ${WORK_DIR}/demo.nc)
      expect_output("the installed atmora convert to netCDF" "${run_out}" "as netCDF-4")
    endif()
  endif()

elseif(STEP STREQUAL "c")
  set(dir ${WORK_DIR}/c)
  write_block(${dir} c c)
  run_block(${dir} c)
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
  write_block(${dir} fortran fortran)
  run_block(${dir} fortran)
  if(NOT EXISTS ${dir}/sample.qgd)
    message(FATAL_ERROR "write_sample wrote no sample.qgd")
  endif()
  if(EXISTS ${prefix}/bin/atmora)
    run(${dir} ${prefix}/bin/atmora verify sample.qgd)
  endif()

elseif(STEP STREQUAL "java")
  # On the file the Fortran example writes: one variable T, 10 x 20 x 5, two steps.
  set(dir ${WORK_DIR}/fortran)
  write_block(${dir} java java)
  run_block(${dir} java)
  expect_output("java Peek" "${run_out}"
    "^T: 1000 values at step 1; over the file 263\\.0 to 290\\.0\n$")

elseif(STEP STREQUAL "find_package")
  set(dir ${WORK_DIR}/find_package)
  write_block(${dir} find_package cmake)
  write_block(${dir} c c)
  run_block(${dir} find_package)
  run(${dir} ./build-peek/peek ${demo_file})
  expect_output("peek" "${run_out}" "${peek_line}")

elseif(STEP STREQUAL "pkg_config")
  set(dir ${WORK_DIR}/pkg_config)
  set(ENV{PKG_CONFIG_PATH} "")
  write_block(${dir} c c)
  run_block(${dir} pkg_config)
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
  run_block(${dir}/tree library_only)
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
  doc_block(commands "${PAGE}" quick_start sh)
  string(REGEX MATCH "(^|\n)(\\./build\\.sh test)( |\n)" _ "${commands}")
  set(command "${CMAKE_MATCH_2}")
  if(NOT command)
    message(FATAL_ERROR "the README's quick start has no ./build.sh test:\n${commands}")
  endif()
  file(STRINGS ${SOURCE_DIR}/.ci/run ci_lines)
  if(NOT command IN_LIST ci_lines)
    message(FATAL_ERROR ".ci/run does not run the README's \"${command}\"")
  endif()

elseif(STEP STREQUAL "marks")
  # Every block of a language a reader runs says whether it runs; every mark
  # stands right before a block; an example lives on one page and has its test.
  set(runnable_languages c cpp c++ cmake fortran f90 java sh bash shell console python py r R)
  file(GLOB pages ${SOURCE_DIR}/docs/*.md)
  list(PREPEND pages ${SOURCE_DIR}/README.md)
  set(faults "")
  set(seen "")
  foreach(page IN LISTS pages)
    file(RELATIVE_PATH where ${SOURCE_DIR} ${page})
    doc_scan(b ${page})
    set(marks 0)
    set(i 0)
    while(i LESS b_count)
      set(at "${where}:${b_${i}_line}")
      set(language "${b_${i}_language}")
      set(mark "${b_${i}_mark}")
      if(language STREQUAL "")
        string(APPEND faults "${at}: a block without a language (`text` for output)\n")
      endif()
      if(mark MATCHES "^(not )?runnable:")
        math(EXPR marks "${marks} + 1")
      endif()
      if(b_${i}_name)
        set(name ${b_${i}_name})
        if(DEFINED page_of_${name} AND NOT page_of_${name} STREQUAL where)
          string(APPEND faults "${at}: example ${name} is also on ${page_of_${name}}\n")
        endif()
        set(page_of_${name} ${where})
        list(APPEND seen ${name})
      elseif(mark MATCHES "^runnable: ")
        string(APPEND faults "${at}: \"${mark}\" is no NAME [as FILE]\n")
      elseif(mark MATCHES "^not runnable: *$")
        string(APPEND faults "${at}: \"not runnable\" needs its reason\n")
      elseif(NOT mark MATCHES "^not runnable: " AND language IN_LIST runnable_languages)
        string(APPEND faults "${at}: a ${language} block without <!-- runnable: NAME --> "
                             "or <!-- not runnable: REASON --> on the line before it\n")
      endif()
      math(EXPR i "${i} + 1")
    endwhile()
    file(READ ${page} text)
    string(REGEX MATCHALL "(^|\n)<!-- (not )?runnable:" all "${text}")
    list(LENGTH all all_marks)
    if(NOT all_marks EQUAL marks)
      math(EXPR stray "${all_marks} - ${marks}")
      string(APPEND faults "${where}: ${stray} mark(s) not on the line right before a block\n")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES seen)
  foreach(name IN LISTS seen)
    if(NOT name IN_LIST EXAMPLES)
      string(APPEND faults "${page_of_${name}}: example ${name} has no test yet: configure again\n")
    endif()
  endforeach()
  if(faults)
    message(FATAL_ERROR "${faults}")
  endif()

else()
  # Any other example, in its own folder laid out as the pages' build/.
  include(${CMAKE_CURRENT_LIST_DIR}/example_needs.cmake)
  set(missing "")
  foreach(need IN LISTS example_needs_${STEP})
    if(need STREQUAL "python" AND (NOT PYTHON OR NOT EXISTS ${PYTHON_SITE}/atmora/_config.py))
      list(APPEND missing "the Python package (python3-numpy python3-xarray)")
    elseif(need STREQUAL "netcdf" AND NOT NETCDF)
      list(APPEND missing "the netCDF exchange (libnetcdf-dev)")
    elseif(need STREQUAL "cf" AND NOT CF_LIBRARY)
      list(APPEND missing "libatmora_cf (libproj-dev libfmt-dev nlohmann-json3-dev)")
    elseif(need STREQUAL "gdal" AND NOT GDAL_PLUGIN_DIR)
      list(APPEND missing "the GDAL plugin (libgdal-dev)")
    elseif(need MATCHES "^program:(.*)")
      find_program(found_${CMAKE_MATCH_1} ${CMAKE_MATCH_1})
      if(NOT found_${CMAKE_MATCH_1})
        list(APPEND missing "the program ${CMAKE_MATCH_1}")
      endif()
    elseif(need MATCHES "^(python|r):(.*)")
      # A module of Debian's Python or R: the interpreter loads it or not.
      set(module ${CMAKE_MATCH_2})
      if(CMAKE_MATCH_1 STREQUAL "python")
        set(interpreter ${PYTHON})
        set(load -c "import ${module}")
        set(kind "Python module")
      else()
        find_program(interpreter Rscript)
        set(load -e "library(${module})")
        set(kind "R package")
      endif()
      set(rc 1)
      if(interpreter)
        execute_process(COMMAND ${interpreter} ${load} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
      endif()
      if(NOT rc EQUAL 0)
        list(APPEND missing "the ${kind} ${module}")
      endif()
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "skipped: needs ${missing}")
    return()
  endif()

  set(dir ${EXAMPLES_DIR}/${STEP})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir}/build ${dir}/bin)
  get_filename_component(tool_dir ${TOOL} DIRECTORY)
  file(CREATE_LINK ${tool_dir} ${dir}/build/tools SYMBOLIC)
  file(CREATE_LINK ${BUILD_DIR}/bindings ${dir}/build/bindings SYMBOLIC)
  file(CREATE_LINK ${TOOL} ${dir}/bin/atmora SYMBOLIC)
  if(PYTHON)
    file(CREATE_LINK ${PYTHON} ${dir}/bin/python3 SYMBOLIC)
  endif()
  if(GDAL_PLUGIN_DIR)
    file(CREATE_LINK ${GDAL_PLUGIN_DIR} ${dir}/build/gdalplugins SYMBOLIC)
    set(ENV{GDAL_DRIVER_PATH} ${dir}/build/gdalplugins)
  endif()
  set(ENV{PATH} "${dir}/bin:$ENV{PATH}")
  set(ENV{PYTHONPATH} ${PYTHON_SITE})
  set(ENV{PYTHONDONTWRITEBYTECODE} 1)
  set(ENV{MPLBACKEND} Agg)
  set(ENV{MPLCONFIGDIR} ${dir}/.matplotlib)
  run(${dir} ${TOOL} demo build/demo.qgd)

  # The files an example names beyond the demo's, made here.
  if(STEP STREQUAL "tool")
    run(${dir} ${LEGACY_WRITER} old.cgrid)
    run(${dir} ${TOOL} demo a.qgd)
    run(${dir} ${TOOL} convert a.qgd b.qgd)
  elseif(STEP STREQUAL "cf_convert")
    # CF files as others write them: fields on (time, plev, lat, lon), and a
    # field without a time axis.
    string(REPEAT "5, " 47 u)
    string(REPEAT "-2, " 47 v)
    string(APPEND u 5)
    string(APPEND v -2)
    file(CONFIGURE OUTPUT ${dir}/era.cdl @ONLY CONTENT [=[
netcdf era {
dimensions: time = 2 ; plev = 2 ; lat = 3 ; lon = 4 ;
variables:
  double time(time) ; time:units = "hours since 2024-01-01 00:00:00" ; time:calendar = "standard" ;
  float plev(plev) ; plev:units = "hPa" ; plev:positive = "down" ; plev:standard_name = "air_pressure" ;
  float lat(lat) ; lat:units = "degrees_north" ; lat:standard_name = "latitude" ;
  float lon(lon) ; lon:units = "degrees_east" ; lon:standard_name = "longitude" ;
  float t(time, plev, lat, lon) ; t:units = "K" ;
  float u(time, plev, lat, lon) ; u:units = "m s-1" ;
  float v(time, plev, lat, lon) ; v:units = "m s-1" ;
data:
  time = 0, 6 ; plev = 850, 500 ; lat = 50, 49, 48 ; lon = 0, 1, 2, 3 ;
  t = 280, 281, 282, 283, 284, 285, 286, 287, 288, 289, 290, 291,
      250, 251, 252, 253, 254, 255, 256, 257, 258, 259, 260, 261,
      279, 280, 281, 282, 283, 284, 285, 286, 287, 288, 289, 290,
      249, 250, 251, 252, 253, 254, 255, 256, 257, 258, 259, 260 ;
  u = @u@ ;
  v = @v@ ;
}
]=])
    file(WRITE ${dir}/topo.cdl [=[
netcdf topo {
dimensions: lat = 3 ; lon = 4 ;
variables:
  float lat(lat) ; lat:units = "degrees_north" ; lat:standard_name = "latitude" ;
  float lon(lon) ; lon:units = "degrees_east" ; lon:standard_name = "longitude" ;
  float orog(lat, lon) ; orog:units = "m" ;
data:
  lat = 50, 49, 48 ; lon = 0, 1, 2, 3 ;
  orog = 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110 ;
}
]=])
    run(${dir} ncgen -4 -o era.nc era.cdl)
    run(${dir} ncgen -4 -o topo.nc topo.cdl)
  elseif(STEP MATCHES "^(dask|refs)$")
    # A run of files, one per step.
    if(STEP STREQUAL "dask")
      set(folder run)
    else()
      set(folder archive)
    endif()
    file(MAKE_DIRECTORY ${dir}/${folder})
    run(${dir} ${TOOL} split build/demo.qgd ${folder}/day --by step)
  elseif(STEP MATCHES "^quicklook")
    # A global field, 0 to 357.5 degrees east.
    file(WRITE ${dir}/global.py [=[
import numpy as np
import atmora
lat = np.linspace(90.0, -90.0, 73)
lon = np.arange(144) * 2.5
z = 5500.0 + 300.0 * np.cos(np.radians(lat))[:, None] * np.cos(np.radians(lon))[None, :]
atmora.write("global.qgd", {"Z": z[None, None].astype(np.float32)},
             np.array(["2024-01-01T00"], "datetime64[s]"), units={"Z": "m"},
             projection=atmora.latlon_grid(90.0, 0.0, 2.5, 2.5),
             vertical=atmora.pressure_levels([500]), bytes=2)
]=])
    run(${dir} ${PYTHON} global.py)
  endif()

  # The example's blocks in page order: files first written where their
  # marks say, each script run as a reader would run it.
  doc_scan(b ${PAGE})
  set(k 0)
  set(i 0)
  while(i LESS b_count)
    if(b_${i}_name STREQUAL STEP)
      math(EXPR k "${k} + 1")
      set(language ${b_${i}_language})
      set(text "${b_${i}_text}")
      if(b_${i}_file)
        file(WRITE ${dir}/${b_${i}_file} "${text}")
      elseif(language STREQUAL "sh")
        file(WRITE ${dir}/block${k}.sh "${text}")
        run(${dir} sh -e -x block${k}.sh)
      elseif(language STREQUAL "python")
        file(WRITE ${dir}/block${k}.py "${text}")
        run(${dir} ${PYTHON} block${k}.py)
      elseif(language STREQUAL "r")
        file(WRITE ${dir}/block${k}.R "${text}")
        run(${dir} Rscript block${k}.R)
      elseif(language STREQUAL "c" AND STEP MATCHES "^(capture|cf_describe)$")
        # A fragment: the program around it declares what it uses.
        file(WRITE ${dir}/fragment.c "${text}")
      else()
        message(FATAL_ERROR "${PAGE}:${b_${i}_line}: no way to run a ${language} block "
                            "(a file the others use is marked runnable: ${STEP} as FILE)")
      endif()
    endif()
    math(EXPR i "${i} + 1")
  endwhile()

  # A C fragment runs inside a program that gives it its names.
  set(c_flags -std=c99 -Wall -Wextra -Werror -I${INCLUDE_DIR})
  get_filename_component(library_dir ${LIBRARY} DIRECTORY)
  if(STEP STREQUAL "capture")
    # v, t, var and grid: an open file, a step, a variable and room for its grid.
    file(WRITE ${dir}/program.c [=[
#include <qgd.h>
#include <stdio.h>
#include <stdlib.h>

static void example(qgdstruct *v, int t, int var, float *grid) {
#include "fragment.c"
}

int main(int argc, char **argv) {
    qgdstruct *v = qgdOpenFile(argv[1], NULL);
    if (!v || argc != 3) return 2;
    float *grid = malloc((size_t)v->Nr * v->Nc * v->Nl[0] * sizeof *grid);
    example(v, atoi(argv[2]), 0, grid);
    /* The fragment puts the setting back: the library prints again. */
    qgdReadGrid(v, atoi(argv[2]), 0, grid);
    free(grid);
    qgdCloseFile(v);
    qgdFreeStruct(v);
    return 0;
}
]=])
    run(${dir} ${C_COMPILER} ${c_flags} program.c ${LIBRARY} -Wl,-rpath,${library_dir} -o program)
    # A grid that reads: nothing said. A step past the end: the reason once on
    # standard error from the capture, then once on standard output.
    run(${dir} ./program build/demo.qgd 0)
    if(NOT run_out STREQUAL "" OR NOT run_err STREQUAL "")
      message(FATAL_ERROR "a grid that reads printed:\n${run_out}${run_err}")
    endif()
    run(${dir} ./program build/demo.qgd 99)
    if(run_err STREQUAL "" OR NOT run_out STREQUAL run_err)
      message(FATAL_ERROR "a failed read gave standard error:\n${run_err}\n"
                          "and after the capture standard output:\n${run_out}")
    endif()
  elseif(STEP STREQUAL "cf_describe")
    get_filename_component(cf_dir ${CF_LIBRARY} DIRECTORY)
    file(WRITE ${dir}/program.c [=[
#include <qgd.h>
#include <qgd_cf.h>
#include <stdio.h>
#include <stdlib.h>

/* rec: an open file. */
static int example(qgdstruct *rec) {
#include "fragment.c"
    return 0;
}

int main(int argc, char **argv) {
    qgdstruct *rec = argc == 2 ? qgdOpenFile(argv[1], NULL) : NULL;
    if (!rec) return 2;
    int rc = example(rec);
    qgdCloseFile(rec);
    qgdFreeStruct(rec);
    return rc;
}
]=])
    run(${dir} ${C_COMPILER} ${c_flags} -I${CF_INCLUDE_DIR} program.c ${CF_LIBRARY} ${LIBRARY}
        -Wl,-rpath,${cf_dir}:${library_dir} -o program)
    run(${dir} ./program build/demo.qgd)
  endif()

  # What each example says it makes.
  foreach(made IN LISTS example_makes_${STEP})
    if(NOT EXISTS ${dir}/${made})
      message(FATAL_ERROR "example ${STEP} made no ${made}")
    endif()
  endforeach()
  foreach(made IN LISTS example_valid_${STEP})
    run(${dir} ${TOOL} verify ${made})
  endforeach()
endif()
