#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Names every C++ source of the tree that clang-format would change, with
# the first lines it would change; status 1 if there is any.
#
#   clang_format_test.sh CLANG_FORMAT SOURCE_TREE
set -u
if (($# != 2)); then
    echo "usage: clang_format_test.sh CLANG_FORMAT SOURCE_TREE" >&2
    exit 2
fi
format=$1
cd "$2" || exit 2
# The files git tracks; outside a checkout (the source tarball), every
# file below the tree but the build trees.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t sources < <(git ls-files '*.cpp' '*.h')
else
    mapfile -t sources < <(find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | LC_ALL=C sort)
fi
unformatted=0
for source in "${sources[@]}"; do
    [[ -f $source ]] || continue
    if ! "$format" "$source" | cmp -s - "$source"; then
        unformatted=$((unformatted + 1))
        echo "$source does not follow .clang-format (clang-format -i $source):"
        "$format" "$source" | diff "$source" - | head -8
    fi
done
echo "${#sources[@]} sources, $unformatted not following .clang-format"
((unformatted == 0))
