#!/usr/bin/env bash
# Builds, tests, fuzzes and measures lhx. Run ./dev.sh without arguments for the
# list of commands. On Debian, run as root, it installs the packages a command
# needs; otherwise it names the missing ones.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$ROOT"

BUILD_PACKAGES=(cmake make g++ libgtest-dev)
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

say() { echo "dev.sh: $*" >&2; }
die() {
    say "$*"
    exit 1
}

usage() {
    cat >&2 <<'EOF'
usage: ./dev.sh COMMAND [ARGS]

  sample          build the release preset and extract sample/sample.lzh into ./testout
  test            build the release preset and run every test
  windows         build the static lhx.exe and run the end-to-end tests on it under wine
  fuzz [SECONDS]  build the libFuzzer target and fuzz for SECONDS (default 60)
  bench [DIR]     extract the benchmark archives of DIR (default ../shared/bench),
                  check every member's SHA-256, and compare with gzip -dc
  memory [MB]     extract a generated stored archive of two MB-sized members
                  (default 300) and report the peak memory
  deep            time a member whose directory name is 64 KiB long, 32,765
                  levels deep (bench runs it too)
EOF
    exit 2
}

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
    if ! {
        DEBIAN_FRONTEND=noninteractive apt-get update &&
            DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
    } >"$log" 2>&1 </dev/null; then
        tail -n 30 "$log" >&2
        die "apt-get failed"
    fi
}

# Configures and builds a preset, keeping the compiler's output in a log that is
# shown only when the build fails.
build() {
    local preset=$1 log=build/log/$1.log
    mkdir -p build/log
    say "building the $preset preset (log: $log)"
    if ! { cmake --preset "$preset" && cmake --build --preset "$preset" -j2; } >"$log" 2>&1; then
        tail -n 60 "$log" >&2
        die "the $preset build failed"
    fi
}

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

# Keeps the fastest time and the largest peak of repeated measurements.
BEST_SECONDS='' MAX_RSS_KB=0
keep_best() {
    if [[ -z $BEST_SECONDS ]] || awk -v a="$SECONDS_TAKEN" -v b="$BEST_SECONDS" 'BEGIN { exit !(a < b) }'; then
        BEST_SECONDS=$SECONDS_TAKEN
    fi
    ((PEAK_RSS_KB > MAX_RSS_KB)) && MAX_RSS_KB=$PEAK_RSS_KB
    return 0
}

mb() { awk -v kb="$1" 'BEGIN { printf "%.1f MB", kb / 1024 }'; }

# The file a printed member path (backslashes) is written to below testout.
output_file() { printf 'testout/%s' "${1//\\//}"; }

cmd_sample() {
    need_packages "${BUILD_PACKAGES[@]}"
    build release
    ./build/release/lhx sample/sample.lzh
}

cmd_test() {
    need_packages "${BUILD_PACKAGES[@]}"
    build release
    ctest --preset release
}

cmd_windows() {
    need_packages "${BUILD_PACKAGES[@]}" g++-mingw-w64-x86-64-posix wine64
    build release
    build windows
    export WINEPREFIX="$ROOT/build/windows/wineprefix" WINEDEBUG=-all
    # No Mono or Gecko: the prefix must come up without downloads or dialogs.
    export WINEDLLOVERRIDES='mscoree,mshtml='
    say "starting wine (prefix: $WINEPREFIX; the first start takes a few seconds)"
    "$WINE" wineboot --init >build/log/wineboot.log 2>&1 </dev/null ||
        die "wine did not start (log: build/log/wineboot.log)"
    local status=0
    LHX_PROGRAM="$WINE $ROOT/build/windows/lhx.exe" ./build/release/tests/e2e_tests </dev/null || status=$?
    "$WINESERVER" -k 2>/dev/null || true
    return "$status"
}

cmd_fuzz() {
    local seconds=${1:-60}
    [[ $seconds =~ ^[0-9]+$ ]] || die "fuzz: not a number of seconds: $seconds"
    need_packages cmake make clang libclang-rt-14-dev
    build fuzz
    local dir=build/fuzz
    rm -rf "$dir/seeds" "$dir/artifacts"
    mkdir -p "$dir/seeds" "$dir/corpus" "$dir/artifacts"
    cp tests/data/*.lzh sample/sample.lzh "$dir/seeds/"
    say "fuzzing for $seconds s (log: $dir/fuzz.log)"
    local status=0
    # Inputs are capped at 64 KiB: larger ones cost time and reach no new code,
    # and the seeds keep their first members when cut.
    "$dir/fuzz_extract" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=512 -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$dir/artifacts/" \
        "$dir/corpus" "$dir/seeds" >"$dir/fuzz.log" 2>&1 </dev/null || status=$?
    if ((status != 0)) || [[ -n $(ls -A "$dir/artifacts") ]] ||
        grep -qE 'ERROR: (Address|Leak|Undefined)Sanitizer|runtime error:' "$dir/fuzz.log"; then
        tail -n 60 "$dir/fuzz.log" >&2
        die "fuzz: failure found (exit status $status; artifacts in $dir/artifacts)"
    fi
    grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$dir/fuzz.log"
    echo "fuzz: no failure in $seconds s"
}

cmd_bench() {
    local bench=${1:-$ROOT/../shared/bench}
    if [[ ! -f $bench/MANIFEST.tsv ]]; then
        say "bench: no benchmark archives at $bench; skipped"
        return 0
    fi
    bench=$(cd "$bench" && pwd)
    need_packages "${BUILD_PACKAGES[@]}" time gzip
    build release
    local lhx=$ROOT/build/release/lhx work=$ROOT/build/bench runs=3
    rm -rf "$work"
    mkdir -p "$work"

    local archive archives=()
    mapfile -t archives < <(awk -F'\t' 'NR > 1 && !seen[$1]++ { print $1 }' "$bench/MANIFEST.tsv")
    declare -A gzipped=()  # content (its member hashes) -> gzip file of it
    for archive in "${archives[@]}"; do
        local paths=() sizes=() hashes=() path size hash
        while IFS=$'\t' read -r _ path size hash; do
            paths+=("$path") sizes+=("$size") hashes+=("$hash")
        done < <(awk -F'\t' -v a="$archive" 'NR > 1 && $1 == a' "$bench/MANIFEST.tsv")

        local dir=$work/${archive%.*} i
        mkdir -p "$dir"
        BEST_SECONDS='' MAX_RSS_KB=0
        for ((i = 0; i < runs; i++)); do
            rm -rf "$dir/testout"
            measure env -C "$dir" "$lhx" "$bench/$archive" >"$dir/printed.txt" || die "bench: lhx failed on $archive"
            keep_best
        done

        diff <(printf '%s\n' "${paths[@]}") "$dir/printed.txt" >&2 || die "bench: $archive: printed paths differ from the manifest"
        local total=0
        for i in "${!paths[@]}"; do
            local file=$dir/$(output_file "${paths[$i]}")
            [[ $(stat -c %s "$file") == "${sizes[$i]}" ]] || die "bench: $archive: ${paths[$i]}: wrong size"
            [[ $(sha256sum <"$file" | cut -d' ' -f1) == "${hashes[$i]}" ]] || die "bench: $archive: ${paths[$i]}: wrong SHA-256"
            total=$((total + sizes[i]))
        done
        echo "bench: $archive: ${#paths[@]} members, $total bytes, SHA-256 ok; best of $runs: $BEST_SECONDS s, peak RSS $(mb "$MAX_RSS_KB")"

        local key="${hashes[*]}"
        if [[ -z ${gzipped[$key]:-} ]]; then
            local gz=$work/${archive%.*}.gz
            (cd "$dir" && for path in "${paths[@]}"; do cat "$(output_file "$path")"; done) | gzip -c >"$gz"
            gzipped[$key]=$gz
            BEST_SECONDS='' MAX_RSS_KB=0
            for ((i = 0; i < runs; i++)); do
                measure gzip -dc "$gz" >/dev/null
                keep_best
            done
            echo "bench: gzip -dc of the same $total bytes ($(stat -c %s "$gz") bytes gzipped) to /dev/null: best of $runs: $BEST_SECONDS s, peak RSS $(mb "$MAX_RSS_KB")"
        fi
        rm -rf "$dir/testout"
    done
    rm -f "$work"/*.gz
    cmd_deep
}

# Times one hostile member: a directory name of 32,765 levels in one 64 KiB
# extended header. The walk over the levels must stay linear in the name's
# length; the program stops where the file system refuses the path (status 1).
cmd_deep() {
    need_packages "${BUILD_PACKAGES[@]}" time
    build release
    local work=$ROOT/build/deep levels=32765 runs=3
    rm -rf "$work"
    mkdir -p "$work"
    local ext=$((3 + 2 * levels)) skip
    skip=$((1 + ext))  # the body and the extended headers
    byte() { printf "\\x$(printf %02x "$1")"; }
    {
        # Level-1 header of the stored member "f": size, checksum, method, skip
        # size, original size, time, attribute, level, name, CRC-16, OS.
        printf '\x1a\x00-lh0-'
        byte $((skip & 255)); byte $((skip >> 8)); printf '\x00\x00\x01\x00\x00\x00'
        printf '\x00\x00\x21\x58\x20\x01\x01f\x00\x00M'
        # The directory name, 0xFF between the levels; the end of the chain,
        # the body and the end of the archive.
        byte $((ext & 255)); byte $((ext >> 8)); printf '\x02'
        printf 'd\xff%.0s' $(seq "$levels")
        printf '\x00\x00x\x00'
    } >"$work/deep.lzh"

    local i stats=$work/time.txt seconds user system rss best='' best_user='' best_system='' max_rss=0
    for ((i = 0; i < runs; i++)); do
        rm -rf "$work/testout"
        if /usr/bin/time -f '%e %U %S %M' -o "$stats" env -C "$work" "$ROOT/build/release/lhx" deep.lzh >/dev/null 2>"$work/err.txt"; then
            die "deep: lhx created every level; expected the file system to refuse the path"
        fi
        grep -q ': create directory: ' "$work/err.txt" || die "deep: unexpected failure: $(cat "$work/err.txt")"
        read -r seconds user system rss < <(tail -n 1 "$stats")
        if [[ -z $best ]] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then
            best=$seconds best_user=$user best_system=$system
        fi
        if ((rss > max_rss)); then max_rss=$rss; fi
    done
    echo "deep: $(stat -c %s "$work/deep.lzh") byte archive, one directory name of $levels levels; best of $runs:" \
        "$best s (user $best_user s, system $best_system s), peak RSS $(mb "$max_rss");" \
        "stopped at$(sed 's/.*: create directory:/ create directory:/' "$work/err.txt")"
    rm -rf "$work"
}

# Writes a level-0 header of a stored member: name, size, 2024-01-01 00:00.
stored_header() {
    local name=$1 size=$2
    local le32 fields
    le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
    fields="\\x$(printf %02x $((22 + ${#name})))\\x00-lh0-$(le32 "$size")$(le32 "$size")\\x00\\x00\\x21\\x58\\x20\\x00"
    fields+="\\x$(printf %02x ${#name})"
    printf '%b' "$fields"
    printf '%s' "$name"
    printf '\x00\x00'
}

cmd_memory() {
    local megabytes=${1:-300}
    [[ $megabytes =~ ^[0-9]+$ ]] && ((megabytes > 0 && megabytes < 4096)) || die "memory: size in MB must be 1 to 4095"
    need_packages "${BUILD_PACKAGES[@]}" time
    build release
    local work=$ROOT/build/memory size=$((megabytes * 1000000))
    rm -rf "$work"
    mkdir -p "$work"
    local archive=$work/stored.lzh
    local names=('big\text.txt' 'big\random.bin') hashes=()
    say "writing $archive: two stored members of $size bytes"
    : >"$archive"
    # Lines of counted text, then random bytes; both streamed into the archive
    # and hashed on the way.
    stored_header "${names[0]}" "$size" >>"$archive"
    hashes+=("$( (seq 1 999999999 || true) | head -c "$size" | tee -a "$archive" | sha256sum | cut -d' ' -f1)")
    stored_header "${names[1]}" "$size" >>"$archive"
    hashes+=("$(head -c "$size" /dev/urandom | tee -a "$archive" | sha256sum | cut -d' ' -f1)")
    printf '\x00' >>"$archive"

    measure env -C "$work" "$ROOT/build/release/lhx" "$archive" >"$work/printed.txt" || die "memory: lhx failed"
    diff <(printf '%s\n' "${names[@]}") "$work/printed.txt" >&2 || die "memory: printed paths differ"
    local i file
    for i in 0 1; do
        file=$work/$(output_file "${names[$i]}")
        [[ $(stat -c %s "$file") == "$size" ]] || die "memory: ${names[$i]}: wrong size"
        [[ $(sha256sum <"$file" | cut -d' ' -f1) == "${hashes[$i]}" ]] || die "memory: ${names[$i]}: wrong SHA-256"
    done
    echo "memory: $(stat -c %s "$archive") byte archive, 2 stored members of $size bytes, sizes and SHA-256 ok; ${SECONDS_TAKEN} s, peak RSS $(mb "$PEAK_RSS_KB")"
    rm -rf "$work"
}

(($# > 0)) || usage
command=$1
shift
case $command in
sample | test | windows | fuzz | bench | memory | deep) "cmd_$command" "$@" ;;
*) usage ;;
esac
