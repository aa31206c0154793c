#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Holds the virtual PC's rooms to their order: platform/host/ is folders by
# subsystem, given lowest first (platform/host/CMakeLists.txt's
# BOOTWARD_HOST_SUBSYSTEMS), and a file includes of platform/host/ only its
# own subsystem and those below it, so no two subsystems include each other.
# Those below the machine (base and disks: FREE, the same list's
# BOOTWARD_HOST_MACHINE_FREE) include no platform/ service header either.
# Inside disks/, each format's reader is a folder of its own: it includes
# the disks' own headers but never the formats' table (disk_formats.h) nor
# another reader, and only the table (disk_formats.cpp) includes a reader.
# No folder of platform/host/ holds more than 15 files. The tools' folders
# (TOOLS), the portable core, include nothing of platform/host/, their
# help.h included. A file of the tree is included by its path from the
# tree's top, so that no include slips past these rules: not relative to the
# includer ("../machine/machine.h", "keys.h"), not through "..", and the
# same in angle brackets as in quotes. Names every file that breaks a rule;
# status 1 if any does.
#
#   include_rule_test.sh SOURCE_TREE "SUBSYSTEM..." "FREE..." "TOOLS..."
set -u
if (($# != 4)); then
    echo "usage: include_rule_test.sh SOURCE_TREE \"SUBSYSTEM...\" \"FREE...\" \"TOOLS...\"" >&2
    exit 2
fi
read -r -a tools <<<"$4"
tree=$(cd "$1" && pwd) || exit 2
cd "$tree/platform/host" || exit 2
read -r -a order <<<"$2"
read -r -a free <<<"$3"
declare -A rank
for index in "${!order[@]}"; do rank[${order[index]}]=$index; done
declare -A machineFree
for subsystem in "${free[@]}"; do machineFree[$subsystem]=1; done

broken=0
fail() {
    echo "$1"
    broken=$((broken + 1))
}

# Every include of `file` (under the tree's top) that names a file of the
# tree other than by its path from the top.
notFromTheTop() {
    local included
    while IFS= read -r included; do
        [[ -e $tree/$included && /$included/ != */../* && /$included/ != */./* ]] ||
            fail "$1 includes \"$included\": include a file of the tree by its path from the tree's top"
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$tree/$1")
    while IFS= read -r included; do
        [[ /$included/ != */../* && /$included/ != */./* ]] ||
            fail "$1 includes <$included>: include a file of the tree by its path from the tree's top"
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\(\(platform\|shared\)\/[^>]*\)>.*/\1/p' "$tree/$1")
}

for folder in */; do
    folder=${folder%/}
    [[ -n ${rank[$folder]:-} ]] || fail "platform/host/$folder/ is no subsystem of BOOTWARD_HOST_SUBSYSTEMS: give it its place"
done
while IFS= read -r folder; do
    count=$(find "$folder" -maxdepth 1 -type f | wc -l)
    ((count <= 15)) || fail "platform/host/${folder#./} holds $count files, more than 15"
done < <(find . -type d | sed 's|^\./||')
for file in *.cpp *.h; do
    [[ -e $file ]] && fail "platform/host/$file lies in no subsystem's folder"
done

files=0
while IFS= read -r file; do
    files=$((files + 1))
    own=${file%%/*}
    reader=""
    [[ $file == disks/*/* ]] && reader=$(cut -d/ -f2 <<<"$file")
    while IFS= read -r included; do
        if [[ $included != platform/host/* ]]; then
            [[ -n ${machineFree[$own]:-} ]] &&
                fail "platform/host/$file includes $included: $own/ knows nothing of the machine's services"
            continue
        fi
        target=${included#platform/host/}
        theirs=${target%%/*}
        if [[ -z ${rank[$theirs]:-} ]]; then
            fail "platform/host/$file includes $included, of no subsystem"
        elif ((rank[$theirs] > rank[$own])); then
            fail "platform/host/$file includes $included: $own/ may not include $theirs/, which stands above it"
        fi
        if [[ $theirs == disks && $target == disks/*/* ]]; then
            theirReader=$(cut -d/ -f2 <<<"$target")
            if [[ -n $reader && $theirReader != "$reader" ]]; then
                fail "platform/host/$file includes $included: a reader includes no other reader"
            elif [[ -z $reader && $file != disks/disk_formats.cpp ]]; then
                fail "platform/host/$file includes $included: only the formats' table includes a reader"
            fi
        fi
        [[ -n $reader && $target == disks/disk_formats.h ]] &&
            fail "platform/host/$file includes $included: a reader never includes the formats' table"
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]\(platform\/[^">]*\)[">].*/\1/p' "$file")
    notFromTheTop "platform/host/$file"
done < <(find . -name '*.cpp' -o -name '*.h' | sed 's|^\./||' | LC_ALL=C sort)

for tool in shared "${tools[@]}"; do
    while IFS= read -r file; do
        while IFS= read -r included; do
            fail "$tool/${file#"$tree/$tool/"} includes $included: the portable core includes nothing of the host"
        done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]\(platform\/host\/[^">]*\)[">].*/\1/p' "$file")
        notFromTheTop "${file#"$tree/"}"
    done < <(find "$tree/$tool" -name '*.cpp' -o -name '*.h')
done

echo "$files files of platform/host, $broken breaking its include rule"
((broken == 0))
