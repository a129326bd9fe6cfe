#!/usr/bin/env bash
# ./dev.sh fuzz [SECONDS]: builds the libFuzzer targets and fuzzes each for
# SECONDS (default 60), all at once, from its corpus in fuzz/corpus.
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The libFuzzer targets: the archive format in memory, the whole program
# (files and all) in a scratch directory, the C API driven by random calls, and
# the writer's archives read back.
FUZZ_TARGETS=(fuzz_extract fuzz_program fuzz_api fuzz_threads fuzz_side_by_side fuzz_write)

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
    # Memory: ASan keeps freed blocks in a quarantine, 256 MB by default, to
    # catch uses after free. Every member decoder allocates and zeroes its
    # dictionary (1 MB for the widest windows), and fuzz_threads starts one per
    # tiny share, so the default quarantine alone filled most of a 512 MB limit
    # while the corpus loaded (605 MB for fuzz_threads once a 6-minute run had
    # grown its corpus). With 64 MB of quarantine, loading the checked-in
    # corpora peaks at 110 to 215 MB, and that grown one at 350 MB; 1024 MB
    # leaves room for what the fuzzer adds (447 MB at most in 6 minutes of all
    # five targets). No input of 64 KiB needs a single block of more than a
    # few MB (the largest is 2.5 MB), so a decoder asking for 64 MB is a
    # finding. ASAN_OPTIONS given in the environment come after ours and win.
    ASAN_OPTIONS=quarantine_size_mb=64${ASAN_OPTIONS:+:$ASAN_OPTIONS} \
        "$dir/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=64 -max_len=65536 \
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

# Every target at once, one process each, so that fuzzing takes SECONDS in
# all (on two cores they share them).
seconds=${1:-60}
status=0
pids=()
[[ $seconds =~ ^[0-9]+$ ]] || die "fuzz: not a number of seconds: $seconds"
need_packages cmake make clang libclang-rt-14-dev nlohmann-json3-dev
build fuzz
for target in "${FUZZ_TARGETS[@]}"; do
    (fuzz_target "$target" "$seconds") &
    pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit "$status"
