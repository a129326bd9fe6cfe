#!/usr/bin/env bash
# ./dev.sh install-check: a plain configure, build and install into a scratch
# prefix, as a user would without presets and without GoogleTest; then the
# examples built against that prefix through CMake (shared and static) and
# pkg-config, and run: lhx_extract on the sample, lhx_archive on the sample's
# extracted files, which the installed lhx extracts again byte for byte.
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

need_packages cmake make g++ gcc pkg-config nlohmann-json3-dev
package_names
scratch=$ROOT/build/install-check
prefix=$ROOT/build/install-check/prefix
log=build/log/install-check.log
rm -rf "$scratch"
mkdir -p "$scratch" build/log
say "plain cmake, build and install into $prefix (log: $log)"
if ! { cmake -S . -B "$scratch/build" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON &&
    cmake --build "$scratch/build" -j "$(jobs_for "$BUILD_JOB_MB")" && cmake --install "$scratch/build"; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    die "install-check: the plain build and install failed"
fi
so=liblhx.so.$VERSION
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
# lhx_archive: the folder archived, and the archive extracted by the installed lhx to the same files.
check_archive_example() {
    local what=$1 dir=$2
    shift 2
    rm -rf "$dir"
    mkdir -p "$dir/out"
    "$@" "$dir/again.lzh" "$scratch/program" >/dev/null || die "$what: failed on $scratch/program"
    "$prefix/bin/lhx" -o "$dir/out" --no-progress "$dir/again.lzh" >/dev/null || die "$what: its archive did not extract"
    diff -r "$scratch/program" "$dir/out" >&2 || die "$what: its archive did not give the folder back"
    echo "$what: the folder archived and extracted again, byte for byte"
}

build_example_cmake "$scratch/cmake-shared" "$prefix"
check_loads "$scratch/cmake-shared/lhx_extract" "$prefix/lib"
check_loads "$scratch/cmake-shared/lhx_archive" "$prefix/lib"
check_archive_example "install-check: lhx_archive through find_package(lhx), lhx::lhx" "$scratch/archive-cmake-shared" \
    "$scratch/cmake-shared/lhx_archive"
check_example "install-check: lhx_extract through find_package(lhx), lhx::lhx" "$scratch/run-cmake-shared" "$scratch/cmake-shared/lhx_extract"
build_example_cmake "$scratch/cmake-static" "$prefix" static
check_loads "$scratch/cmake-static/lhx_extract" ""
check_loads "$scratch/cmake-static/lhx_archive" ""
check_archive_example "install-check: lhx_archive through find_package(lhx), lhx::lhx_static" \
    "$scratch/archive-cmake-static" "$scratch/cmake-static/lhx_archive"
check_example "install-check: lhx_extract through find_package(lhx), lhx::lhx_static" "$scratch/run-cmake-static" "$scratch/cmake-static/lhx_extract"
PKG_CONFIG_PATH=$prefix/lib/pkgconfig build_example_pkg_config "$scratch/pkg-config"
# liblhx.a with what pkg-config --static adds (Libs.private): a C link needs nothing more.
static_libs=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --static --libs lhx | sed 's/-llhx\b/-l:liblhx.a/')
mkdir -p "$scratch/pkg-config-static"
# shellcheck disable=SC2086 # the flags are words
gcc "${EXAMPLE_CFLAGS[@]}" -I"$prefix/include" examples/lhx_extract.c $static_libs -o "$scratch/pkg-config-static/lhx_extract" ||
    die "install-check: the example did not link liblhx.a with pkg-config --static --libs lhx: $static_libs"
check_loads "$scratch/pkg-config-static/lhx_extract" ""
check_example "install-check: lhx_extract through pkg-config --static, liblhx.a" "$scratch/run-pkg-config-static" \
    "$scratch/pkg-config-static/lhx_extract"
LD_LIBRARY_PATH=$prefix/lib check_loads "$scratch/pkg-config/lhx_extract" "$prefix/lib"
check_example "install-check: lhx_extract through pkg-config" "$scratch/run-pkg-config" \
    env LD_LIBRARY_PATH="$prefix/lib" "$scratch/pkg-config/lhx_extract"
