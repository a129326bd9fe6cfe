#!/usr/bin/env bash
# ./dev.sh package-check (as root): installs the .debs of ./dev.sh package and
# tries them (the program, and the example built against liblhx-dev through
# CMake and pkg-config), removes them without a trace, then tries the .zip
# under wine, and checks that every artifact carries the version of
# CMakeLists.txt (root).
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Reads the version resource of an exe or a DLL: the numbers of its fixed part (major.minor.patch)
# and the FileVersion and ProductVersion strings.
exe_versions() {
    local exe=$1 offset
    # The fixed part starts with the signature 0xFEEF04BD; 8 bytes on, the file
    # version is two little-endian dwords, major << 16 | minor and patch << 16.
    offset=$(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$exe" | head -n 1 | cut -d: -f1)
    [[ -n $offset ]] || die "$exe has no version resource"
    od -An -tu2 -j $((offset + 8)) -N 8 "$exe" | awk '{ printf "%s.%s.%s\n", $2, $1, $4 }'
    strings -el "$exe" | awk '/^(FileVersion|ProductVersion)$/ { getline; print }'
}

# The files and links of a .deb, without the leading ./, sorted.
deb_files() { dpkg-deb -c "$1" | awk '$6 !~ /\/$/ { sub(/^\.\//, "", $6); print $6 }' | sort; }

# What each .deb must hold, and nothing else: the program, the shared object
# with its SONAME link, and the development files.
expected_deb_files() {
    local lib=usr/$LIBDIR
    {
    case $1 in
    "$DEB") printf '%s\n' usr/bin/lhx usr/share/doc/lhx/LICENSE usr/share/doc/lhx/README.md usr/share/man/man1/lhx.1.gz ;;
    "$LIB_DEB") printf '%s\n' "$lib/$SONAME" "$lib/liblhx.so.$VERSION" ;;
    "$DEV_DEB") printf '%s\n' "$lib/cmake/lhx/lhxConfig.cmake" "$lib/cmake/lhx/lhxConfigVersion.cmake" \
        "$lib/cmake/lhx/lhxTargets-release.cmake" "$lib/cmake/lhx/lhxTargets.cmake" "$lib/liblhx.a" \
        "$lib/liblhx.so" "$lib/pkgconfig/lhx.pc" usr/include/lhx.h usr/share/man/man3/lhx.3.gz ;;
    esac
    # Every package's doc directory holds the copyright and the changelog.
    printf 'usr/share/doc/%s/%s\n' "${1%%_*}" copyright "${1%%_*}" changelog.gz
    } | sort
}

# The names lhx.dll exports, one a line, from its export table.
dll_exports() {
    x86_64-w64-mingw32-objdump -p "$1" |
        awk '/^\[Ordinal\/Name Pointer\] Table/ { table = 1; next } NF == 0 { table = 0 } table { print $NF }'
}

# Removes the three packages, as the check's end or its failure does.
remove_debs() { dpkg -r liblhx-dev "$LIB_PACKAGE" lhx >>build/log/dpkg.log 2>&1; }

((EUID == 0)) || die "package-check installs and removes the .debs: run it as root"
need_packages lintian man-db wine64 unzip binutils binutils-mingw-w64-x86-64 gcc-mingw-w64-x86-64-posix cmake make gcc pkg-config
package_names
LIB_PACKAGE=liblhx${VERSION%%.*}
debs=("$DEB" "$LIB_DEB" "$DEV_DEB")
packages=(lhx "$LIB_PACKAGE" liblhx-dev)
for name in "${debs[@]}" "$TGZ" "$ZIP"; do
    [[ -f build/packages/$name ]] || die "package-check: no build/packages/$name: run ./dev.sh package first"
done
[[ $(find build/packages -mindepth 1 -maxdepth 1 | wc -l) == 5 ]] || die "package-check: build/packages holds other files: $(ls build/packages)"
scratch=$ROOT/build/package-check
rm -rf "$scratch"
mkdir -p "$scratch" build/log
: >build/log/dpkg.log

for deb in "${debs[@]}"; do
    [[ $(dpkg-deb -f "build/packages/$deb" Version) == "$VERSION" ]] ||
        die "package-check: $deb: control file says version $(dpkg-deb -f "build/packages/$deb" Version)"
    diff <(expected_deb_files "$deb") <(deb_files "build/packages/$deb") >&2 ||
        die "package-check: $deb does not hold what it should"
    say "$deb depends on: $(dpkg-deb -f "build/packages/$deb" Depends)"
    # Files of the same names from elsewhere are not replaced.
    while read -r file; do
        if [[ -e /$file || -L /$file ]] && ! dpkg-query -S "/$file" 2>/dev/null | grep -qE "^(lhx|$LIB_PACKAGE|liblhx-dev):"; then
            die "package-check: /$file exists and is not from the lhx packages; not replacing it"
        fi
    done < <(deb_files "build/packages/$deb")
done
# A packager's checks: lintian finds no error; its warnings are printed.
lintian --fail-on error "${debs[@]/#/build/packages/}" >build/log/lintian.log 2>&1 ||
    { cat build/log/lintian.log >&2; die "package-check: lintian reports errors on the .debs"; }
grep -E '^[WE]: ' build/log/lintian.log >&2 || true
say "lintian: no errors on the three .debs"
dpkg-deb -f "build/packages/$DEV_DEB" Depends | grep -qE "(^|, )$LIB_PACKAGE \(= $VERSION\)(,|$)" ||
    die "package-check: $DEV_DEB does not depend on $LIB_PACKAGE (= $VERSION)"
[[ $(dpkg-deb -I "build/packages/$LIB_DEB" shlibs) == "liblhx ${VERSION%%.*} $LIB_PACKAGE (>= $VERSION)" ]] ||
    die "package-check: $LIB_DEB's shlibs file says: $(dpkg-deb -I "build/packages/$LIB_DEB" shlibs)"
echo "package-check: $DEB, $LIB_DEB and $DEV_DEB hold their files and nothing else; liblhx-dev depends on $LIB_PACKAGE (= $VERSION)"

say "installing ${debs[*]}"
trap 'remove_debs || true' EXIT
dpkg -i "${debs[@]/#/build/packages/}" >>build/log/dpkg.log 2>&1 || { cat build/log/dpkg.log >&2; die "dpkg -i failed"; }
page=$(man -w lhx) || die "package-check: man -w lhx finds no page"
zgrep -qx "\.Os lhx $VERSION" "$page" || die "package-check: $page does not carry version $VERSION"
MANWIDTH=80 man -P cat lhx 2>/dev/null | tail -n 1 | grep -q "lhx $VERSION" ||
    die "package-check: the formatted page's footer does not show lhx $VERSION"
page3=$(man -w 3 lhx) || die "package-check: man -w 3 lhx finds no page"
zgrep -qx "\.Os lhx $VERSION" "$page3" || die "package-check: $page3 does not carry version $VERSION"
mkdir "$scratch/deb"
cp sample/sample.lzh "$scratch/deb/"
(cd "$scratch/deb" && /usr/bin/lhx sample.lzh >printed.txt) || die "package-check: /usr/bin/lhx failed on the sample"
check_sample_extraction "installed /usr/bin/lhx" "$scratch/deb" "$scratch/deb/printed.txt"
echo "package-check: /usr/bin/lhx extracts the sample exactly; man finds lhx(1) and lhx(3), version $VERSION"

# The installed library: known to the dynamic linker, its exports those of
# the installed lhx.h, and the example built against it three ways.
ldconfig -p | grep -qE "^[[:space:]]*${SONAME//./\\.} " || die "package-check: ldconfig does not know $SONAME"
cmake -D nm=nm -D "library=/usr/$LIBDIR/$SONAME" -D header=/usr/include/lhx.h \
    -P packaging/exported-symbols.cmake || die "package-check: the installed $SONAME exports other names than lhx.h declares"
build_example_cmake "$scratch/cmake-shared" ""
check_loads "$scratch/cmake-shared/lhx_extract" "/usr/$LIBDIR"
check_example "package-check: lhx_extract through find_package(lhx), lhx::lhx" "$scratch/run-cmake-shared" "$scratch/cmake-shared/lhx_extract"
build_example_cmake "$scratch/cmake-static" "" static
check_loads "$scratch/cmake-static/lhx_extract" ""
check_example "package-check: lhx_extract through find_package(lhx), lhx::lhx_static" "$scratch/run-cmake-static" "$scratch/cmake-static/lhx_extract"
build_example_pkg_config "$scratch/pkg-config"
check_loads "$scratch/pkg-config/lhx_extract" "/usr/$LIBDIR"
check_example "package-check: lhx_extract through pkg-config" "$scratch/run-pkg-config" "$scratch/pkg-config/lhx_extract"

say "removing the packages"
remove_debs || { cat build/log/dpkg.log >&2; die "dpkg -r failed"; }
trap - EXIT
for name in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$name" 2>/dev/null | grep -q ' installed$' && die "package-check: $name still installed"
done
for deb in "${debs[@]}"; do
    while read -r file; do
        [[ ! -e /$file && ! -L /$file ]] || die "package-check: /$file is left after dpkg -r"
    done < <(deb_files "build/packages/$deb")
done
[[ ! -e /usr/share/doc/lhx && ! -e /usr/$LIBDIR/cmake/lhx ]] || die "package-check: directories are left after dpkg -r"
! ldconfig -p | grep -q 'liblhx\.so' || die "package-check: ldconfig still knows liblhx after dpkg -r"
echo "package-check: the three .debs install, work and are removed without a trace"

top=${TGZ%.tar.gz}
diff <(for deb in "${debs[@]}"; do expected_deb_files "$deb"; done | sed "s|^usr/|$top/|" | sort) \
    <(tar -tzf "build/packages/$TGZ" | grep -v '/$' | sort) >&2 ||
    die "package-check: $TGZ does not hold what the three .debs hold"
echo "package-check: $TGZ holds the files of the three .debs"

top=${ZIP%.zip}
unzip -q "build/packages/$ZIP" -d "$scratch/zip"
diff <(printf '%s\n' "$top/LICENSE" "$top/README.md" "$top/lhx.dll" "$top/lhx.exe" "$top/lhx.h" "$top/lhx.txt" \
    "$top/liblhx.dll.a") <(cd "$scratch/zip" && find . -type f | sed 's|^\./||' | sort) >&2 ||
    die "package-check: $ZIP does not hold just lhx.exe, lhx.dll, liblhx.dll.a, lhx.h, lhx.txt, the README and the licence"
# lhx.txt is the manual page of this version, as text to read on Windows: no
# overstrikes, every line ended by CRLF.
manual=$scratch/zip/$top/lhx.txt
if ! grep -q "^LHX(1) " "$manual" || ! grep -q "lhx $VERSION" "$manual"; then
    die "package-check: $top/lhx.txt is not the manual page lhx(1) of $VERSION"
fi
if grep -q $'\b' "$manual" || [[ $(grep -c $'\r$' "$manual") != $(wc -l <"$manual") ]]; then
    die "package-check: $top/lhx.txt has overstrikes or lines not ended by CRLF"
fi
echo "package-check: $top/lhx.txt is the manual page lhx(1) of $VERSION as text, CRLF"
exe=$scratch/zip/$top/lhx.exe
dll=$scratch/zip/$top/lhx.dll
versions=$(exe_versions "$exe" | sort -u)
[[ $versions == "$VERSION" ]] || die "package-check: the exe's version resource says: $versions"
versions=$(exe_versions "$dll" | sort -u)
[[ $versions == "$VERSION" ]] || die "package-check: the DLL's version resource says: $versions"
echo "package-check: the version resources of lhx.exe and lhx.dll say $VERSION"
dll_exports "$dll" >"$scratch/dll-exports.txt"
cmake -D "names=$scratch/dll-exports.txt" -D library=lhx.dll -D header="$scratch/zip/$top/lhx.h" \
    -P packaging/exported-symbols.cmake || die "package-check: lhx.dll exports other names than lhx.h declares"
mkdir "$scratch/wine"
cp sample/sample.lzh "$scratch/wine/"
start_wine
# Every DLL that lhx.dll imports is one that Windows itself has.
system32=$WINEPREFIX/drive_c/windows/system32
imports=$(x86_64-w64-mingw32-objdump -p "$dll" | awk '/DLL Name:/ { print $3 }')
for name in $imports; do
    [[ -n $(find "$system32" -maxdepth 1 -iname "$name") ]] || die "package-check: lhx.dll needs $name, not a system DLL"
done
echo "package-check: lhx.dll imports only system DLLs: ${imports//$'\n'/ }"
status=0
(cd "$scratch/wine" && "$WINE" "$exe" sample.lzh </dev/null >printed-crlf.txt) || status=$?
((status == 0)) || die "package-check: lhx.exe from the zip failed under wine (status $status)"
# The console's text mode ends Windows lines with CR LF.
sed 's/\r$//' "$scratch/wine/printed-crlf.txt" >"$scratch/wine/printed.txt"
check_sample_extraction "lhx.exe under wine" "$scratch/wine" "$scratch/wine/printed.txt"
echo "package-check: lhx.exe from $ZIP extracts the sample exactly under wine"
# The example linked with the zip's import library, beside the zip's lhx.dll alone.
mkdir "$scratch/wine-example"
x86_64-w64-mingw32-gcc-posix "${EXAMPLE_CFLAGS[@]}" -I "$scratch/zip/$top" examples/lhx_extract.c \
    -L "$scratch/zip/$top" -llhx -o "$scratch/wine-example/lhx_extract.exe" ||
    die "package-check: the example did not build against the zip's lhx.h and liblhx.dll.a"
cp "$dll" "$scratch/wine-example/"
check_example "package-check: lhx_extract.exe with the zip's lhx.dll under wine" "$scratch/wine-example/run" \
    "$WINE" "$scratch/wine-example/lhx_extract.exe"
"$WINESERVER" -k 2>/dev/null || true
echo "package-check: ${debs[*]}, $TGZ, $ZIP, the manual pages, the exe and the DLL all say version $VERSION"
