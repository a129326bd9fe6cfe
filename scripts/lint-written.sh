#!/usr/bin/env bash
# ./dev.sh lint-written: runs the tests that write archives (the writer's unit
# tests, the end-to-end tests of -c, -r, -u and -d, the C API's writer and its reading of what -c wrote)
# with LHX_WRITER_OUT set, so that each archive they write is kept in
# build/written, then checks every one of them with ../shared/tools/lzh-lint.py,
# which knows the rules other readers need beyond what lhx's reader takes.
# Fails when the lint is not beside the checkout or finds a fault.
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

lint=$ROOT/../shared/tools/lzh-lint.py
[[ -f $lint ]] || die "no $lint beside the checkout"
need_packages "${BUILD_PACKAGES[@]}" python3
build release

out=$ROOT/build/written
rm -rf "$out"
mkdir -p "$out"
tests=$ROOT/build/release/tests
say "writing the archives of the tests into $out"
LHX_WRITER_OUT=$out "$tests/unit_tests" --gtest_filter='ArchiveWriter*' --gtest_brief=1 >/dev/null
LHX_WRITER_OUT=$out "$tests/e2e_tests" --gtest_filter='Create*:*/Create*:Update*:*/Update*' --gtest_brief=1 >/dev/null
LHX_WRITER_OUT=$out "$tests/api_tests" --gtest_filter='CreatedArchive*:ApiWriter*:ApiAppend*' --gtest_brief=1 >/dev/null
shopt -s nullglob
archives=("$out"/*.lzh)
((${#archives[@]} > 0)) || die "the tests wrote no archive into $out"
say "checking ${#archives[@]} archives with $lint"
python3 "$lint" --quiet "${archives[@]}"
