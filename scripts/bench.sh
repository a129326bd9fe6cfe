#!/usr/bin/env bash
# ./dev.sh bench [DIR...]: checks the extraction of the benchmark archives of
# each DIR (default ../shared/bench and ../shared/bench-ext, those that exist),
# then times them, alternating, with hyperfine against a stored copy of their
# content, the write floor (its bytes copied into new files in 128 KiB pieces),
# the program without its member check, the C API's and Python's read loops,
# a worst-case archive and 1, 2 and 4 threads; bench/report.py prints the
# medians and the goals. Ends with ./dev.sh deep.
#
# The steps, in order (each a function below):
#   find_archive_dirs    the DIRs that hold a MANIFEST.tsv
#   list_archives        every archive of their manifests
#   check_archives       each archive extracted and checked, its stored copy
#                        written and checked, the write floor of that content
#   check_unchecked      each archive with lhx-unchecked
#   check_read_loops     each archive through the C API, the -lh5- ones through
#                        Python (when ./dev.sh python has made its venv)
#   check_worst_case     the worst case of the static-Huffman methods
#   check_threads        the -lh5- and -lh7- archives, the joined members and the
#                        worst case with 1, 2, 4 and 8 threads, each count on
#                        cores of its own (taskset, from BENCH_FIRST_CORE on)
#   time_rounds          one hyperfine run of every command above, in rounds
#   report               the medians, the ratios and their goals
#   output_per_input     the most output a crafted body gives per byte, per
#                        method (bench/output_per_input.cpp)
#   write_bench          lhx -c of the -lh5- archive's content at every method
#                        and level on one core: size against the -lh5- and
#                        -lh7- archives, input MB/s, peak RSS, and the time
#                        against -t of the result and the write floor
# Every check adds the command it checked to the timed round (add_command).
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Output size of the worst-case member, the number of timed rounds, and the
# seconds the worst case may take in them: while it decodes slowly it runs in
# the first rounds only, so that the bench stays within a few minutes.
WORST_CASE_BYTES=1000000
BENCH_ROUNDS=11
WORST_CASE_BUDGET=60

LHX=$ROOT/build/release/lhx
UNCHECKED=$ROOT/build/release/lhx-unchecked # the same program without the member check
API=$ROOT/build/release/bench/api_read
OUTPUT_PER_INPUT=$ROOT/build/release/bench/output_per_input
PYTHON=$ROOT/build/python-venv/bin/python3
WORK=$ROOT/build/bench
RUN=$WORK/run        # every extraction writes its testout here
PLAN=$WORK/plan.tsv  # the timed commands: name, peak RSS, stored copy, write floor, method

FOUND=()     # the archive directories
ARCHIVES=()  # every archive's name, in the manifests' order
declare -A DIR_OF=() METHOD_OF=()
declare -A STORED_OF=()   # the stored copy of each content (by its members' hashes)
declare -A BASELINE_OF=() # the stored copy of the same content as an archive
declare -A FLOOR_OF=()    # the write floor of the same content as a command
LH5_ARCHIVE=''            # the last -lh5- archive: the worst case is measured against it
WORST=$WORK/worstcase.lzh
WORST_ROUNDS=0
LH7_ARCHIVE=''            # the last -lh7- archive: joined into one member too
JOINED_HASH=''
BENCH_FIRST_CORE=${BENCH_FIRST_CORE:-0}

# ---- helpers ---------------------------------------------------------------

# Sets MEMBER_PATHS, MEMBER_SIZES and MEMBER_HASHES to the manifest's entries
# for one bench archive, in the manifest's order (which need not be the archive's).
read_manifest() {
    local archive=$1 path size hash
    MEMBER_PATHS=() MEMBER_SIZES=() MEMBER_HASHES=()
    while IFS=$'\t' read -r _ path size hash; do
        MEMBER_PATHS+=("$path") MEMBER_SIZES+=("$size") MEMBER_HASHES+=("$hash")
    done < <(awk -F'\t' -v a="$archive" 'NR > 1 && $1 == a' "${DIR_OF[$archive]}/MANIFEST.tsv")
}

# Extracts ARCHIVE (a path) with PROGRAM, options after it, under `measure`
# and checks the printed paths, sizes and SHA-256 against the members read by
# read_manifest.
extract_and_check() {
    local program=$1 archive=$2 label i file
    label="$(basename "$program") ${*:3} $(basename "$archive")"
    rm -rf "$RUN/testout"
    measure env -C "$RUN" "$program" "${@:3}" "$archive" >"$RUN/printed.txt" || die "bench: $label failed"
    diff <(printf '%s\n' "${MEMBER_PATHS[@]}" | sort) <(sort "$RUN/printed.txt") >&2 ||
        die "bench: $label: printed paths differ from the manifest"
    for i in "${!MEMBER_PATHS[@]}"; do
        file=$RUN/$(output_file "${MEMBER_PATHS[$i]}")
        [[ $(stat -c %s "$file") == "${MEMBER_SIZES[$i]}" ]] || die "bench: $label: ${MEMBER_PATHS[$i]}: wrong size"
        [[ $(sha256sum <"$file" | cut -d' ' -f1) == "${MEMBER_HASHES[$i]}" ]] || die "bench: $label: ${MEMBER_PATHS[$i]}: wrong SHA-256"
    done
}

# The commands of one timed round, and the plan that bench/report.py reads:
# add_command NAME COMMAND... after a checked run, whose peak RSS it records
# (none for the write floor).
BENCH_NAMES=() BENCH_COMMANDS=()
add_command() {
    local name=$1 rss_kb=$PEAK_RSS_KB
    shift
    [[ $name == *" floor" ]] && rss_kb=0
    BENCH_NAMES+=("$name")
    BENCH_COMMANDS+=("$(printf '%q ' "$@")")
    printf '%s\t%s\t%s\t%s\t%s\n' "$name" "$rss_kb" "${BASELINE_OF[$name]:-}" "${FLOOR_OF[$name]:-}" \
        "${METHOD_OF[$name]:-}" >>"$PLAN"
}

# ---- the steps -------------------------------------------------------------

find_archive_dirs() {
    local dir dirs=("$@")
    ((${#dirs[@]} > 0)) || dirs=("$ROOT/../shared/bench" "$ROOT/../shared/bench-ext")
    for dir in "${dirs[@]}"; do
        if [[ -f $dir/MANIFEST.tsv ]]; then
            FOUND+=("$(cd "$dir" && pwd)")
        else
            say "bench: no benchmark archives at $dir; skipped"
        fi
    done
}

list_archives() {
    local dir archive
    for dir in "${FOUND[@]}"; do
        while read -r archive; do
            ARCHIVES+=("$archive")
            DIR_OF[$archive]=$dir
        done < <(awk -F'\t' 'NR > 1 && !seen[$1]++ { print $1 }' "$dir/MANIFEST.tsv")
    done
}

# Each archive checked; the first archive of each content also gets a stored
# copy (the baseline) and the write floor (the same bytes copied into new
# files in 128 KiB pieces), both timed too.
check_archives() {
    local archive key rss_kb stored i members
    for archive in "${ARCHIVES[@]}"; do
        read_manifest "$archive"
        extract_and_check "$LHX" "${DIR_OF[$archive]}/$archive"
        echo "bench: $archive: ${#MEMBER_PATHS[@]} members, sizes and SHA-256 ok"
        METHOD_OF[$archive]=$(head -c 7 "${DIR_OF[$archive]}/$archive" | tail -c 5)
        key="${MEMBER_HASHES[*]}" rss_kb=$PEAK_RSS_KB
        if [[ -z ${STORED_OF[$key]:-} ]]; then
            stored=$WORK/${archive%.*}-stored.lzh members=()
            for i in "${!MEMBER_PATHS[@]}"; do
                members+=("${MEMBER_PATHS[$i]}" "$RUN/$(output_file "${MEMBER_PATHS[$i]}")")
            done
            "$ARCHIVE_TOOL" stored "$stored" "${members[@]}" || die "bench: writing $stored failed"
            extract_and_check "$LHX" "$stored"
            echo "bench: $(basename "$stored"): the same members stored, sizes and SHA-256 ok"
            STORED_OF[$key]=$(basename "$stored")
            FLOOR_OF[${STORED_OF[$key]}]="${STORED_OF[$key]%.lzh} floor"
            add_command "${STORED_OF[$key]}" "$LHX" "$stored"
            add_command "${FLOOR_OF[${STORED_OF[$key]}]}" "$ARCHIVE_TOOL" floor "$stored" testout
        fi
        BASELINE_OF[$archive]=${STORED_OF[$key]}
        FLOOR_OF[$archive]=${FLOOR_OF[${STORED_OF[$key]}]}
        PEAK_RSS_KB=$rss_kb # the archive's own run, not its stored copy's
        add_command "$archive" "$LHX" "${DIR_OF[$archive]}/$archive"
    done
}

# The member check's cost: a build without it, when one was made.
check_unchecked() {
    local archive
    [[ -x $UNCHECKED ]] || return 0
    for archive in "${ARCHIVES[@]}"; do
        read_manifest "$archive"
        extract_and_check "$UNCHECKED" "${DIR_OF[$archive]}/$archive"
        echo "bench: $archive with lhx-unchecked: sizes and SHA-256 ok"
        add_command "$archive unchecked" "$UNCHECKED" "${DIR_OF[$archive]}/$archive"
    done
}

# The library's reading loops: the C API (bench/api_read) on every archive,
# Python's LhaFile.open().read(65536) (when ./dev.sh python has made its venv)
# on the -lh5- archives.
check_read_loops() {
    local archive path expected
    for archive in "${ARCHIVES[@]}"; do
        read_manifest "$archive"
        path=${DIR_OF[$archive]}/$archive
        expected="${#MEMBER_PATHS[@]} members, $(IFS=+; echo $((${MEMBER_SIZES[*]}))) bytes"
        measure "$API" "$path" >"$RUN/api.txt" || die "bench: api_read $archive failed"
        [[ $(cat "$RUN/api.txt") == "$expected" ]] || die "bench: api_read $archive: $(cat "$RUN/api.txt"), expected $expected"
        echo "bench: $archive through the C API: $expected, every member checked"
        add_command "$archive api" "$API" "$path"
        if [[ -x $PYTHON && ${METHOD_OF[$archive]} == -lh5- ]]; then
            measure "$PYTHON" bench/python_read.py "$path" >"$RUN/python.txt" ||
                die "bench: python_read.py $archive failed"
            echo "bench: $archive through Python: $(cat "$RUN/python.txt")"
            add_command "$archive python" "$PYTHON" "$ROOT/bench/python_read.py" "$path"
        fi
    done
}

# The worst case of the static-Huffman methods (blocks of one literal),
# measured against an -lh5- archive; it runs in as many rounds as its budget
# holds.
check_worst_case() {
    local archive
    for archive in "${ARCHIVES[@]}"; do
        [[ ${METHOD_OF[$archive]} == -lh5- ]] && LH5_ARCHIVE=$archive
    done
    [[ -n $LH5_ARCHIVE ]] || return 0
    "$ARCHIVE_TOOL" worstcase "$WORST" "$WORK/worstcase.bin" "$WORST_CASE_BYTES" || die "bench: writing $WORST failed"
    rm -rf "$RUN/testout"
    measure env -C "$RUN" "$LHX" "$WORST" >"$RUN/printed.txt" || die "bench: lhx worstcase.lzh failed"
    if [[ $(cat "$RUN/printed.txt") != worstcase.bin ]] || ! cmp -s "$WORK/worstcase.bin" "$RUN/testout/worstcase.bin"; then
        die "bench: worstcase.lzh: extracted bytes differ"
    fi
    echo "bench: worstcase.lzh: $WORST_CASE_BYTES bytes in blocks of one literal, bytes ok"
    add_command worstcase.lzh "$LHX" "$WORST"
    WORST_ROUNDS=$(awk -v t="$SECONDS_TAKEN" -v b="$WORST_CASE_BUDGET" -v r="$BENCH_ROUNDS" \
        'BEGIN { n = t > 0 ? int(b / t) : r; print (n < 1 ? 1 : (n > r ? r : n)) }')
}

# One member joined from the -lh5- archive's members (its 110 MB in a single
# body), and one from the -lh7- archive's (the same content in the bench's
# archives): written, and the content's hash kept.
make_joined() {
    local i archive method
    read_manifest "$LH5_ARCHIVE"
    extract_and_check "$LHX" "${DIR_OF[$LH5_ARCHIVE]}/$LH5_ARCHIVE"
    JOINED_HASH=$(for i in "${!MEMBER_PATHS[@]}"; do cat "$RUN/$(output_file "${MEMBER_PATHS[$i]}")"; done |
        sha256sum | cut -d' ' -f1)
    for archive in "$LH5_ARCHIVE" "$LH7_ARCHIVE"; do
        [[ -n $archive ]] || continue
        method=${METHOD_OF[$archive]}
        "$ARCHIVE_TOOL" joined "$WORK/joined${method%-}.lzh" joined.bin "${DIR_OF[$archive]}/$archive" ||
            die "bench: writing joined${method%-}.lzh failed"
        METHOD_OF[joined${method%-}.lzh]=$method
        FLOOR_OF[joined${method%-}.lzh]=${FLOOR_OF[$archive]}
    done
}

# The cores of a thread count: its own, from BENCH_FIRST_CORE on, where the
# machine has them and taskset is there; else nothing (all the cores).
cores_for() {
    local threads=$1
    if command -v taskset >/dev/null && ((BENCH_FIRST_CORE + threads <= $(nproc))); then
        echo taskset -c "$BENCH_FIRST_CORE-$((BENCH_FIRST_CORE + threads - 1))"
    fi
}

# Scaling over threads: the -lh5- and -lh7- archives, the joined member and
# the worst case, each with 1, 2 and 4 threads (on this machine's cores,
# whatever their number).
check_threads() {
    local threads archive name label joined cores
    for archive in "${ARCHIVES[@]}"; do
        [[ ${METHOD_OF[$archive]} == -lh7- ]] && LH7_ARCHIVE=$archive
    done
    [[ -z $LH5_ARCHIVE ]] || make_joined
    for threads in 1 2 4 8; do
        read -ra cores <<<"$(cores_for "$threads")"
        for archive in "${ARCHIVES[@]}"; do
            [[ ${METHOD_OF[$archive]} == -lh[57]- ]] || continue
            read_manifest "$archive"
            extract_and_check "$LHX" "${DIR_OF[$archive]}/$archive" --threads=$threads
            FLOOR_OF["$archive --threads=$threads"]=${FLOOR_OF[$archive]}
            add_command "$archive --threads=$threads" "${cores[@]}" "$LHX" --threads=$threads "${DIR_OF[$archive]}/$archive"
        done
        [[ -n $JOINED_HASH ]] || continue
        for joined in joined-lh5.lzh joined-lh7.lzh; do
            [[ -f $WORK/$joined ]] || continue
            name="$joined --threads=$threads" label="lhx --threads=$threads $joined"
            rm -rf "$RUN/testout"
            measure env -C "$RUN" "$LHX" --threads=$threads "$WORK/$joined" >"$RUN/printed.txt" || die "bench: $label failed"
            [[ $(cat "$RUN/printed.txt") == joined.bin ]] || die "bench: $label: printed $(head -c 200 "$RUN/printed.txt")"
            [[ $(sha256sum <"$RUN/testout/joined.bin" | cut -d' ' -f1) == "$JOINED_HASH" ]] || die "bench: $label: wrong SHA-256"
            FLOOR_OF[$name]=${FLOOR_OF[$joined]}
            add_command "$name" "${cores[@]}" "$LHX" --threads=$threads "$WORK/$joined"
        done
        rm -rf "$RUN/testout"
        measure env -C "$RUN" "$LHX" --threads=$threads "$WORST" >/dev/null || die "bench: lhx worstcase.lzh failed"
        cmp -s "$WORK/worstcase.bin" "$RUN/testout/worstcase.bin" || die "bench: worstcase.lzh: extracted bytes differ"
        add_command "worstcase.lzh --threads=$threads" "${cores[@]}" "$LHX" --threads=$threads "$WORST"
    done
    [[ -z $JOINED_HASH ]] ||
        echo "bench: the joined members (each archive's members in one body) and every -lh5- and -lh7- archive with 1, 2, 4 and 8 threads: bytes ok"
}

# One hyperfine run whose command list repeats the round, so that the
# commands alternate; a first round without the worst case (whose check just
# ran) warms the caches and is not counted.
time_rounds() {
    local args=() round i
    for i in "${!BENCH_NAMES[@]}"; do
        [[ ${BENCH_NAMES[$i]} == worstcase.lzh* ]] || args+=(-n warmup "${BENCH_COMMANDS[$i]}")
    done
    for ((round = 0; round < BENCH_ROUNDS; round++)); do
        for i in "${!BENCH_NAMES[@]}"; do
            [[ ${BENCH_NAMES[$i]} == worstcase.lzh* ]] && ((round >= WORST_ROUNDS)) && continue
            args+=(-n "${BENCH_NAMES[$i]}" "${BENCH_COMMANDS[$i]}")
        done
    done
    say "bench: timing $BENCH_ROUNDS rounds of ${#BENCH_NAMES[@]} extractions (log: $WORK/hyperfine.log)"
    (cd "$RUN" && hyperfine -N --runs 1 --prepare 'rm -rf testout' --style basic \
        --export-json "$WORK/hyperfine.json" "${args[@]}") >"$WORK/hyperfine.log" 2>&1 ||
        { tail -n 30 "$WORK/hyperfine.log" >&2 && die "bench: hyperfine failed"; }
}

report() {
    python3 "$ROOT/bench/report.py" --results "$WORK/hyperfine.json" --plan "$PLAN" --rounds "$BENCH_ROUNDS" \
        --worst-rounds "$WORST_ROUNDS" --worst-budget "$WORST_CASE_BUDGET" --lh5-archive "$LH5_ARCHIVE"
}

# The most output a crafted body gives per byte of it, for each method: what
# bounds a decoder's work by its input (the table of bench/NOTES.md).
output_per_input() {
    say "bench: output per byte of body, the costliest body of each method"
    "$OUTPUT_PER_INPUT" 2>/dev/null
}

# The writer on the content of mixed-lh5.lzh (extracted once), every method at
# every level (-lh0- at one: it has none), each run pinned to one core with
# taskset. Each archive written is tested (-t) right after, and the write floor
# of the same content timed once in the same run, so the ratios compare
# numbers of one machine at one moment. Sizes are against mixed-lh5.lzh and
# mixed-lh7.lzh where the manifests list them.
write_bench() {
    local source=$WORK/write-source core=${BENCH_CORE:-$(($(nproc) - 1))} lh5='' lh7='' archive
    local stored=$WORK/write-stored.lzh out=$WORK/written.lzh method level input_bytes
    local floor_s write_s write_kb test_s size members=() i
    for archive in "${ARCHIVES[@]}"; do
        [[ $archive == mixed-lh5.lzh ]] && lh5=${DIR_OF[$archive]}/$archive
        [[ $archive == mixed-lh7.lzh ]] && lh7=${DIR_OF[$archive]}/$archive
    done
    [[ -n $lh5 ]] || { say "bench: no mixed-lh5.lzh; the writer is not measured" && return 0; }
    read_manifest mixed-lh5.lzh
    rm -rf "$source"
    "$LHX" -o "$source" "$lh5" >/dev/null || die "bench: extracting $lh5 failed"
    for i in "${!MEMBER_PATHS[@]}"; do members+=("${MEMBER_PATHS[$i]}" "$source/${MEMBER_PATHS[$i]//\\//}"); done
    input_bytes=$(IFS=+; echo $((${MEMBER_SIZES[*]})))
    "$ARCHIVE_TOOL" stored "$stored" "${members[@]}" || die "bench: writing $stored failed"
    rm -rf "$RUN/testout"
    measure taskset -c "$core" "$ARCHIVE_TOOL" floor "$stored" "$RUN/testout" || die "bench: the write floor failed"
    floor_s=$SECONDS_TAKEN
    say "bench: lhx -c of $(basename "$lh5")'s content ($input_bytes bytes) on core $core; floor ${floor_s} s"
    printf '%-6s %5s %11s %8s %8s %8s %8s %8s %8s
' method level bytes vs-lh5 vs-lh7 'MB/s' 'RSS MB' 'x -t' 'x floor'
    for method in lh0 lh5 lh6 lh7; do
        for level in 1 2 3 4 5 6 7 8 9; do
            [[ $method == lh0 && $level != 6 ]] && continue
            rm -f "$out"
            measure taskset -c "$core" "$LHX" -c --threads=1 --method=$method --level=$level -C "$source" "$out" . >/dev/null ||
                die "bench: lhx -c --method=$method --level=$level failed"
            write_s=$SECONDS_TAKEN write_kb=$PEAK_RSS_KB
            measure taskset -c "$core" "$LHX" -t "$out" >/dev/null || die "bench: lhx -t of --method=$method --level=$level failed"
            test_s=$SECONDS_TAKEN size=$(stat -c %s "$out")
            awk -v m=$method -v l=$level -v size="$size" -v a="$(stat -c %s "$lh5")"                 -v b="$([[ -n $lh7 ]] && stat -c %s "$lh7" || echo 0)" -v bytes="$input_bytes" -v w="$write_s"                 -v kb="$write_kb" -v t="$test_s" -v f="$floor_s" 'function r(x, y) { return y > 0 ? sprintf("%.4f", x / y) : "-" }
                BEGIN { printf "%-6s %5s %11d %8s %8s %8.1f %8.1f %8s %8s\n", m, l, size, r(size, a), r(size, b),
                        (w > 0 ? bytes / w / 1e6 : 0), kb / 1024, r(w, t), r(w, f) }'
        done
    done
    write_threads_bench "$source" "$input_bytes"
    rm -rf "$source" "$stored" "$out" "$RUN/testout"
}

# lhx -c of the same content at levels 6 and 9 on 1, 2, 4 and 8 threads, each
# count on cores of its own (from BENCH_THREAD_CORE, default 0): the time, the
# speed-up against 1 thread, the peak RSS against 32 MiB + 16 MiB per thread,
# and whether the archive is the one of 1 thread. The load of the machine
# before the run is printed with it: other work on those cores slows the
# larger counts most.
write_threads_bench() {
    local source=$1 input_bytes=$2 first=${BENCH_THREAD_CORE:-0} level threads one_s out one
    out=$WORK/threads.lzh one=$WORK/threads-1.lzh
    say "bench: lhx -c on 1 to 8 threads, cores from $first; load $(cut -d' ' -f1-3 /proc/loadavg)"
    printf '%5s %7s %8s %8s %8s %8s %6s\n' level threads seconds 'MB/s' speedup 'RSS MB' same
    for level in 6 9; do
        for threads in 1 2 4 8; do
            rm -f "$out"
            measure taskset -c "$first-$((first + threads - 1))" "$LHX" -c --threads=$threads --level=$level \
                -C "$source" "$out" . >/dev/null || die "bench: lhx -c --threads=$threads --level=$level failed"
            ((threads == 1)) && one_s=$SECONDS_TAKEN && cp "$out" "$one"
            awk -v l=$level -v t=$threads -v s="$SECONDS_TAKEN" -v o="$one_s" -v kb="$PEAK_RSS_KB" \
                -v bytes="$input_bytes" -v same="$(cmp -s "$out" "$one" && echo yes || echo NO)" \
                'BEGIN { printf "%5s %7s %8.2f %8.1f %8.2f %8.1f %6s\n", l, t, s, (s > 0 ? bytes / s / 1e6 : 0),
                         (s > 0 ? o / s : 0), kb / 1024, same }'
        done
    done
    rm -f "$out" "$one"
}

# ---- the bench ---------------------------------------------------------------

find_archive_dirs "$@"
((${#FOUND[@]} > 0)) || exit 0
need_packages "${BUILD_PACKAGES[@]}" time hyperfine python3 util-linux
# lhx-unchecked: the same program without the member check, for its cost.
build release -DLHX_BENCH_UNCHECKED=ON
rm -rf "$WORK"
mkdir -p "$RUN"
: >"$PLAN"
list_archives
check_archives
check_unchecked
check_read_loops
check_worst_case
check_threads
time_rounds
report
output_per_input
write_bench
rm -rf "$RUN"
"$ROOT/scripts/deep.sh"
