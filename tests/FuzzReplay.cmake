# Every fuzz target built with the suite's compiler and flags around a replay
# driver instead of libFuzzer, and one test per target that replays its
# checked-in corpus and the seeds: the inputs the fuzzers found interesting
# run under the sanitizers of the debug preset and under GCC too.
include(${PROJECT_SOURCE_DIR}/fuzz/targets.cmake)
lhx_fuzz_targets(SUFFIX _replay SOURCES ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)

# fuzz_api takes its script apart with libFuzzer's FuzzedDataProvider, a header
# of its own that comes with clang; it is copied alone, since clang's include
# folder beside it would hide the compiler's own headers.
file(GLOB lhx_provider_hints LIST_DIRECTORIES true /usr/lib/llvm-*/lib/clang/*/include /usr/lib/clang/*/include)
find_file(LHX_FUZZED_DATA_PROVIDER fuzzer/FuzzedDataProvider.h HINTS ${lhx_provider_hints})
if(LHX_FUZZED_DATA_PROVIDER)
  configure_file(${LHX_FUZZED_DATA_PROVIDER} ${CMAKE_CURRENT_BINARY_DIR}/provider/fuzzer/FuzzedDataProvider.h COPYONLY)
  target_include_directories(fuzz_api_replay SYSTEM PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/provider)
else()
  message(STATUS "fuzzer/FuzzedDataProvider.h (clang) not found: fuzz_api's corpus is not replayed")
  set_target_properties(fuzz_api_replay PROPERTIES EXCLUDE_FROM_ALL ON)
  list(REMOVE_ITEM LHX_FUZZ_TARGETS fuzz_api)
endif()

foreach(t ${LHX_FUZZ_TARGETS})
  set(inputs ${PROJECT_SOURCE_DIR}/fuzz/seeds)
  if(EXISTS ${PROJECT_SOURCE_DIR}/fuzz/corpus/${t})
    list(PREPEND inputs ${PROJECT_SOURCE_DIR}/fuzz/corpus/${t})
  endif()
  add_test(NAME FuzzReplay.${t} COMMAND ${t}_replay ${inputs})
  set_tests_properties(FuzzReplay.${t} PROPERTIES LABELS fuzz)
endforeach()
