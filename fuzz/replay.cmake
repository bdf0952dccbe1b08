# The fuzz targets as plain programs over the seed corpora and the saved
# findings in fuzz/regressions/<target>/, run by CTest in every build.
set(_fuzz_dir ${PROJECT_SOURCE_DIR}/fuzz)
set(_fuzz_seeds ${CMAKE_CURRENT_BINARY_DIR}/fuzz_seeds)

add_executable(fuzz_make_seeds ${_fuzz_dir}/make_seeds.cpp)
target_include_directories(fuzz_make_seeds PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(fuzz_make_seeds PRIVATE atmora)
add_test(NAME fuzz_replay.make_seeds COMMAND fuzz_make_seeds ${_fuzz_seeds})
set_tests_properties(fuzz_replay.make_seeds PROPERTIES FIXTURES_SETUP fuzz_seeds LABELS fuzz)

foreach(_target open update decompress roundtrip)
  add_executable(replay_${_target} ${_fuzz_dir}/fuzz_${_target}.cpp ${_fuzz_dir}/replay_main.cpp)
  target_include_directories(replay_${_target} PRIVATE ${_fuzz_dir})
  target_link_libraries(replay_${_target} PRIVATE atmora)
  add_test(NAME fuzz_replay.${_target}
    COMMAND replay_${_target} ${_fuzz_seeds}/${_target} ${_fuzz_dir}/regressions/${_target})
  set_tests_properties(fuzz_replay.${_target} PROPERTIES
    FIXTURES_REQUIRED fuzz_seeds LABELS fuzz)
endforeach()
