#!/usr/bin/env bash
# ./dev.sh windows [N...]: builds the static lhx.exe and runs the end-to-end
# tests on it under wine, once with the default threads or once per
# --threads=N given (LHX_TEST_CHUNKS as for ./dev.sh threads).
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Prints what each failed test of a GoogleTest log wrote between its RUN and
# FAILED lines (capped), or the log's end when no test failed (a crash).
failed_test_output() {
    awk '/^\[ RUN      \]/ { block = ""; lines = 0 }
         { if (lines++ < 60) block = block $0 "\n" }
         /^\[  FAILED  \].*\([0-9]+ ms\)$/ { printf "%s", block; failed = 1 }
         END { exit failed ? 0 : 1 }' "$1" || tail -n 40 "$1"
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

# An archive lhx.exe writes reads back exactly through lhx.exe and the Linux
# build alike: the sample's members, extracted, archived again by lhx.exe at
# each method, then extracted by both and compared with the originals.
windows_writes() {
    local dir method
    dir=$(mktemp -d "$ROOT/build/windows/writes.XXXXXX")
    "$ROOT/build/release/lhx" -o "$dir/tree" sample/sample.lzh >/dev/null
    for method in lh0 lh5 lh6 lh7; do
        (cd "$dir" && "$WINE" "$ROOT/build/windows/lhx.exe" -c --method=$method -C tree $method.lzh . >/dev/null) ||
            die "windows: lhx.exe -c --method=$method failed"
        (cd "$dir" && "$ROOT/build/release/lhx" -o linux-$method $method.lzh >/dev/null) ||
            die "windows: the Linux build does not read what lhx.exe -c --method=$method wrote"
        (cd "$dir" && "$WINE" "$ROOT/build/windows/lhx.exe" -o windows-$method $method.lzh >/dev/null) ||
            die "windows: lhx.exe does not read what it wrote with --method=$method"
        diff -r "$dir/tree" "$dir/linux-$method" >&2 || die "windows: the Linux build read $method.lzh otherwise"
        diff -r "$dir/tree" "$dir/windows-$method" >&2 || die "windows: lhx.exe read $method.lzh otherwise"
    done
    rm -rf "$dir"
    say "windows: archives lhx.exe wrote read back exactly by lhx.exe and by the Linux build"
}

counts=("$@")
status=0
((${#counts[@]} > 0)) || counts=("")
need_packages "${BUILD_PACKAGES[@]}" g++-mingw-w64-x86-64-posix wine64 mandoc bsdextrautils
build release
build windows
start_wine
windows_writes || status=1
for threads in "${counts[@]}"; do
    [[ -z $threads ]] || say "windows: end-to-end tests with --threads=$threads${LHX_TEST_CHUNKS:+ and pieces $LHX_TEST_CHUNKS}"
    LHX_TEST_THREADS=$threads windows_e2e || status=1
done
"$WINESERVER" -k 2>/dev/null || true
exit "$status"
