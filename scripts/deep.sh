#!/usr/bin/env bash
# ./dev.sh deep: times one hostile member, a directory name of 32,765 levels
# in one 64 KiB extended header (./dev.sh bench runs it too). The walk over the
# levels must stay linear in the name's length; the program stops where the
# file system refuses the path (status 1).
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

need_packages "${BUILD_PACKAGES[@]}" time
build release
work=$ROOT/build/deep
levels=32765
runs=3
rm -rf "$work"
mkdir -p "$work"
ext=$((3 + 2 * levels))
skip=$((1 + ext)) # the body and the extended headers
# shellcheck disable=SC2059 # the byte's escape is the format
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
    # shellcheck disable=SC2046 # one argument per level
    printf 'd\xff%.0s' $(seq "$levels")
    printf '\x00\x00x\x00'
} >"$work/deep.lzh"

stats=$work/time.txt
best='' best_user='' best_system='' max_rss=0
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
