# SPDX-License-Identifier: MIT
# Sourced by the comparisons: a program they time is a copy made for the
# run, and a file just written sits in the page cache as its writes left it,
# which a program read back from the disk (as /bin/true, cmp and an
# installed secwatch are) does not: timed so, the copy ran 3-8% faster than
# itself read back, and flattered the comparison. read_back writes the files
# out and drops them from the page cache; the warm-up rounds then read them
# back through their own runs' page faults, as any program is read.
read_back() {
    local file resident
    sync "$@"
    for file; do
        dd if="$file" iflag=nocache count=0 status=none
        resident=$(fincore --bytes --noheadings --output RES "$file" 2>/dev/null | tr -d " " || true)
        if [[ -n $resident && $resident != 0 ]]; then
            echo "${0##*/}: $file stays in the page cache ($resident bytes; a tmpfs?): its times flatter it" >&2
        fi
    done
}
