#!/usr/bin/env bash
# Fails, listing them, when clang-format (.clang-format at the top) would change
# any of the project's C and C++ sources (clang-format finds the style from
# each file's folder upwards). Usage:
#   scripts/check-format.sh [FILE...]
# Without arguments it checks every tracked source in the folders named below; the
# clang-format used is $CLANG_FORMAT, else clang-format (the style is tuned for
# version 14, and other versions lay some code out differently).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
clang_format=${CLANG_FORMAT:-clang-format}
folders=(lib programs tests fuzz bench examples python/src include)

if ! command -v "$clang_format" >/dev/null; then
    echo "check-format: $clang_format not found (apt-get install clang-format)" >&2
    exit 2
fi

if (($# > 0)); then
    files=("$@")
else
    cd "$root"
    mapfile -t files < <(git ls-files -- "${folders[@]}" | grep -E '\.(c|cc|cpp|cxx|h|hpp)$')
fi

changed=()
for file in "${files[@]}"; do
    if ! "$clang_format" --style=file "$file" | cmp -s - "$file"; then
        changed+=("$file")
    fi
done

if ((${#changed[@]} > 0)); then
    echo "check-format: $("$clang_format" --version | head -n1) would change ${#changed[@]} of ${#files[@]} files:" >&2
    printf '  %s\n' "${changed[@]}" >&2
    echo "check-format: to apply it: $clang_format -i --style=file FILE..." >&2
    exit 1
fi
echo "check-format: ${#files[@]} files as clang-format lays them out"
