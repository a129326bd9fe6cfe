#!/usr/bin/env bash
# ./dev.sh python: installs the Python module (python/) into build/python-venv,
# builds its sdist and wheel into build/python-dist and runs its tests against
# the installed module. pip installs the source tree into a venv of Debian's
# python3 (its packages visible, no downloads), python3 -m build makes the
# sdist and from it the wheel, which is how the library's sources travel
# outside the repository, and pytest runs the tests from outside the source
# tree so that the installed module is the one imported.
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Debian's Python with what builds, packages and tests the module lhx.
PYTHON_PACKAGES=(g++ python3-dev python3-venv python3-pip python3-setuptools python3-wheel python3-build
    pybind11-dev python3-pybind11 python3-pytest)

need_packages "${PYTHON_PACKAGES[@]}"
python=/usr/bin/python3
venv=$ROOT/build/python-venv
dist=$ROOT/build/python-dist
log=build/log/python.log
mkdir -p build/log
# The extension's sources compile side by side, a compiler per core while the
# memory lasts (python/setup.py reads LHX_BUILD_JOBS).
LHX_BUILD_JOBS=${LHX_BUILD_JOBS:-$(jobs_for "$BUILD_JOB_MB")}
export LHX_BUILD_JOBS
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
cd build
"$venv/bin/python" -c 'import lhx, sys; print("dev.sh: testing", lhx.__file__, file=sys.stderr)'
"$venv/bin/python" -m pytest -q -p no:cacheprovider "$ROOT/python/tests"
