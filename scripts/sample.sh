#!/usr/bin/env bash
# ./dev.sh sample: builds the release preset and extracts sample/sample.lzh
# into ./testout.
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

need_packages "${BUILD_PACKAGES[@]}"
build release
./build/release/lhx sample/sample.lzh
