# The fuzz targets and what each is built from, for both ways of building
# them: as libFuzzer targets (fuzz/CMakeLists.txt, clang) and as replays of
# their corpora in the tests (tests/FuzzReplay.cmake, any compiler).
# lhx_fuzz_targets(SUFFIX s [SOURCES extra...]) adds <target><s> for every
# target, with the extra sources, and sets LHX_FUZZ_TARGETS to the targets'
# names (without the suffix).
function(lhx_fuzz_targets)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "SUFFIX" "SOURCES")
  set(dir ${PROJECT_SOURCE_DIR}/fuzz)
  # fuzz_extract: the archive format in memory, names decoded with the
  # platform's code page converter as the program decodes them; fuzz_program:
  # the driver's whole extraction of one archive, files and all, in a scratch
  # directory.
  add_executable(fuzz_extract${arg_SUFFIX} ${dir}/fuzz_extract.cpp ${arg_SOURCES})
  # The program's Windows names (lhx_cli) checked on every decoded path; the
  # careful decoder and the in-memory archive of the tests.
  target_link_libraries(fuzz_extract${arg_SUFFIX} PRIVATE lhx_cli lhx_test_support)
  add_executable(fuzz_program${arg_SUFFIX} ${dir}/fuzz_program.cpp ${arg_SOURCES})
  target_link_libraries(fuzz_program${arg_SUFFIX} PRIVATE lhx_cli)
  # fuzz_threads: static-Huffman members decoded in pieces on threads against
  # the sequential decoder.
  add_executable(fuzz_threads${arg_SUFFIX} ${dir}/fuzz_threads.cpp ${arg_SOURCES})
  target_link_libraries(fuzz_threads${arg_SUFFIX} PRIVATE lhx_core lhx_test_support)
  # fuzz_side_by_side: the whole program with members decoded side by side
  # against the sequential program.
  add_executable(fuzz_side_by_side${arg_SUFFIX} ${dir}/fuzz_side_by_side.cpp ${arg_SOURCES})
  target_link_libraries(fuzz_side_by_side${arg_SUFFIX} PRIVATE lhx_cli)
  # fuzz_api: the C API driven by random call sequences.
  add_executable(fuzz_api${arg_SUFFIX} ${dir}/fuzz_api.cpp ${arg_SOURCES})
  target_link_libraries(fuzz_api${arg_SUFFIX} PRIVATE lhx_static)
  # fuzz_write: random trees of members written by the archive writer, and
  # by the C API's writer with random calls out of order, and added to on
  # disk by its appending writer, read back exactly by the reader.
  add_executable(fuzz_write${arg_SUFFIX} ${dir}/fuzz_write.cpp ${arg_SOURCES})
  target_link_libraries(fuzz_write${arg_SUFFIX} PRIVATE lhx_static lhx_core lhx_test_support)
  set(LHX_FUZZ_TARGETS fuzz_extract fuzz_program fuzz_api fuzz_threads fuzz_side_by_side fuzz_write PARENT_SCOPE)
endfunction()
