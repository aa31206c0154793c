#!/bin/bash
# SPDX-License-Identifier: MIT
# Holds the tests to their naming rule (the head of tests/CMakeLists.txt):
# no two test files of one name, and a test file named as a module of the
# core (shared/NAME.cpp), as a disk reader's file
# (platform/host/disks/FORMAT/NAME.cpp) or as a file of the host's base
# (platform/host/base/NAME.h or .cpp) lies in that file's mirror place,
# tests/shared/, tests/disks/ or tests/platform/, so that no test of another
# area takes a unit test's name.
#
#   test_names_test.sh SOURCE_TREE
set -u
tree=$1
cd "$tree" || exit 2
status=0

tests=$(find tests -name '*_test.cpp' -o -name '*_test.sh' | sort)

duplicates=$(for file in $tests; do basename "$file"; done | sed 's/\.[a-z]*$//' | sort | uniq -d)
for name in $duplicates; do
    echo "two test files are named $name:" $(echo "$tests" | grep "/${name}\.")
    status=1
done

# The mirror place of every unit test's name, and the file it is named as.
declare -A mirror source
name_mirror() {
    local file=$1 name
    name=$(basename "$file")
    name=${name%.*}
    mirror[$name]=$2
    source[$name]=$file
}
for file in shared/*.cpp; do name_mirror "$file" tests/shared; done
for file in platform/host/disks/*/*.cpp; do name_mirror "$file" tests/disks; done
for file in platform/host/base/*.h platform/host/base/*.cpp; do name_mirror "$file" tests/platform; done

for file in $tests; do
    name=$(basename "$file")
    name=${name%_test.*}
    place=${mirror[$name]:-}
    if [ -n "$place" ] && [ "$(dirname "$file")" != "$place" ]; then
        echo "$file is named as a unit test of ${source[$name]}, whose tests are in $place/"
        status=1
    fi
done
exit $status
