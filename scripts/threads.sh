#!/usr/bin/env bash
# ./dev.sh threads [N...]: builds the release preset and runs the end-to-end
# tests once more for each thread count given (default: 1, 2 and 4): every one
# must pass with members decoded in sequence or side by side. With
# LHX_TEST_CHUNKS=T,BYTES in the environment, large members are decoded in
# pieces of BYTES on T threads.
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

counts=("$@")
status=0
((${#counts[@]} > 0)) || counts=(1 2 4)
need_packages "${BUILD_PACKAGES[@]}"
build release
for threads in "${counts[@]}"; do
    [[ $threads =~ ^[0-9]+$ ]] || die "threads: not a number of threads: $threads"
    log=build/log/threads-$threads${LHX_TEST_CHUNKS:+-pieces}.log
    say "end-to-end tests with --threads=$threads${LHX_TEST_CHUNKS:+ and pieces $LHX_TEST_CHUNKS} (log: $log)"
    if ! LHX_TEST_THREADS=$threads ctest --preset release -j "$(jobs_for 500)" -L e2e --output-on-failure >"$log" 2>&1; then
        status=1
        # Each failure's own output, then ctest's list of the failed tests.
        grep -E -B 2 -A 12 '^[^ ]*:[0-9]+: Failure$' "$log" | head -n 120 >&2 || true
    fi
    sed -n '/tests passed, /,$p' "$log" >&2
done
exit "$status"
