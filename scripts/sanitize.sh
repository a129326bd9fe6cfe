#!/usr/bin/env bash
# ./dev.sh sanitize: builds the debug preset (ASan and UBSan) and runs every
# test in it, one per core while the memory lasts (the sanitizers take more).
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

need_packages "${BUILD_PACKAGES[@]}"
build debug
ctest --preset debug -j "$(jobs_for 1000)"
