#!/usr/bin/env bash
# ./dev.sh test: builds the release preset and runs every test, one per core.
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

need_packages "${BUILD_PACKAGES[@]}"
build release
ctest --preset release -j "$(jobs_for 500)"
