# What every script of scripts/ shares, sourced by each: the project root as
# the working directory, logging, the Debian packages a command needs, the
# build of a preset on every core, timing, wine, the project's version and
# the checks of the sample's extraction that install-check and package-check
# both make. Not run on its own.
# shellcheck shell=bash disable=SC2034 # its variables are read by the scripts that source it

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT" || exit 1

BUILD_PACKAGES=(cmake make g++ libgtest-dev nlohmann-json3-dev)
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

# The archive writer of bench/make_bench_archive.cpp, built with the release preset.
ARCHIVE_TOOL=$ROOT/build/release/bench/make_bench_archive

# ---- logging ---------------------------------------------------------------

say() { echo "dev.sh: $*" >&2; }
die() {
    say "$*"
    exit 1
}

# ---- packages --------------------------------------------------------------

# Installs the missing Debian packages when run as root, otherwise names them.
need_packages() {
    if ! command -v dpkg-query >/dev/null; then
        say "not a Debian system: make sure these are installed: $*"
        return 0
    fi
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q ' installed$' || missing+=("$package")
    done
    ((${#missing[@]} == 0)) && return 0
    if ((EUID != 0)); then
        die "missing Debian packages: ${missing[*]}
    install them with: sudo apt-get install --no-install-recommends ${missing[*]}"
    fi
    mkdir -p build/log
    local log=build/log/apt.log
    say "installing ${missing[*]} (log: $log)"
    # A failed update leaves the package lists at hand, which may well hold the
    # missing packages: only a failed install stops.
    DEBIAN_FRONTEND=noninteractive apt-get update >"$log" 2>&1 </dev/null ||
        say "apt-get update failed (log: $log); installing from the package lists at hand"
    if ! DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" \
        >>"$log" 2>&1 </dev/null; then
        tail -n 30 "$log" >&2
        die "apt-get install failed"
    fi
}

# ---- parallel jobs and builds ----------------------------------------------

# How many jobs to run at once: one per core, but no more than the available
# memory holds at MB megabytes a job (the sanitizers' builds and tests take
# far more than the plain ones). At least one.
jobs_for() {
    local per_job_mb=$1 cores available_mb jobs
    cores=$(nproc)
    available_mb=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo 2>/dev/null || true)
    jobs=$cores
    if [[ -n $available_mb ]] && ((available_mb / per_job_mb < jobs)); then jobs=$((available_mb / per_job_mb)); fi
    echo $((jobs < 1 ? 1 : jobs))
}

# A compiler of the project's largest sources takes up to about 1 GB (more
# under the sanitizers).
BUILD_JOB_MB=1500

# Configures and builds a preset on every core, with any further arguments for
# the configure step, keeping the compiler's output in a log that is shown only
# when the build fails.
build() {
    local preset=$1 log=build/log/$1.log
    shift
    mkdir -p build/log
    say "building the $preset preset (log: $log)"
    if ! { cmake --preset "$preset" "$@" && cmake --build --preset "$preset" -j "$(jobs_for "$BUILD_JOB_MB")"; } >"$log" 2>&1; then
        tail -n 60 "$log" >&2
        die "the $preset build failed"
    fi
}

# ---- measuring -------------------------------------------------------------

# Runs a command under /usr/bin/time; sets SECONDS_TAKEN and PEAK_RSS_KB.
measure() {
    local stats status=0
    stats=$(mktemp)
    /usr/bin/time -f '%e %M' -o "$stats" "$@" || status=$?
    if ((status != 0)); then
        cat "$stats" >&2
        rm -f "$stats"
        return "$status"
    fi
    read -r SECONDS_TAKEN PEAK_RSS_KB < <(tail -n 1 "$stats")
    rm -f "$stats"
}

mb() { awk -v kb="$1" 'BEGIN { printf "%.1f MB", kb / 1024 }'; }

# The file a printed member path (backslashes) is written to below testout.
output_file() { printf 'testout/%s' "${1//\\//}"; }

# ---- wine ------------------------------------------------------------------

# Sets up wine's private prefix and starts it; stop it with "$WINESERVER" -k.
start_wine() {
    export WINEPREFIX="$ROOT/build/windows/wineprefix" WINEDEBUG=-all
    # No Mono or Gecko: the prefix must come up without downloads or dialogs.
    export WINEDLLOVERRIDES='mscoree,mshtml='
    mkdir -p build/log "$WINEPREFIX"
    say "starting wine (prefix: $WINEPREFIX; the first start takes a few seconds)"
    # A server that stays up spares every later program a start of about a second;
    # it goes down with this script, whatever way the script ends. One that is
    # running already (it refuses a second) only makes the tests slower.
    "$WINESERVER" -p 2>/dev/null || true
    trap '"$WINESERVER" -k 2>/dev/null || true' EXIT
    "$WINE" wineboot --init >build/log/wineboot.log 2>&1 </dev/null ||
        die "wine did not start (log: build/log/wineboot.log)"
}

# ---- the version and the packages' names -----------------------------------

# The version, written once in project() of CMakeLists.txt.
project_version() { sed -n 's/^project(lhx VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt; }

# The artifact names that the version and this machine give, and the library
# directory of the .debs (/usr/lib/<triplet>).
package_names() {
    local version arch
    version=$(project_version)
    [[ -n $version ]] || die "no version in the project() line of CMakeLists.txt"
    arch=$(dpkg --print-architecture)
    DEB=lhx_${version}_$arch.deb
    LIB_DEB=liblhx${version%%.*}_${version}_$arch.deb
    DEV_DEB=liblhx-dev_${version}_$arch.deb
    TGZ=lhx-$version-linux-$(uname -m).tar.gz
    ZIP=lhx-$version-win64.zip
    VERSION=$version
    SONAME=liblhx.so.${version%%.*}
    LIBDIR=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
}

# ---- the sample, extracted by an installed program or the example ----------

# The sample's printed lines, in order, and their members' methods; their sizes
# and SHA-256 are those of the same paths in tests/data/MANIFEST.tsv, since the
# sample's members are cut from those fixtures.
SAMPLE_PATHS=('one.txt' 'deep\a\b\c\leaf.txt' 'data\runs.dat' 'sizes\8192.txt')
SAMPLE_METHODS=(-lh0- -lh5- -lh6- -lh7-)

# Prints the size and SHA-256 of a sample member's path.
sample_member() { P=$1 awk -F'\t' '$2 == ENVIRON["P"] { print $3, $4; exit }' tests/data/MANIFEST.tsv; }

# Checks that DIR holds exactly the sample's files below testout and that
# PRINTED (line ends already normalised) lists exactly the sample's paths.
check_sample_extraction() {
    local what=$1 dir=$2 printed=$3 path size hash file
    diff <(printf '%s\n' "${SAMPLE_PATHS[@]}") "$printed" >&2 || die "$what: printed lines differ from the sample's"
    for path in "${SAMPLE_PATHS[@]}"; do
        read -r size hash < <(sample_member "$path")
        file=$dir/$(output_file "$path")
        [[ -f $file && $(stat -c %s "$file") == "$size" ]] || die "$what: $path: missing or wrong size"
        [[ $(sha256sum <"$file" | cut -d' ' -f1) == "$hash" ]] || die "$what: $path: wrong SHA-256"
    done
    [[ $(find "$dir/testout" -type f | wc -l) == "${#SAMPLE_PATHS[@]}" ]] || die "$what: extra files below testout"
}

# Runs the example lhx_extract (the command given, an absolute path, maybe
# under wine) on the sample in a new directory DIR, extracting into DIR/out,
# and checks its lines (size, method, path) and the files, each under the last
# component of its path, with nothing written beside them.
check_example() {
    local what=$1 dir=$2 i path size hash file expected=()
    shift 2
    rm -rf "$dir"
    mkdir -p "$dir/out"
    cp sample/sample.lzh "$dir/"
    (cd "$dir" && "$@" sample.lzh out </dev/null >printed-raw.txt) || die "$what: failed on the sample"
    # Under wine the lines end with CR LF.
    sed 's/\r$//' "$dir/printed-raw.txt" >"$dir/printed.txt"
    for i in "${!SAMPLE_PATHS[@]}"; do
        path=${SAMPLE_PATHS[$i]}
        read -r size hash < <(sample_member "$path")
        # The library gives paths with '/' where the program prints '\'.
        expected+=("$(printf '%10s  %s  %s' "$size" "${SAMPLE_METHODS[$i]}" "${path//\\//}")")
        file=$dir/out/${path##*\\}
        [[ -f $file && $(stat -c %s "$file") == "$size" ]] || die "$what: $path: missing or wrong size in out/"
        [[ $(sha256sum <"$file" | cut -d' ' -f1) == "$hash" ]] || die "$what: $path: wrong SHA-256"
    done
    diff <(printf '%s\n' "${expected[@]}") "$dir/printed.txt" >&2 || die "$what: its lines differ from the sample's"
    [[ $(find "$dir" -mindepth 1 | wc -l) == $((4 + ${#SAMPLE_PATHS[@]})) ]] ||
        die "$what: wrote more than the sample's files: $(cd "$dir" && find . -mindepth 1)"
    echo "$what: lists the sample and extracts it exactly"
}

# The example's warnings are errors, as the project's.
EXAMPLE_CFLAGS=(-Wall -Wextra -Wpedantic -Werror)

# Builds examples/ in DIR through CMake's find_package(lhx), with PREFIX as
# CMAKE_PREFIX_PATH (empty: the system's), linking lhx::lhx or, with "static",
# lhx::lhx_static.
build_example_cmake() {
    local dir=$1 prefix=$2 static=OFF log=$1.log
    [[ ${3:-} == static ]] && static=ON
    rm -rf "$dir"
    if ! { CFLAGS="${EXAMPLE_CFLAGS[*]}" cmake -S examples -B "$dir" -DCMAKE_PREFIX_PATH="$prefix" \
        -DLHX_EXAMPLE_STATIC=$static && cmake --build "$dir"; } >"$log" 2>&1; then
        tail -n 30 "$log" >&2
        die "the example did not build through find_package(lhx) (log: $log)"
    fi
}

# Builds examples/lhx_extract.c into DIR/lhx_extract with the compiler flags
# and libraries that pkg-config gives for lhx (PKG_CONFIG_PATH as set).
build_example_pkg_config() {
    local dir=$1 flags version
    version=$(pkg-config --modversion lhx) || die "pkg-config finds no lhx"
    [[ $version == "$VERSION" ]] || die "pkg-config says lhx $version, not $VERSION"
    flags=$(pkg-config --cflags --libs lhx)
    rm -rf "$dir"
    mkdir -p "$dir"
    # shellcheck disable=SC2086 # the flags are words
    gcc "${EXAMPLE_CFLAGS[@]}" examples/lhx_extract.c $flags -o "$dir/lhx_extract" 2>&1 ||
        die "the example did not build with pkg-config --cflags --libs lhx: $flags"
}

# Checks which liblhx.so.N (SONAME) the program loads: the one in LIB_DIR (whatever
# links lead there, /lib to /usr/lib too), or none.
check_loads() {
    local program=$1 lib_dir=$2 name path
    read -r name path < <(ldd "$program" | awk '$1 ~ /^liblhx/ { print $1, $3 }') || true
    if [[ -z $lib_dir ]]; then
        [[ -z ${name:-} ]] || die "$program is linked statically but loads $name from $path"
    else
        [[ ${name:-} == "$SONAME" && $(readlink -f "$path") == $(readlink -f "$lib_dir/$SONAME") ]] ||
            die "$program loads '${name:-} ${path:-}', not $lib_dir/$SONAME"
    fi
}
