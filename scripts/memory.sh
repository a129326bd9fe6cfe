#!/usr/bin/env bash
# ./dev.sh memory [MB]: extracts a generated stored archive of two MB-sized
# members (default 300), checks them and reports the peak memory.
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

megabytes=${1:-300}
[[ $megabytes =~ ^[0-9]+$ && $megabytes -gt 0 && $megabytes -lt 4096 ]] || die "memory: size in MB must be 1 to 4095"
need_packages "${BUILD_PACKAGES[@]}" time
build release
work=$ROOT/build/memory
size=$((megabytes * 1000000))
rm -rf "$work"
mkdir -p "$work"
archive=$work/stored.lzh
names=('big\text.txt' 'big\random.bin')
files=("$work/text.txt" "$work/random.bin")
hashes=()
say "writing $archive: two stored members of $size bytes"
# Lines of counted text, then random bytes; hashed on the way to disk.
hashes+=("$( (seq 1 999999999 || true) | head -c "$size" | tee "${files[0]}" | sha256sum | cut -d' ' -f1)")
hashes+=("$(head -c "$size" /dev/urandom | tee "${files[1]}" | sha256sum | cut -d' ' -f1)")
"$ARCHIVE_TOOL" stored "$archive" "${names[0]}" "${files[0]}" "${names[1]}" "${files[1]}" ||
    die "memory: writing $archive failed"
rm -f "${files[@]}"

measure env -C "$work" "$ROOT/build/release/lhx" "$archive" >"$work/printed.txt" || die "memory: lhx failed"
diff <(printf '%s\n' "${names[@]}") "$work/printed.txt" >&2 || die "memory: printed paths differ"
for i in 0 1; do
    file=$work/$(output_file "${names[$i]}")
    [[ $(stat -c %s "$file") == "$size" ]] || die "memory: ${names[$i]}: wrong size"
    [[ $(sha256sum <"$file" | cut -d' ' -f1) == "${hashes[$i]}" ]] || die "memory: ${names[$i]}: wrong SHA-256"
done
echo "memory: $(stat -c %s "$archive") byte archive, 2 stored members of $size bytes, sizes and SHA-256 ok; ${SECONDS_TAKEN} s, peak RSS $(mb "$PEAK_RSS_KB")"
rm -rf "$work"
