#!/usr/bin/env bash
# Builds, tests, fuzzes and measures lhx. Run ./dev.sh without arguments for the
# list of commands. Each command is the script scripts/COMMAND.sh, run with the
# arguments given; what they share is in scripts/common.sh. On Debian, run as
# root, a command installs the packages it needs; otherwise it names the
# missing ones. Builds and tests use every core the memory allows.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

usage() {
    cat >&2 <<'USAGE'
usage: ./dev.sh COMMAND [ARGS]

  sample          build the release preset and extract sample/sample.lzh into ./testout
  test            build the release preset and run every test
  sanitize        build the debug preset (ASan and UBSan) and run every test in it
  tsan [all]      build the tsan preset (ThreadSanitizer) and run every unit test and
                  the end-to-end tests that write files in it (with all, every test)
  threads [N...]  build the release preset and run the end-to-end tests again with
                  each --threads=N (default: 1, 2 and 4); with LHX_TEST_CHUNKS=T,BYTES
                  in the environment, large members are decoded in pieces of BYTES
                  on T threads (here and with windows)
  windows [N...]  build the static lhx.exe and run the end-to-end tests on it under wine,
                  once with the default threads or once per --threads=N given
  fuzz [SECONDS]  build the libFuzzer targets and fuzz each for SECONDS (default 60),
                  all at once, from its corpus in fuzz/corpus
  fuzz-soak MIN   the same for MIN minutes, for long runs
  bench [DIR...]  check the extraction of the benchmark archives of each DIR (default
                  ../shared/bench and ../shared/bench-ext), then time them against a
                  stored copy of their content, the write floor (its bytes copied into
                  new files in 128 KiB pieces) and, with an -lh5- archive, a
                  worst-case archive, alternating, with hyperfine
  memory [MB]     extract a generated stored archive of two MB-sized members
                  (default 300) and report the peak memory
  deep            time a member whose directory name is 64 KiB long, 32,765
                  levels deep (bench runs it too)
  package         build the three .debs (lhx, liblhxN, liblhx-dev), the .tar.gz and the
                  Windows .zip into build/packages
  package-check   install the .debs and try them (the program, and the example built
                  against liblhx-dev through CMake and pkg-config), then the .zip
                  under wine, and check that every artifact carries the version of
                  CMakeLists.txt (root)
  install-check   a plain cmake build and install into a scratch prefix, and the example
                  built against that prefix through CMake and pkg-config
  lint-written    run the tests that write archives, keeping each in build/written, and
                  check them all with ../shared/tools/lzh-lint.py
  python          install the Python module (python/) into build/python-venv, build its
                  sdist and wheel into build/python-dist, and run its tests against the
                  installed module
USAGE
    exit 2
}

(($# > 0)) || usage
command=$1
shift
case $command in
sample | test | sanitize | tsan | threads | windows | fuzz | fuzz-soak | bench | memory | deep | package | \
    package-check | install-check | lint-written | python)
    exec "$ROOT/scripts/$command.sh" "$@"
    ;;
*) usage ;;
esac
