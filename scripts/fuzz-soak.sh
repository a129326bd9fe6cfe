#!/usr/bin/env bash
# ./dev.sh fuzz-soak MINUTES: ./dev.sh fuzz for MINUTES minutes per target, for
# long runs. What they find beyond the checked-in corpus stays in
# build/fuzz/corpus; to refresh the corpus, merge it:
#   build/fuzz/TARGET -merge=1 NEW_DIR fuzz/corpus/TARGET build/fuzz/corpus/TARGET
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

minutes=${1:-}
[[ $minutes =~ ^[0-9]+$ && $minutes -gt 0 ]] || die "fuzz-soak: give the minutes per target"
exec "$ROOT/scripts/fuzz.sh" $((minutes * 60))
