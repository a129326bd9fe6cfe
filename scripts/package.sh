#!/usr/bin/env bash
# ./dev.sh package: builds the three .debs (lhx, liblhxN, liblhx-dev), the
# .tar.gz and the Windows .zip into build/packages, the manual pages linted.
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# mandoc -T lint -W style on both manual pages, in a manual tree of their own
# so that lhx(3)'s reference to lhx(1) resolves.
lint_pages() {
    local tree=build/release/packaging/man lint
    rm -rf "$tree"
    mkdir -p "$tree/man1" "$tree/man3"
    cp build/release/packaging/lhx.1 "$tree/man1/"
    cp build/release/packaging/lhx.3 "$tree/man3/"
    makewhatis "$tree"
    lint=$(MANPATH=$ROOT/$tree mandoc -T lint -W style "$tree/man1/lhx.1" "$tree/man3/lhx.3" 2>&1) ||
        { echo "$lint" >&2; die "mandoc -T lint failed on lhx.1 and lhx.3"; }
    [[ -z $lint ]] || { echo "$lint" >&2; die "mandoc -T lint reports on lhx.1 and lhx.3"; }
    say "mandoc -T lint: lhx.1 and lhx.3 are clean"
}

# Runs CPack on a built preset and moves its packages into build/packages.
cpack_preset() {
    local preset=$1 staging=build/cpack/$1 log=build/log/cpack-$1.log
    rm -rf "$staging"
    say "packaging the $preset build (log: $log)"
    if ! cpack --config "build/$preset/CPackConfig.cmake" -B "$staging" >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        die "cpack failed on the $preset build"
    fi
    find "$staging" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.tar.gz' -o -name '*.zip' \) \
        -exec mv -t build/packages {} +
}

need_packages "${BUILD_PACKAGES[@]}" dpkg-dev mandoc bsdextrautils gzip g++-mingw-w64-x86-64-posix
package_names
# The .debs install below /usr, the library in its multiarch directory.
build release -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="$LIBDIR" -DLHX_DEBIAN_LAYOUT=ON
build windows
lint_pages
rm -rf build/packages
mkdir -p build/packages
cpack_preset release
cpack_preset windows
for name in "$DEB" "$LIB_DEB" "$DEV_DEB" "$TGZ" "$ZIP"; do
    [[ -f build/packages/$name ]] || die "package: build/packages/$name was not made"
done
echo "package: build/packages:"
for name in build/packages/*; do
    printf '  %s\t%s bytes\n' "${name##*/}" "$(stat -c %s "$name")"
done
