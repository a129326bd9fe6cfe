#!/usr/bin/env bash
# Builds, tests, fuzzes and measures lhx. Run ./dev.sh without arguments for the
# list of commands. On Debian, run as root, it installs the packages a command
# needs; otherwise it names the missing ones.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$ROOT"

BUILD_PACKAGES=(cmake make g++ libgtest-dev nlohmann-json3-dev)
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

say() { echo "dev.sh: $*" >&2; }
die() {
    say "$*"
    exit 1
}

usage() {
    cat >&2 <<'EOF'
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
  python          install the Python module (python/) into build/python-venv, build its
                  sdist and wheel into build/python-dist, and run its tests against the
                  installed module
EOF
    exit 2
}

# Installs the missing Debian packages when run as root, otherwise names them.
need_packages() {
    if ! command -v dpkg-query >/dev/null; then
        say "not a Debian system: make sure these are installed: $*"
        return 0
    fi
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q ' installed$' || missing+=("$package")
    done
    ((${#missing[@]} == 0)) && return 0
    if ((EUID != 0)); then
        die "missing Debian packages: ${missing[*]}
    install them with: sudo apt-get install --no-install-recommends ${missing[*]}"
    fi
    mkdir -p build/log
    local log=build/log/apt.log
    say "installing ${missing[*]} (log: $log)"
    # A failed update leaves the package lists at hand, which may well hold the
    # missing packages: only a failed install stops.
    DEBIAN_FRONTEND=noninteractive apt-get update >"$log" 2>&1 </dev/null ||
        say "apt-get update failed (log: $log); installing from the package lists at hand"
    if ! DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" \
        >>"$log" 2>&1 </dev/null; then
        tail -n 30 "$log" >&2
        die "apt-get install failed"
    fi
}

# Configures and builds a preset, with any further arguments for the configure
# step, keeping the compiler's output in a log that is shown only when the build fails.
build() {
    local preset=$1 log=build/log/$1.log
    shift
    mkdir -p build/log
    say "building the $preset preset (log: $log)"
    if ! { cmake --preset "$preset" "$@" && cmake --build --preset "$preset" -j2; } >"$log" 2>&1; then
        tail -n 60 "$log" >&2
        die "the $preset build failed"
    fi
}

# Runs a command under /usr/bin/time; sets SECONDS_TAKEN and PEAK_RSS_KB.
measure() {
    local stats status=0
    stats=$(mktemp)
    /usr/bin/time -f '%e %M' -o "$stats" "$@" || status=$?
    if ((status != 0)); then
        cat "$stats" >&2
        rm -f "$stats"
        return "$status"
    fi
    read -r SECONDS_TAKEN PEAK_RSS_KB < <(tail -n 1 "$stats")
    rm -f "$stats"
}

mb() { awk -v kb="$1" 'BEGIN { printf "%.1f MB", kb / 1024 }'; }

# The file a printed member path (backslashes) is written to below testout.
output_file() { printf 'testout/%s' "${1//\\//}"; }

cmd_sample() {
    need_packages "${BUILD_PACKAGES[@]}"
    build release
    ./build/release/lhx sample/sample.lzh
}

cmd_test() {
    need_packages "${BUILD_PACKAGES[@]}"
    build release
    ctest --preset release -j2
}

cmd_sanitize() {
    need_packages "${BUILD_PACKAGES[@]}"
    build debug
    ctest --preset debug -j2
}

# The end-to-end tests run under ThreadSanitizer: those whose program writes
# files through the writer's thread, in every way that can end. Members of every
# method and header level, decoding faults in the middle of a member (cut and
# flipped bodies, wrong sizes), failed writes and a full disk, and standard
# output or a link failing around them, and members decoded in pieces on
# several threads (Chunks.). The other end-to-end tests start the
# program in the same ways, at a tenth of a second per start under
# ThreadSanitizer; "./dev.sh tsan all" runs them too (about 8 minutes).
TSAN_E2E_TESTS='^(IoFault\.|Chunks\.|Fixtures/(CutBody|FlippedBits|OrigSize)\.|Manifest/FixtureArchive\.ExtractsEveryMemberAsListed/|Cases/BrokenStdout\.|Cases/PlantedLink\.|Cases/FailingMember\.|EndToEnd\.[A-Za-z]*SideBySide)'
# Members decoded side by side: the faults in the middle of a member and the
# failed writes again, with four threads.
TSAN_THREADS_E2E_TESTS='^(IoFault\.|Fixtures/(CutBody|FlippedBits)\.)'

# Any data race stops the program or test that has it, with the report.
cmd_tsan() {
    local which=${1:-}
    [[ -z $which || $which == all ]] || die "tsan: the only argument is 'all'"
    need_packages "${BUILD_PACKAGES[@]}"
    build tsan
    if [[ $which == all ]]; then
        ctest --preset tsan -j2
    else
        # The C API's fixtures through every input are single-threaded and
        # many; the ASan run takes them, this one the readers on threads.
        ctest --preset tsan -j2 -L unit -E '^Manifest/FixtureThroughTheApi\.'
        ctest --preset tsan -j2 -L e2e -R "$TSAN_E2E_TESTS"
        LHX_TEST_THREADS=4 ctest --preset tsan -j2 -L e2e -R "$TSAN_THREADS_E2E_TESTS"
    fi
}

# Prints what each failed test of a GoogleTest log wrote between its RUN and
# FAILED lines (capped), or the log's end when no test failed (a crash).
failed_test_output() {
    awk '/^\[ RUN      \]/ { block = ""; lines = 0 }
         { if (lines++ < 60) block = block $0 "\n" }
         /^\[  FAILED  \].*\([0-9]+ ms\)$/ { printf "%s", block; failed = 1 }
         END { exit failed ? 0 : 1 }' "$1" || tail -n 40 "$1"
}

# Sets up wine's private prefix and starts it; stop it with "$WINESERVER" -k.
start_wine() {
    export WINEPREFIX="$ROOT/build/windows/wineprefix" WINEDEBUG=-all
    # No Mono or Gecko: the prefix must come up without downloads or dialogs.
    export WINEDLLOVERRIDES='mscoree,mshtml='
    mkdir -p build/log "$WINEPREFIX"
    say "starting wine (prefix: $WINEPREFIX; the first start takes a few seconds)"
    # A server that stays up spares every later program a start of about a second;
    # it goes down with this script, whatever way the script ends. One that is
    # running already (it refuses a second) only makes the tests slower.
    "$WINESERVER" -p 2>/dev/null || true
    trap '"$WINESERVER" -k 2>/dev/null || true' EXIT
    "$WINE" wineboot --init >build/log/wineboot.log 2>&1 </dev/null ||
        die "wine did not start (log: build/log/wineboot.log)"
}

# The end-to-end tests once more for each thread count given (default: 1, 2
# and 4): every one must pass with members decoded in sequence or side by side.
cmd_threads() {
    local counts=("$@") threads status=0
    ((${#counts[@]} > 0)) || counts=(1 2 4)
    need_packages "${BUILD_PACKAGES[@]}"
    build release
    for threads in "${counts[@]}"; do
        [[ $threads =~ ^[0-9]+$ ]] || die "threads: not a number of threads: $threads"
        local log=build/log/threads-$threads${LHX_TEST_CHUNKS:+-pieces}.log
        say "end-to-end tests with --threads=$threads${LHX_TEST_CHUNKS:+ and pieces $LHX_TEST_CHUNKS} (log: $log)"
        if ! LHX_TEST_THREADS=$threads ctest --preset release -j2 -L e2e --output-on-failure >"$log" 2>&1; then
            status=1
            # Each failure's own output, then ctest's list of the failed tests.
            grep -E -B 2 -A 12 '^[^ ]*:[0-9]+: Failure$' "$log" | head -n 120 >&2 || true
        fi
        sed -n '/tests passed, /,$p' "$log" >&2
    done
    return "$status"
}

cmd_windows() {
    local counts=("$@") threads status=0
    ((${#counts[@]} > 0)) || counts=("")
    need_packages "${BUILD_PACKAGES[@]}" g++-mingw-w64-x86-64-posix wine64
    build release
    build windows
    start_wine
    for threads in "${counts[@]}"; do
        [[ -z $threads ]] || say "windows: end-to-end tests with --threads=$threads${LHX_TEST_CHUNKS:+ and pieces $LHX_TEST_CHUNKS}"
        LHX_TEST_THREADS=$threads windows_e2e || status=1
    done
    "$WINESERVER" -k 2>/dev/null || true
    return "$status"
}

# The end-to-end tests on lhx.exe under the running wine.
windows_e2e() {
    # Two shards side by side: each test starts wine programs, which wait on the
    # server more than they use the processor.
    local status=0 shard pids=()
    for shard in 0 1; do
        LHX_PROGRAM="$WINE $ROOT/build/windows/lhx.exe" GTEST_TOTAL_SHARDS=2 GTEST_SHARD_INDEX=$shard \
            ./build/release/tests/e2e_tests </dev/null >"build/log/windows-e2e-$shard.log" 2>&1 &
        pids+=($!)
    done
    for shard in 0 1; do
        if ! wait "${pids[$shard]}"; then
            status=1
            failed_test_output "build/log/windows-e2e-$shard.log" >&2
        fi
        grep -E '^\[  PASSED  \]|tests? ran' "build/log/windows-e2e-$shard.log" >&2 || true
    done
    ((status == 0)) || say "windows: failures above (logs: build/log/windows-e2e-*.log)"
    return "$status"
}

# The libFuzzer targets: the archive format in memory, the whole program
# (files and all) in a scratch directory, and the C API driven by random calls.
FUZZ_TARGETS=(fuzz_extract fuzz_program fuzz_api fuzz_threads fuzz_side_by_side)

# Fuzzes TARGET for SECONDS from the checked-in corpus fuzz/corpus/TARGET and
# the seeds (the fixtures, the sample, small members of the later methods and
# hostile names, fuzz/seeds); new inputs go to build/fuzz/corpus/TARGET.
fuzz_target() {
    # Absolute paths: fuzz_program works in a scratch directory of its own.
    local target=$1 seconds=$2 dir=$ROOT/build/fuzz corpus=$ROOT/fuzz/corpus/$1
    local seeds=$dir/seeds/$target work=$dir/corpus/$target artifacts=$dir/artifacts/$target log=$dir/$target.log
    rm -rf "$seeds" "$artifacts"
    mkdir -p "$seeds" "$work" "$artifacts" "$corpus"
    cp tests/data/*.lzh tests/data/*.pma sample/sample.lzh fuzz/seeds/*.lzh "$seeds/"
    say "fuzzing $target for $seconds s (log: $log)"
    local status=0
    # Inputs are capped at 64 KiB: larger ones cost time and reach no new code,
    # and the seeds keep their first members when cut.
    "$dir/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=512 -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "$work" "$corpus" "$seeds" >"$log" 2>&1 </dev/null || status=$?
    if ((status != 0)) || [[ -n $(ls -A "$artifacts") ]] ||
        grep -qE 'ERROR: (Address|Leak|Undefined)Sanitizer|runtime error:|^breach:' "$log"; then
        tail -n 60 "$log" >&2
        die "fuzz: $target: failure found (exit status $status; artifacts in $artifacts)"
    fi
    grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" |
        sed "s/^/$target: /"
    echo "fuzz: $target: no failure in $seconds s"
}

# Every target at once, sharing the cores (the machine has two), so that
# fuzzing takes SECONDS in all.
cmd_fuzz() {
    local seconds=${1:-60} target pid status=0 pids=()
    [[ $seconds =~ ^[0-9]+$ ]] || die "fuzz: not a number of seconds: $seconds"
    need_packages cmake make clang libclang-rt-14-dev nlohmann-json3-dev
    build fuzz
    for target in "${FUZZ_TARGETS[@]}"; do
        (fuzz_target "$target" "$seconds") &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || status=1; done
    return "$status"
}

# Long runs: every target for MINUTES minutes. What they find beyond the
# checked-in corpus stays in build/fuzz/corpus; to refresh the corpus, merge it:
#   build/fuzz/TARGET -merge=1 NEW_DIR fuzz/corpus/TARGET build/fuzz/corpus/TARGET
cmd_fuzz_soak() {
    local minutes=${1:-}
    [[ $minutes =~ ^[0-9]+$ ]] && ((minutes > 0)) || die "fuzz-soak: give the minutes per target"
    cmd_fuzz $((minutes * 60))
}

# The archive writer of bench/make_bench_archive.cpp, built with the release preset.
ARCHIVE_TOOL=$ROOT/build/release/bench/make_bench_archive

# Sets MEMBER_PATHS, MEMBER_SIZES and MEMBER_HASHES to the manifest's entries
# for one bench archive, in the manifest's order (which need not be the archive's).
read_manifest() {
    local manifest=$1 archive=$2 path size hash
    MEMBER_PATHS=() MEMBER_SIZES=() MEMBER_HASHES=()
    while IFS=$'\t' read -r _ path size hash; do
        MEMBER_PATHS+=("$path") MEMBER_SIZES+=("$size") MEMBER_HASHES+=("$hash")
    done < <(awk -F'\t' -v a="$archive" 'NR > 1 && $1 == a' "$manifest")
}

# Extracts ARCHIVE with PROGRAM in DIR under `measure` and checks the printed
# paths, sizes and SHA-256 against the members read by read_manifest.
extract_and_check() {
    local program=$1 archive=$2 dir=$3 label i file
    label="$(basename "$program") ${*:4} $(basename "$archive")"
    rm -rf "$dir/testout"
    measure env -C "$dir" "$program" "${@:4}" "$archive" >"$dir/printed.txt" || die "bench: $label failed"
    diff <(printf '%s\n' "${MEMBER_PATHS[@]}" | sort) <(sort "$dir/printed.txt") >&2 ||
        die "bench: $label: printed paths differ from the manifest"
    for i in "${!MEMBER_PATHS[@]}"; do
        file=$dir/$(output_file "${MEMBER_PATHS[$i]}")
        [[ $(stat -c %s "$file") == "${MEMBER_SIZES[$i]}" ]] || die "bench: $label: ${MEMBER_PATHS[$i]}: wrong size"
        [[ $(sha256sum <"$file" | cut -d' ' -f1) == "${MEMBER_HASHES[$i]}" ]] || die "bench: $label: ${MEMBER_PATHS[$i]}: wrong SHA-256"
    done
}

# Extracts ARCHIVE in DIR (options after it), as extract_and_check does, into
# the members of a manifest (read_manifest) joined in one file.
extract_joined_and_check() {
    local program=$1 archive=$2 dir=$3 hash=$4 label
    label="$(basename "$program") ${*:5} $(basename "$archive")"
    rm -rf "$dir/testout"
    measure env -C "$dir" "$program" "${@:5}" "$archive" >"$dir/printed.txt" || die "bench: $label failed"
    [[ $(cat "$dir/printed.txt") == joined.bin ]] || die "bench: $label: printed $(head -c 200 "$dir/printed.txt")"
    [[ $(sha256sum <"$dir/testout/joined.bin" | cut -d' ' -f1) == "$hash" ]] || die "bench: $label: wrong SHA-256"
}

# The commands of one timed round: name, peak RSS of its checked run, command.
BENCH_NAMES=() BENCH_COMMANDS=()
declare -A BENCH_RSS_KB=()
add_bench_command() {
    BENCH_NAMES+=("$1")
    BENCH_RSS_KB[$1]=$2
    BENCH_COMMANDS+=("$(printf '%q ' "${@:3}")")
}

# Output size of the worst-case member, the number of timed rounds, and the
# seconds the worst case may take in them: while it decodes slowly it runs in
# the first rounds only, so that the bench stays within a few minutes.
WORST_CASE_BYTES=1000000
BENCH_ROUNDS=11
WORST_CASE_BUDGET=60

# The goal of an archive's time against its stored copy, by method.
bench_goal() {
    case $1 in
    -lh1-) echo 10 ;;
    -lz5-) echo 2.5 ;;
    *) echo 2 ;;
    esac
}

# The goal of an archive's time against the write floor, by method, where it has one.
floor_goal() {
    case $1 in
    -lh5-) echo " (goal: at most 4)" ;;
    -lh7-) echo " (goal: at most 3)" ;;
    esac
}

# The goal of a run with two threads, where it has one: against the write
# floor for the archives of several members, against one thread for one member.
threads_goal() {
    case $1 in
    "mixed-lh5.lzh --threads=2") echo " (goal: at most 3 x floor)" ;;
    "mixed-lh7.lzh --threads=2") echo " (goal: at most 2.5 x floor)" ;;
    "joined-lh5.lzh --threads=2") echo " (goal: at most 0.6 x one thread)" ;;
    esac
}

cmd_bench() {
    local dirs=("$@") dir
    ((${#dirs[@]} > 0)) || dirs=("$ROOT/../shared/bench" "$ROOT/../shared/bench-ext")
    local found=()
    for dir in "${dirs[@]}"; do
        if [[ -f $dir/MANIFEST.tsv ]]; then
            found+=("$(cd "$dir" && pwd)")
        else
            say "bench: no benchmark archives at $dir; skipped"
        fi
    done
    ((${#found[@]} > 0)) || return 0
    need_packages "${BUILD_PACKAGES[@]}" time hyperfine jq
    # lhx-unchecked: the same program without the member check, for its cost.
    build release -DLHX_BENCH_UNCHECKED=ON
    local lhx=$ROOT/build/release/lhx unchecked=$ROOT/build/release/lhx-unchecked
    local work=$ROOT/build/bench
    local run=$work/run  # every extraction writes its testout here
    rm -rf "$work"
    mkdir -p "$run"

    local archive archives=() i
    declare -A stored_of=() baseline_of=() method_of=() dir_of=()  # baseline: the stored copy of the same content
    declare -A floor_of=()  # the write floor of the same content
    for dir in "${found[@]}"; do
        while read -r archive; do
            archives+=("$archive")
            dir_of[$archive]=$dir
        done < <(awk -F'\t' 'NR > 1 && !seen[$1]++ { print $1 }' "$dir/MANIFEST.tsv")
    done
    for archive in "${archives[@]}"; do
        local bench=${dir_of[$archive]}
        read_manifest "$bench/MANIFEST.tsv" "$archive"
        extract_and_check "$lhx" "$bench/$archive" "$run"
        echo "bench: $archive: ${#MEMBER_PATHS[@]} members, sizes and SHA-256 ok"
        method_of[$archive]=$(head -c 7 "$bench/$archive" | tail -c 5)
        local key="${MEMBER_HASHES[*]}" rss_kb=$PEAK_RSS_KB
        if [[ -z ${stored_of[$key]:-} ]]; then
            local stored=$work/${archive%.*}-stored.lzh members=()
            for i in "${!MEMBER_PATHS[@]}"; do
                members+=("${MEMBER_PATHS[$i]}" "$run/$(output_file "${MEMBER_PATHS[$i]}")")
            done
            "$ARCHIVE_TOOL" stored "$stored" "${members[@]}" || die "bench: writing $stored failed"
            extract_and_check "$lhx" "$stored" "$run"
            echo "bench: $(basename "$stored"): the same members stored, sizes and SHA-256 ok"
            stored_of[$key]=$(basename "$stored")
            add_bench_command "${stored_of[$key]}" "$PEAK_RSS_KB" "$lhx" "$stored"
            # The write floor: the same bytes copied into new files in 128 KiB pieces.
            floor_of[${stored_of[$key]}]="${stored_of[$key]%.lzh} floor"
            add_bench_command "${floor_of[${stored_of[$key]}]}" 0 "$ARCHIVE_TOOL" floor "$stored" testout
        fi
        baseline_of[$archive]=${stored_of[$key]}
        floor_of[$archive]=${floor_of[${stored_of[$key]}]}
        add_bench_command "$archive" "$rss_kb" "$lhx" "$bench/$archive"
    done

    # The member check's cost: a build without it, when one was made.
    if [[ -x $unchecked ]]; then
        for archive in "${archives[@]}"; do
            read_manifest "${dir_of[$archive]}/MANIFEST.tsv" "$archive"
            extract_and_check "$unchecked" "${dir_of[$archive]}/$archive" "$run"
            echo "bench: $archive with lhx-unchecked: sizes and SHA-256 ok"
            add_bench_command "$archive unchecked" "$PEAK_RSS_KB" "$unchecked" "${dir_of[$archive]}/$archive"
        done
    fi

    # The library's reading loops: the C API (bench/api_read) on every archive,
    # Python's LhaFile.open().read(65536) (when ./dev.sh python has made its
    # venv) on the -lh5- archives.
    local api=$ROOT/build/release/bench/api_read python=$ROOT/build/python-venv/bin/python3 expected
    for archive in "${archives[@]}"; do
        read_manifest "${dir_of[$archive]}/MANIFEST.tsv" "$archive"
        expected="${#MEMBER_PATHS[@]} members, $(IFS=+; echo $((${MEMBER_SIZES[*]}))) bytes"
        measure "$api" "${dir_of[$archive]}/$archive" >"$run/api.txt" || die "bench: api_read $archive failed"
        [[ $(cat "$run/api.txt") == "$expected" ]] || die "bench: api_read $archive: $(cat "$run/api.txt"), expected $expected"
        echo "bench: $archive through the C API: $expected, every member checked"
        add_bench_command "$archive api" "$PEAK_RSS_KB" "$api" "${dir_of[$archive]}/$archive"
        if [[ -x $python && ${method_of[$archive]} == -lh5- ]]; then
            measure "$python" bench/python_read.py "${dir_of[$archive]}/$archive" >"$run/python.txt" ||
                die "bench: python_read.py $archive failed"
            echo "bench: $archive through Python: $(cat "$run/python.txt")"
            add_bench_command "$archive python" "$PEAK_RSS_KB" "$python" "$ROOT/bench/python_read.py" "${dir_of[$archive]}/$archive"
        fi
    done

    # The worst case of the static-Huffman methods, measured against an -lh5- archive.
    local worst_rounds=0 lh5_archive=''
    for archive in "${archives[@]}"; do
        [[ ${method_of[$archive]} == -lh5- ]] && lh5_archive=$archive
    done
    if [[ -n $lh5_archive ]]; then
        local worst=$work/worstcase.lzh
        "$ARCHIVE_TOOL" worstcase "$worst" "$work/worstcase.bin" "$WORST_CASE_BYTES" || die "bench: writing $worst failed"
        rm -rf "$run/testout"
        measure env -C "$run" "$lhx" "$worst" >"$run/printed.txt" || die "bench: lhx worstcase.lzh failed"
        [[ $(cat "$run/printed.txt") == worstcase.bin ]] && cmp -s "$work/worstcase.bin" "$run/testout/worstcase.bin" ||
            die "bench: worstcase.lzh: extracted bytes differ"
        echo "bench: worstcase.lzh: $WORST_CASE_BYTES bytes in blocks of one literal, bytes ok"
        add_bench_command worstcase.lzh "$PEAK_RSS_KB" "$lhx" "$worst"
        worst_rounds=$(awk -v t="$SECONDS_TAKEN" -v b="$WORST_CASE_BUDGET" -v r="$BENCH_ROUNDS" \
            'BEGIN { n = t > 0 ? int(b / t) : r; print (n < 1 ? 1 : (n > r ? r : n)) }')
    fi

    # Scaling over threads: the -lh5- and -lh7- archives, one member joined from
    # the -lh5- archive's members (its 110 MB in a single body) and the worst
    # case, each with 1, 2 and 4 threads (on this machine's cores, whatever
    # their number).
    local threads joined=$work/joined-lh5.lzh joined_hash=''
    if [[ -n $lh5_archive ]]; then
        read_manifest "${dir_of[$lh5_archive]}/MANIFEST.tsv" "$lh5_archive"
        extract_and_check "$lhx" "${dir_of[$lh5_archive]}/$lh5_archive" "$run"
        joined_hash=$(for i in "${!MEMBER_PATHS[@]}"; do cat "$run/$(output_file "${MEMBER_PATHS[$i]}")"; done |
            sha256sum | cut -d' ' -f1)
        "$ARCHIVE_TOOL" joined "$joined" joined.bin "${dir_of[$lh5_archive]}/$lh5_archive" ||
            die "bench: writing $joined failed"
        method_of[joined-lh5.lzh]=-lh5-
        floor_of[joined-lh5.lzh]=${floor_of[$lh5_archive]}
    fi
    for threads in 1 2 4; do
        for archive in "${archives[@]}"; do
            [[ ${method_of[$archive]} == -lh[57]- ]] || continue
            read_manifest "${dir_of[$archive]}/MANIFEST.tsv" "$archive"
            extract_and_check "$lhx" "${dir_of[$archive]}/$archive" "$run" --threads=$threads
            floor_of["$archive --threads=$threads"]=${floor_of[$archive]}
            add_bench_command "$archive --threads=$threads" "$PEAK_RSS_KB" "$lhx" --threads=$threads "${dir_of[$archive]}/$archive"
        done
        if [[ -n $joined_hash ]]; then
            extract_joined_and_check "$lhx" "$joined" "$run" "$joined_hash" --threads=$threads
            floor_of["joined-lh5.lzh --threads=$threads"]=${floor_of[joined-lh5.lzh]}
            add_bench_command "joined-lh5.lzh --threads=$threads" "$PEAK_RSS_KB" "$lhx" --threads=$threads "$joined"
            rm -rf "$run/testout"
            measure env -C "$run" "$lhx" --threads=$threads "$worst" >/dev/null || die "bench: lhx worstcase.lzh failed"
            cmp -s "$work/worstcase.bin" "$run/testout/worstcase.bin" || die "bench: worstcase.lzh: extracted bytes differ"
            add_bench_command "worstcase.lzh --threads=$threads" "$PEAK_RSS_KB" "$lhx" --threads=$threads "$worst"
        fi
    done
    [[ -n $joined_hash ]] && echo "bench: joined-lh5.lzh (the members of $lh5_archive in one body) and every -lh5- and -lh7- archive with 1, 2 and 4 threads: bytes ok"

    # One hyperfine run whose command list repeats the round, so that the
    # commands alternate; a first round without the worst case (whose check
    # just ran) warms the caches and is not counted.
    local args=() round
    for i in "${!BENCH_NAMES[@]}"; do
        [[ ${BENCH_NAMES[$i]} == worstcase.lzh* ]] || args+=(-n warmup "${BENCH_COMMANDS[$i]}")
    done
    for ((round = 0; round < BENCH_ROUNDS; round++)); do
        for i in "${!BENCH_NAMES[@]}"; do
            [[ ${BENCH_NAMES[$i]} == worstcase.lzh* ]] && ((round >= worst_rounds)) && continue
            args+=(-n "${BENCH_NAMES[$i]}" "${BENCH_COMMANDS[$i]}")
        done
    done
    say "bench: timing $BENCH_ROUNDS rounds of ${#BENCH_NAMES[@]} extractions (log: $work/hyperfine.log)"
    (cd "$run" && hyperfine -N --runs 1 --prepare 'rm -rf testout' --style basic \
        --export-json "$work/hyperfine.json" "${args[@]}") >"$work/hyperfine.log" 2>&1 ||
        { tail -n 30 "$work/hyperfine.log" >&2 && die "bench: hyperfine failed"; }

    # Medians of each command's wall and CPU (user + system) times, the warmup
    # round left out. CPU time is the steadier one while other work shares the
    # cores; the goals are stated in wall time.
    declare -A wall=() cpu=()
    local name wall_s cpu_s
    while IFS=$'\t' read -r name wall_s cpu_s; do
        wall[$name]=$wall_s cpu[$name]=$cpu_s
    done < <(jq -r 'def median: sort | if length % 2 == 1 then .[length / 2 | floor]
                                       else (.[length / 2 - 1] + .[length / 2]) / 2 end;
        [.results[] | select(.command != "warmup")] | group_by(.command)[]
        | "\(.[0].command)\t\([.[].mean] | median)\t\([.[] | .user + .system] | median)"' "$work/hyperfine.json")

    # Command a against command b in wall and CPU time, as a ratio or, with %,
    # as the extra cost of a.
    compare() {
        awk -v wa="${wall[$1]}" -v wb="${wall[$2]}" -v ca="${cpu[$1]}" -v cb="${cpu[$2]}" -v pct="${3:-}" 'BEGIN {
            if (pct) printf "%+.1f%% wall, %+.1f%% CPU", (wa / wb - 1) * 100, (ca / cb - 1) * 100
            else printf "%.2f x wall, %.2f x CPU", wa / wb, ca / cb }'
    }
    echo "bench: medians of $BENCH_ROUNDS alternating runs; peak RSS of the checked run:"
    printf 'bench:   %-26s %9s %9s %9s\n' "" "wall s" "CPU s" "peak RSS"
    local note
    for name in "${BENCH_NAMES[@]}"; do
        case $name in
        *" floor") note="write floor" ;;
        *-stored.lzh) note="baseline; vs floor: $(compare "$name" "${floor_of[$name]}") (goal: at most 1.3)" ;;
        worstcase.lzh)
            note="vs $lh5_archive: $(compare "$name" "$lh5_archive") (goal: at most 3); $worst_rounds runs"
            ((worst_rounds < BENCH_ROUNDS)) && note+=", more would take over ${WORST_CASE_BUDGET} s" ;;
        "worstcase.lzh --threads="*)
            note="vs $lh5_archive ${name#* }: $(compare "$name" "$lh5_archive ${name#* }") (goal: at most 3); $worst_rounds runs" ;;
        *" --threads=1") note="vs floor: $(compare "$name" "${floor_of[$name]}")" ;;
        *" --threads="*)
            note="vs ${name%% *} --threads=1: $(compare "$name" "${name%% *} --threads=1")"
            note+="; vs floor: $(compare "$name" "${floor_of[$name]}")$(threads_goal "$name")" ;;
        *" unchecked") note="the member check costs $(compare "${name% unchecked}" "$name" %) (goal: under 5%)" ;;
        *" api") note="the C API's read loop against lhx: $(compare "$name" "${name% api}" %) (goal: CPU at most +5%)" ;;
        *" python") note="Python against the C API: $(compare "$name" "${name% python} api") (goal: at most 1.11 x, 90% of its speed)" ;;
        *) note="vs stored: $(compare "$name" "${baseline_of[$name]}") (goal: at most $(bench_goal "${method_of[$name]}")); vs floor: $(compare "$name" "${floor_of[$name]}")$(floor_goal "${method_of[$name]}")" ;;
        esac
        local rss=-
        ((BENCH_RSS_KB[$name] > 0)) && rss=$(mb "${BENCH_RSS_KB[$name]}")
        printf 'bench:   %-26s %9.3f %9.3f %9s  %s\n' "$name" "${wall[$name]}" "${cpu[$name]}" "$rss" "$note"
    done
    rm -rf "$run"
    cmd_deep
}

# Times one hostile member: a directory name of 32,765 levels in one 64 KiB
# extended header. The walk over the levels must stay linear in the name's
# length; the program stops where the file system refuses the path (status 1).
cmd_deep() {
    need_packages "${BUILD_PACKAGES[@]}" time
    build release
    local work=$ROOT/build/deep levels=32765 runs=3
    rm -rf "$work"
    mkdir -p "$work"
    local ext=$((3 + 2 * levels)) skip
    skip=$((1 + ext))  # the body and the extended headers
    byte() { printf "\\x$(printf %02x "$1")"; }
    {
        # Level-1 header of the stored member "f": size, checksum, method, skip
        # size, original size, time, attribute, level, name, CRC-16, OS.
        printf '\x1a\x00-lh0-'
        byte $((skip & 255)); byte $((skip >> 8)); printf '\x00\x00\x01\x00\x00\x00'
        printf '\x00\x00\x21\x58\x20\x01\x01f\x00\x00M'
        # The directory name, 0xFF between the levels; the end of the chain,
        # the body and the end of the archive.
        byte $((ext & 255)); byte $((ext >> 8)); printf '\x02'
        printf 'd\xff%.0s' $(seq "$levels")
        printf '\x00\x00x\x00'
    } >"$work/deep.lzh"

    local i stats=$work/time.txt seconds user system rss best='' best_user='' best_system='' max_rss=0
    for ((i = 0; i < runs; i++)); do
        rm -rf "$work/testout"
        if /usr/bin/time -f '%e %U %S %M' -o "$stats" env -C "$work" "$ROOT/build/release/lhx" deep.lzh >/dev/null 2>"$work/err.txt"; then
            die "deep: lhx created every level; expected the file system to refuse the path"
        fi
        grep -q ': create directory: ' "$work/err.txt" || die "deep: unexpected failure: $(cat "$work/err.txt")"
        read -r seconds user system rss < <(tail -n 1 "$stats")
        if [[ -z $best ]] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then
            best=$seconds best_user=$user best_system=$system
        fi
        if ((rss > max_rss)); then max_rss=$rss; fi
    done
    echo "deep: $(stat -c %s "$work/deep.lzh") byte archive, one directory name of $levels levels; best of $runs:" \
        "$best s (user $best_user s, system $best_system s), peak RSS $(mb "$max_rss");" \
        "stopped at$(sed 's/.*: create directory:/ create directory:/' "$work/err.txt")"
    rm -rf "$work"
}

cmd_memory() {
    local megabytes=${1:-300}
    [[ $megabytes =~ ^[0-9]+$ ]] && ((megabytes > 0 && megabytes < 4096)) || die "memory: size in MB must be 1 to 4095"
    need_packages "${BUILD_PACKAGES[@]}" time
    build release
    local work=$ROOT/build/memory size=$((megabytes * 1000000))
    rm -rf "$work"
    mkdir -p "$work"
    local archive=$work/stored.lzh
    local names=('big\text.txt' 'big\random.bin') files=("$work/text.txt" "$work/random.bin") hashes=()
    say "writing $archive: two stored members of $size bytes"
    # Lines of counted text, then random bytes; hashed on the way to disk.
    hashes+=("$( (seq 1 999999999 || true) | head -c "$size" | tee "${files[0]}" | sha256sum | cut -d' ' -f1)")
    hashes+=("$(head -c "$size" /dev/urandom | tee "${files[1]}" | sha256sum | cut -d' ' -f1)")
    "$ARCHIVE_TOOL" stored "$archive" "${names[0]}" "${files[0]}" "${names[1]}" "${files[1]}" ||
        die "memory: writing $archive failed"
    rm -f "${files[@]}"

    measure env -C "$work" "$ROOT/build/release/lhx" "$archive" >"$work/printed.txt" || die "memory: lhx failed"
    diff <(printf '%s\n' "${names[@]}") "$work/printed.txt" >&2 || die "memory: printed paths differ"
    local i file
    for i in 0 1; do
        file=$work/$(output_file "${names[$i]}")
        [[ $(stat -c %s "$file") == "$size" ]] || die "memory: ${names[$i]}: wrong size"
        [[ $(sha256sum <"$file" | cut -d' ' -f1) == "${hashes[$i]}" ]] || die "memory: ${names[$i]}: wrong SHA-256"
    done
    echo "memory: $(stat -c %s "$archive") byte archive, 2 stored members of $size bytes, sizes and SHA-256 ok; ${SECONDS_TAKEN} s, peak RSS $(mb "$PEAK_RSS_KB")"
    rm -rf "$work"
}

# The version, written once in project() of CMakeLists.txt.
project_version() { sed -n 's/^project(lhx VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt; }

# The artifact names that the version and this machine give, and the library
# directory of the .debs (/usr/lib/<triplet>).
package_names() {
    local version arch
    version=$(project_version)
    [[ -n $version ]] || die "no version in the project() line of CMakeLists.txt"
    arch=$(dpkg --print-architecture)
    DEB=lhx_${version}_$arch.deb
    LIB_DEB=liblhx${version%%.*}_${version}_$arch.deb
    DEV_DEB=liblhx-dev_${version}_$arch.deb
    TGZ=lhx-$version-linux-$(uname -m).tar.gz
    ZIP=lhx-$version-win64.zip
    VERSION=$version
    SONAME=liblhx.so.${version%%.*}
    LIBDIR=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
}

# Runs CPack on a built preset and moves its packages into build/packages.
cpack_preset() {
    local preset=$1 staging=build/cpack/$1 log=build/log/cpack-$1.log
    rm -rf "$staging"
    say "packaging the $preset build (log: $log)"
    if ! cpack --config "build/$preset/CPackConfig.cmake" -B "$staging" >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        die "cpack failed on the $preset build"
    fi
    find "$staging" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.tar.gz' -o -name '*.zip' \) \
        -exec mv -t build/packages {} +
}

# mandoc -T lint -W style on both manual pages, in a manual tree of their own
# so that lhx(3)'s reference to lhx(1) resolves.
lint_pages() {
    local tree=build/release/packaging/man lint
    rm -rf "$tree"
    mkdir -p "$tree/man1" "$tree/man3"
    cp build/release/packaging/lhx.1 "$tree/man1/"
    cp build/release/packaging/lhx.3 "$tree/man3/"
    makewhatis "$tree"
    lint=$(MANPATH=$ROOT/$tree mandoc -T lint -W style "$tree/man1/lhx.1" "$tree/man3/lhx.3" 2>&1) ||
        { echo "$lint" >&2; die "mandoc -T lint failed on lhx.1 and lhx.3"; }
    [[ -z $lint ]] || { echo "$lint" >&2; die "mandoc -T lint reports on lhx.1 and lhx.3"; }
    say "mandoc -T lint: lhx.1 and lhx.3 are clean"
}

# Debian's Python with what builds, packages and tests the module lhx.
PYTHON_PACKAGES=(g++ python3-dev python3-venv python3-pip python3-setuptools python3-wheel python3-build
    pybind11-dev python3-pybind11 python3-pytest)

# The Python module: pip installs the source tree into a venv of Debian's
# python3 (its packages visible, no downloads), python3 -m build makes the
# sdist and from it the wheel, which is how the library's sources travel
# outside the repository, and pytest runs the tests from outside the source
# tree so that the installed module is the one imported.
cmd_python() {
    need_packages "${PYTHON_PACKAGES[@]}"
    local python=/usr/bin/python3 venv=$ROOT/build/python-venv dist=$ROOT/build/python-dist log=build/log/python.log
    mkdir -p build/log
    [[ -x $venv/bin/python ]] || "$python" -m venv --system-site-packages "$venv"
    say "installing ./python into $venv (log: $log)"
    if ! "$venv/bin/pip" install --no-build-isolation --no-deps --force-reinstall ./python >"$log" 2>&1; then
        tail -n 60 "$log" >&2
        die "python: pip install failed"
    fi
    say "building the sdist and the wheel into $dist (log: $log)"
    rm -rf "$dist"
    if ! (cd python && "$python" -m build --no-isolation --outdir "$dist" .) >>"$log" 2>&1; then
        tail -n 60 "$log" >&2
        die "python: python3 -m build failed"
    fi
    ls "$dist"/*.tar.gz "$dist"/*.whl >&2
    (cd build && "$venv/bin/python" -c 'import lhx, sys; print("dev.sh: testing", lhx.__file__, file=sys.stderr)' &&
        "$venv/bin/python" -m pytest -q -p no:cacheprovider "$ROOT/python/tests")
}

cmd_package() {
    need_packages "${BUILD_PACKAGES[@]}" dpkg-dev mandoc g++-mingw-w64-x86-64-posix
    package_names
    # The .debs install below /usr, the library in its multiarch directory.
    build release -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="$LIBDIR"
    build windows
    lint_pages
    rm -rf build/packages
    mkdir -p build/packages
    cpack_preset release
    cpack_preset windows
    local name
    for name in "$DEB" "$LIB_DEB" "$DEV_DEB" "$TGZ" "$ZIP"; do
        [[ -f build/packages/$name ]] || die "package: build/packages/$name was not made"
    done
    echo "package: build/packages:"
    for name in build/packages/*; do
        printf '  %s\t%s bytes\n' "${name##*/}" "$(stat -c %s "$name")"
    done
}

# The sample's printed lines, in order, and their members' methods; their sizes
# and SHA-256 are those of the same paths in tests/data/MANIFEST.tsv, since the
# sample's members are cut from those fixtures.
SAMPLE_PATHS=('one.txt' 'deep\a\b\c\leaf.txt' 'data\runs.dat' 'sizes\8192.txt')
SAMPLE_METHODS=(-lh0- -lh5- -lh6- -lh7-)

# Prints the size and SHA-256 of a sample member's path.
sample_member() { P=$1 awk -F'\t' '$2 == ENVIRON["P"] { print $3, $4; exit }' tests/data/MANIFEST.tsv; }

# Checks that DIR holds exactly the sample's files below testout and that
# PRINTED (line ends already normalised) lists exactly the sample's paths.
check_sample_extraction() {
    local what=$1 dir=$2 printed=$3 path size hash file
    diff <(printf '%s\n' "${SAMPLE_PATHS[@]}") "$printed" >&2 || die "$what: printed lines differ from the sample's"
    for path in "${SAMPLE_PATHS[@]}"; do
        read -r size hash < <(sample_member "$path")
        file=$dir/$(output_file "$path")
        [[ -f $file && $(stat -c %s "$file") == "$size" ]] || die "$what: $path: missing or wrong size"
        [[ $(sha256sum <"$file" | cut -d' ' -f1) == "$hash" ]] || die "$what: $path: wrong SHA-256"
    done
    [[ $(find "$dir/testout" -type f | wc -l) == "${#SAMPLE_PATHS[@]}" ]] || die "$what: extra files below testout"
}

# Runs the example lhx_extract (the command given, an absolute path, maybe
# under wine) on the sample in a new directory DIR, extracting into DIR/out,
# and checks its lines (size, method, path) and the files, each under the last
# component of its path, with nothing written beside them.
check_example() {
    local what=$1 dir=$2 i path size hash file expected=()
    shift 2
    rm -rf "$dir"
    mkdir -p "$dir/out"
    cp sample/sample.lzh "$dir/"
    (cd "$dir" && "$@" sample.lzh out </dev/null >printed-raw.txt) || die "$what: failed on the sample"
    # Under wine the lines end with CR LF.
    sed 's/\r$//' "$dir/printed-raw.txt" >"$dir/printed.txt"
    for i in "${!SAMPLE_PATHS[@]}"; do
        path=${SAMPLE_PATHS[$i]}
        read -r size hash < <(sample_member "$path")
        # The library gives paths with '/' where the program prints '\'.
        expected+=("$(printf '%10s  %s  %s' "$size" "${SAMPLE_METHODS[$i]}" "${path//\\//}")")
        file=$dir/out/${path##*\\}
        [[ -f $file && $(stat -c %s "$file") == "$size" ]] || die "$what: $path: missing or wrong size in out/"
        [[ $(sha256sum <"$file" | cut -d' ' -f1) == "$hash" ]] || die "$what: $path: wrong SHA-256"
    done
    diff <(printf '%s\n' "${expected[@]}") "$dir/printed.txt" >&2 || die "$what: its lines differ from the sample's"
    [[ $(find "$dir" -mindepth 1 | wc -l) == $((4 + ${#SAMPLE_PATHS[@]})) ]] ||
        die "$what: wrote more than the sample's files: $(cd "$dir" && find . -mindepth 1)"
    echo "$what: lists the sample and extracts it exactly"
}

# The example's warnings are errors, as the project's.
EXAMPLE_CFLAGS=(-Wall -Wextra -Wpedantic -Werror)

# Builds examples/ in DIR through CMake's find_package(lhx), with PREFIX as
# CMAKE_PREFIX_PATH (empty: the system's), linking lhx::lhx or, with "static",
# lhx::lhx_static.
build_example_cmake() {
    local dir=$1 prefix=$2 static=OFF log=$1.log
    [[ ${3:-} == static ]] && static=ON
    rm -rf "$dir"
    if ! { CFLAGS="${EXAMPLE_CFLAGS[*]}" cmake -S examples -B "$dir" -DCMAKE_PREFIX_PATH="$prefix" \
        -DLHX_EXAMPLE_STATIC=$static && cmake --build "$dir"; } >"$log" 2>&1; then
        tail -n 30 "$log" >&2
        die "the example did not build through find_package(lhx) (log: $log)"
    fi
}

# Builds examples/lhx_extract.c into DIR/lhx_extract with the compiler flags
# and libraries that pkg-config gives for lhx (PKG_CONFIG_PATH as set).
build_example_pkg_config() {
    local dir=$1 flags version
    version=$(pkg-config --modversion lhx) || die "pkg-config finds no lhx"
    [[ $version == "$VERSION" ]] || die "pkg-config says lhx $version, not $VERSION"
    flags=$(pkg-config --cflags --libs lhx)
    rm -rf "$dir"
    mkdir -p "$dir"
    # shellcheck disable=SC2086 # the flags are words
    gcc "${EXAMPLE_CFLAGS[@]}" examples/lhx_extract.c $flags -o "$dir/lhx_extract" 2>&1 ||
        die "the example did not build with pkg-config --cflags --libs lhx: $flags"
}

# Checks which liblhx.so.N (SONAME) the program loads: the one in LIB_DIR (whatever
# links lead there, /lib to /usr/lib too), or none.
check_loads() {
    local program=$1 lib_dir=$2 name path
    read -r name path < <(ldd "$program" | awk '$1 ~ /^liblhx/ { print $1, $3 }') || true
    if [[ -z $lib_dir ]]; then
        [[ -z ${name:-} ]] || die "$program is linked statically but loads $name from $path"
    else
        [[ ${name:-} == "$SONAME" && $(readlink -f "$path") == $(readlink -f "$lib_dir/$SONAME") ]] ||
            die "$program loads '${name:-} ${path:-}', not $lib_dir/$SONAME"
    fi
}

# A plain configure, build and install into a scratch prefix, as a user would
# without presets and without GoogleTest; then the example built against that
# prefix through CMake (shared and static) and pkg-config, and run.
cmd_install_check() {
    need_packages cmake make g++ gcc pkg-config nlohmann-json3-dev
    package_names
    local scratch=$ROOT/build/install-check prefix=$ROOT/build/install-check/prefix log=build/log/install-check.log
    rm -rf "$scratch"
    mkdir -p "$scratch" build/log
    say "plain cmake, build and install into $prefix (log: $log)"
    if ! { cmake -S . -B "$scratch/build" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON &&
        cmake --build "$scratch/build" -j2 && cmake --install "$scratch/build"; } >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        die "install-check: the plain build and install failed"
    fi
    local so=liblhx.so.$VERSION
    diff <(printf '%s\n' bin/lhx include/lhx.h lib/cmake/lhx/lhxConfig.cmake lib/cmake/lhx/lhxConfigVersion.cmake \
        lib/cmake/lhx/lhxTargets-release.cmake lib/cmake/lhx/lhxTargets.cmake lib/liblhx.a lib/liblhx.so \
        "lib/$SONAME" "lib/$so" lib/pkgconfig/lhx.pc share/doc/lhx/LICENSE share/doc/lhx/README.md \
        share/man/man1/lhx.1 share/man/man3/lhx.3) <(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort) >&2 ||
        die "install-check: $prefix does not hold what the install rules should install"
    [[ $(readlink "$prefix/lib/liblhx.so") == "$SONAME" && $(readlink "$prefix/lib/$SONAME") == "$so" ]] ||
        die "install-check: the links liblhx.so and $SONAME do not lead to $so"
    [[ $(readelf -d "$prefix/lib/$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p') == "$SONAME" ]] ||
        die "install-check: $so has not the SONAME $SONAME"
    echo "install-check: the plain cmake --install installs the program, $SONAME ($so), liblhx.a, lhx.h, lhx.pc, the CMake package and both manual pages"

    mkdir "$scratch/program"
    cp sample/sample.lzh "$scratch/program/"
    (cd "$scratch/program" && "$prefix/bin/lhx" sample.lzh >printed.txt) || die "install-check: $prefix/bin/lhx failed on the sample"
    check_sample_extraction "install-check: $prefix/bin/lhx" "$scratch/program" "$scratch/program/printed.txt"
    build_example_cmake "$scratch/cmake-shared" "$prefix"
    check_loads "$scratch/cmake-shared/lhx_extract" "$prefix/lib"
    check_example "install-check: lhx_extract through find_package(lhx), lhx::lhx" "$scratch/run-cmake-shared" "$scratch/cmake-shared/lhx_extract"
    build_example_cmake "$scratch/cmake-static" "$prefix" static
    check_loads "$scratch/cmake-static/lhx_extract" ""
    check_example "install-check: lhx_extract through find_package(lhx), lhx::lhx_static" "$scratch/run-cmake-static" "$scratch/cmake-static/lhx_extract"
    PKG_CONFIG_PATH=$prefix/lib/pkgconfig build_example_pkg_config "$scratch/pkg-config"
    LD_LIBRARY_PATH=$prefix/lib check_loads "$scratch/pkg-config/lhx_extract" "$prefix/lib"
    check_example "install-check: lhx_extract through pkg-config" "$scratch/run-pkg-config" \
        env LD_LIBRARY_PATH="$prefix/lib" "$scratch/pkg-config/lhx_extract"
}

# Reads the version resource of an exe or a DLL: the numbers of its fixed part (major.minor.patch)
# and the FileVersion and ProductVersion strings.
exe_versions() {
    local exe=$1 offset
    # The fixed part starts with the signature 0xFEEF04BD; 8 bytes on, the file
    # version is two little-endian dwords, major << 16 | minor and patch << 16.
    offset=$(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$exe" | head -n 1 | cut -d: -f1)
    [[ -n $offset ]] || die "$exe has no version resource"
    od -An -tu2 -j $((offset + 8)) -N 8 "$exe" | awk '{ printf "%s.%s.%s\n", $2, $1, $4 }'
    strings -el "$exe" | awk '/^(FileVersion|ProductVersion)$/ { getline; print }'
}

# The files and links of a .deb, without the leading ./, sorted.
deb_files() { dpkg-deb -c "$1" | awk '$6 !~ /\/$/ { sub(/^\.\//, "", $6); print $6 }' | sort; }

# What each .deb must hold, and nothing else: the program, the shared object
# with its SONAME link, and the development files.
expected_deb_files() {
    local lib=usr/$LIBDIR
    case $1 in
    "$DEB") printf '%s\n' usr/bin/lhx usr/share/doc/lhx/LICENSE usr/share/doc/lhx/README.md usr/share/man/man1/lhx.1 ;;
    "$LIB_DEB") printf '%s\n' "$lib/$SONAME" "$lib/liblhx.so.$VERSION" ;;
    "$DEV_DEB") printf '%s\n' "$lib/cmake/lhx/lhxConfig.cmake" "$lib/cmake/lhx/lhxConfigVersion.cmake" \
        "$lib/cmake/lhx/lhxTargets-release.cmake" "$lib/cmake/lhx/lhxTargets.cmake" "$lib/liblhx.a" \
        "$lib/liblhx.so" "$lib/pkgconfig/lhx.pc" usr/include/lhx.h usr/share/man/man3/lhx.3 ;;
    esac | sort
}

# The names lhx.dll exports, one a line, from its export table.
dll_exports() {
    x86_64-w64-mingw32-objdump -p "$1" |
        awk '/^\[Ordinal\/Name Pointer\] Table/ { table = 1; next } NF == 0 { table = 0 } table { print $NF }'
}

# Removes the three packages, as the check's end or its failure does.
remove_debs() { dpkg -r liblhx-dev "$LIB_PACKAGE" lhx >>build/log/dpkg.log 2>&1; }

cmd_package_check() {
    ((EUID == 0)) || die "package-check installs and removes the .debs: run it as root"
    need_packages man-db wine64 unzip binutils binutils-mingw-w64-x86-64 gcc-mingw-w64-x86-64-posix cmake make gcc pkg-config
    package_names
    LIB_PACKAGE=liblhx${VERSION%%.*}
    local name debs=("$DEB" "$LIB_DEB" "$DEV_DEB") packages=(lhx "$LIB_PACKAGE" liblhx-dev)
    for name in "${debs[@]}" "$TGZ" "$ZIP"; do
        [[ -f build/packages/$name ]] || die "package-check: no build/packages/$name: run ./dev.sh package first"
    done
    [[ $(ls build/packages | wc -l) == 5 ]] || die "package-check: build/packages holds other files: $(ls build/packages)"
    local scratch=$ROOT/build/package-check
    rm -rf "$scratch"
    mkdir -p "$scratch" build/log
    : >build/log/dpkg.log

    local deb file
    for deb in "${debs[@]}"; do
        [[ $(dpkg-deb -f "build/packages/$deb" Version) == "$VERSION" ]] ||
            die "package-check: $deb: control file says version $(dpkg-deb -f "build/packages/$deb" Version)"
        diff <(expected_deb_files "$deb") <(deb_files "build/packages/$deb") >&2 ||
            die "package-check: $deb does not hold what it should"
        say "$deb depends on: $(dpkg-deb -f "build/packages/$deb" Depends)"
        # Files of the same names from elsewhere are not replaced.
        while read -r file; do
            if [[ -e /$file || -L /$file ]] && ! dpkg-query -S "/$file" 2>/dev/null | grep -qE "^(lhx|$LIB_PACKAGE|liblhx-dev):"; then
                die "package-check: /$file exists and is not from the lhx packages; not replacing it"
            fi
        done < <(deb_files "build/packages/$deb")
    done
    dpkg-deb -f "build/packages/$DEV_DEB" Depends | grep -qE "(^|, )$LIB_PACKAGE \(= $VERSION\)(,|$)" ||
        die "package-check: $DEV_DEB does not depend on $LIB_PACKAGE (= $VERSION)"
    [[ $(dpkg-deb -I "build/packages/$LIB_DEB" shlibs) == "liblhx ${VERSION%%.*} $LIB_PACKAGE (>= $VERSION)" ]] ||
        die "package-check: $LIB_DEB's shlibs file says: $(dpkg-deb -I "build/packages/$LIB_DEB" shlibs)"
    echo "package-check: $DEB, $LIB_DEB and $DEV_DEB hold their files and nothing else; liblhx-dev depends on $LIB_PACKAGE (= $VERSION)"

    say "installing ${debs[*]}"
    trap 'remove_debs || true' EXIT
    dpkg -i "${debs[@]/#/build/packages/}" >>build/log/dpkg.log 2>&1 || { cat build/log/dpkg.log >&2; die "dpkg -i failed"; }
    local page page3
    page=$(man -w lhx) || die "package-check: man -w lhx finds no page"
    grep -qx "\.Os lhx $VERSION" "$page" || die "package-check: $page does not carry version $VERSION"
    MANWIDTH=80 man -P cat lhx 2>/dev/null | tail -n 1 | grep -q "lhx $VERSION" ||
        die "package-check: the formatted page's footer does not show lhx $VERSION"
    page3=$(man -w 3 lhx) || die "package-check: man -w 3 lhx finds no page"
    grep -qx "\.Os lhx $VERSION" "$page3" || die "package-check: $page3 does not carry version $VERSION"
    mkdir "$scratch/deb"
    cp sample/sample.lzh "$scratch/deb/"
    (cd "$scratch/deb" && /usr/bin/lhx sample.lzh >printed.txt) || die "package-check: /usr/bin/lhx failed on the sample"
    check_sample_extraction "installed /usr/bin/lhx" "$scratch/deb" "$scratch/deb/printed.txt"
    echo "package-check: /usr/bin/lhx extracts the sample exactly; man finds lhx(1) and lhx(3), version $VERSION"

    # The installed library: known to the dynamic linker, its exports those of
    # the installed lhx.h, and the example built against it three ways.
    ldconfig -p | grep -qE "^[[:space:]]*${SONAME//./\\.} " || die "package-check: ldconfig does not know $SONAME"
    cmake -D nm=nm -D "library=/usr/$LIBDIR/$SONAME" -D header=/usr/include/lhx.h \
        -P packaging/exported-symbols.cmake || die "package-check: the installed $SONAME exports other names than lhx.h declares"
    build_example_cmake "$scratch/cmake-shared" ""
    check_loads "$scratch/cmake-shared/lhx_extract" "/usr/$LIBDIR"
    check_example "package-check: lhx_extract through find_package(lhx), lhx::lhx" "$scratch/run-cmake-shared" "$scratch/cmake-shared/lhx_extract"
    build_example_cmake "$scratch/cmake-static" "" static
    check_loads "$scratch/cmake-static/lhx_extract" ""
    check_example "package-check: lhx_extract through find_package(lhx), lhx::lhx_static" "$scratch/run-cmake-static" "$scratch/cmake-static/lhx_extract"
    build_example_pkg_config "$scratch/pkg-config"
    check_loads "$scratch/pkg-config/lhx_extract" "/usr/$LIBDIR"
    check_example "package-check: lhx_extract through pkg-config" "$scratch/run-pkg-config" "$scratch/pkg-config/lhx_extract"

    say "removing the packages"
    remove_debs || { cat build/log/dpkg.log >&2; die "dpkg -r failed"; }
    trap - EXIT
    for name in "${packages[@]}"; do
        dpkg-query -W -f='${Status}\n' "$name" 2>/dev/null | grep -q ' installed$' && die "package-check: $name still installed"
    done
    for deb in "${debs[@]}"; do
        while read -r file; do
            [[ ! -e /$file && ! -L /$file ]] || die "package-check: /$file is left after dpkg -r"
        done < <(deb_files "build/packages/$deb")
    done
    [[ ! -e /usr/share/doc/lhx && ! -e /usr/$LIBDIR/cmake/lhx ]] || die "package-check: directories are left after dpkg -r"
    ! ldconfig -p | grep -q 'liblhx\.so' || die "package-check: ldconfig still knows liblhx after dpkg -r"
    echo "package-check: the three .debs install, work and are removed without a trace"

    local top=${TGZ%.tar.gz}
    diff <(for deb in "${debs[@]}"; do expected_deb_files "$deb"; done | sed "s|^usr/|$top/|" | sort) \
        <(tar -tzf "build/packages/$TGZ" | grep -v '/$' | sort) >&2 ||
        die "package-check: $TGZ does not hold what the three .debs hold"
    echo "package-check: $TGZ holds the files of the three .debs"

    top=${ZIP%.zip}
    unzip -q "build/packages/$ZIP" -d "$scratch/zip"
    diff <(printf '%s\n' "$top/LICENSE" "$top/README.md" "$top/lhx.dll" "$top/lhx.exe" "$top/lhx.h" "$top/liblhx.dll.a") \
        <(cd "$scratch/zip" && find . -type f | sed 's|^\./||' | sort) >&2 ||
        die "package-check: $ZIP does not hold just lhx.exe, lhx.dll, liblhx.dll.a, lhx.h, the README and the licence"
    local exe=$scratch/zip/$top/lhx.exe dll=$scratch/zip/$top/lhx.dll versions
    versions=$(exe_versions "$exe" | sort -u)
    [[ $versions == "$VERSION" ]] || die "package-check: the exe's version resource says: $versions"
    versions=$(exe_versions "$dll" | sort -u)
    [[ $versions == "$VERSION" ]] || die "package-check: the DLL's version resource says: $versions"
    echo "package-check: the version resources of lhx.exe and lhx.dll say $VERSION"
    dll_exports "$dll" >"$scratch/dll-exports.txt"
    cmake -D "names=$scratch/dll-exports.txt" -D library=lhx.dll -D header="$scratch/zip/$top/lhx.h" \
        -P packaging/exported-symbols.cmake || die "package-check: lhx.dll exports other names than lhx.h declares"
    mkdir "$scratch/wine"
    cp sample/sample.lzh "$scratch/wine/"
    start_wine
    # Every DLL that lhx.dll imports is one that Windows itself has.
    local system32=$WINEPREFIX/drive_c/windows/system32 imports
    imports=$(x86_64-w64-mingw32-objdump -p "$dll" | awk '/DLL Name:/ { print $3 }')
    for name in $imports; do
        [[ -n $(find "$system32" -maxdepth 1 -iname "$name") ]] || die "package-check: lhx.dll needs $name, not a system DLL"
    done
    echo "package-check: lhx.dll imports only system DLLs: ${imports//$'\n'/ }"
    local status=0
    (cd "$scratch/wine" && "$WINE" "$exe" sample.lzh </dev/null >printed-crlf.txt) || status=$?
    ((status == 0)) || die "package-check: lhx.exe from the zip failed under wine (status $status)"
    # The console's text mode ends Windows lines with CR LF.
    sed 's/\r$//' "$scratch/wine/printed-crlf.txt" >"$scratch/wine/printed.txt"
    check_sample_extraction "lhx.exe under wine" "$scratch/wine" "$scratch/wine/printed.txt"
    echo "package-check: lhx.exe from $ZIP extracts the sample exactly under wine"
    # The example linked with the zip's import library, beside the zip's lhx.dll alone.
    mkdir "$scratch/wine-example"
    x86_64-w64-mingw32-gcc-posix "${EXAMPLE_CFLAGS[@]}" -I "$scratch/zip/$top" examples/lhx_extract.c \
        -L "$scratch/zip/$top" -llhx -o "$scratch/wine-example/lhx_extract.exe" ||
        die "package-check: the example did not build against the zip's lhx.h and liblhx.dll.a"
    cp "$dll" "$scratch/wine-example/"
    check_example "package-check: lhx_extract.exe with the zip's lhx.dll under wine" "$scratch/wine-example/run" \
        "$WINE" "$scratch/wine-example/lhx_extract.exe"
    "$WINESERVER" -k 2>/dev/null || true
    echo "package-check: ${debs[*]}, $TGZ, $ZIP, the manual pages, the exe and the DLL all say version $VERSION"
}

(($# > 0)) || usage
command=$1
shift
case $command in
sample | test | threads | sanitize | tsan | windows | fuzz | bench | memory | deep | package | python) "cmd_$command" "$@" ;;
package-check) cmd_package_check "$@" ;;
install-check) cmd_install_check "$@" ;;
fuzz-soak) cmd_fuzz_soak "$@" ;;
*) usage ;;
esac
