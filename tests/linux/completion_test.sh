#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tools' bash completion, driven as bash drives it at a TAB: the line
# typed so far is split into COMP_WORDS at blanks and at COMP_WORDBREAKS
# (so "C=fl" is the words "C", "=" and "fl"), and what the completion
# function leaves in COMPREPLY is compared with what a user should be
# offered.
#
#   completion_test.sh BASH_COMPLETION COMPLETION_FILE
set -u
if (($# != 2)); then
    echo "usage: completion_test.sh BASH_COMPLETION COMPLETION_FILE" >&2
    exit 2
fi
# shellcheck disable=SC1090
source "$1" || exit 1
# shellcheck disable=SC1090
source "$2" || exit 1
# Options for the reply are bash's to honour, and only inside a completion.
compopt() { :; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch floppy.dsk FLOPPY.IMG machine.toml
mkdir disks

failures=0
passes=0

# The words bash makes of a line: blanks separate them, and each run of
# '=' or ':' is a word of its own. A line that ends in a blank has an empty
# word last.
split() {
    local token
    COMP_WORDS=()
    for token in $1; do
        while [[ -n $token ]]; do
            if [[ $token =~ ^([=:]+)(.*)$ || $token =~ ^([^=:]+)(.*)$ ]]; then
                COMP_WORDS+=("${BASH_REMATCH[1]}")
                token=${BASH_REMATCH[2]}
            fi
        done
    done
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
}

# offers LINE OFFER...: at the end of LINE, a TAB offers exactly OFFER;
# what it offered is left in got, what was wanted in want.
offers() {
    local line=$1
    shift
    split "$line"
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _bootward "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    got="$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort -u | tr '\n' ' ')"
    want="$(printf '%s\n' "$@" | LC_ALL=C sort -u | tr '\n' ' ')"
    [[ $# -eq 0 ]] && want=""
    [[ ${#COMPREPLY[@]} -eq 0 ]] && got=""
    [[ $got == "$want" ]]
}

# expect LINE OFFER...: offers, counted and reported.
expect() {
    local line=$1
    if offers "$@"; then
        passes=$((passes + 1))
    else
        failures=$((failures + 1))
        printf 'FAIL: "%s<TAB>"\n  offered:  %s\n  expected: %s\n' "$line" "$got" "$want"
    fi
}

# The machine's block devices whose names start with PREFIX, in devices.
block_devices() {
    local candidate
    devices=()
    for candidate in "$1"*; do
        [[ -b $candidate ]] && devices+=("$candidate")
    done
}

# expect_devices LINE PREFIX OFFER...: a TAB offers OFFER and the block
# devices whose names start with PREFIX. Other tests make and remove loop
# devices (and their partitions) while this one runs, so the devices are
# listed anew and the case tried again when they changed under it.
expect_devices() {
    local line=$1 prefix=$2 try
    shift 2
    for try in 1 2 3 4 5; do
        block_devices "$prefix"
        if offers "$line" "$@" "${devices[@]}"; then
            passes=$((passes + 1))
            return
        fi
        sleep 0.2
    done
    failures=$((failures + 1))
    printf 'FAIL: "%s<TAB>"\n  offered:  %s\n  expected: %s\n' "$line" "$got" "$want"
}

files=(floppy.dsk FLOPPY.IMG machine.toml disks)
dos_drives=(A: B: C: 1: 2:)
block_devices /dev/

# The host options, and their values.
expect "secwatch --d" --drive
expect "secstore --" --drive --machine --screen --keys --require-formats --check-drop-in --help --version --
expect "secwatch --drive " 1= 2= A= B= C= D=
expect "secwatch --drive 2" 2=
expect "secwatch --drive C" C=
expect "secwatch --drive C=fl" floppy.dsk
expect "secwatch --drive C:r" C:raw=
expect "secwatch --drive 1:qc" 1:qcow= 1:qcow2=
expect "secwatch --drive C:a" C:auto=
expect "secwatch --drive C:raw=fl" floppy.dsk
# The disks: files and /dev/ to go into, then the block devices by their
# whole paths, with the folders of their stable names.
expect "secstore --drive A=" "${files[@]}" /dev/
expect "secwatch --drive=" 1= 2= A= B= C= D=
expect "secwatch --drive=C=fl" floppy.dsk
expect "secwatch --drive=C=floppy.dsk --machine=ma" machine.toml
expect "secwatch --drive=C=floppy.dsk C: F" FLOPPY.IMG
expect "secwatch --machine ma" machine.toml
expect "secwatch --screen " "${files[@]}"
expect "secwatch --keys " # keys are the user's to type

# The DOS command line: a drive and a file, in either order, for the save
# and the check; the image alone for the put-back, the program for the
# installer.
expect "secwatch --drive C=floppy.dsk " "${dos_drives[@]}" "${files[@]}"
expect "secwatch --drive C=floppy.dsk --machine machine.toml -- " "${dos_drives[@]}" "${files[@]}"
expect "secstore C: " "${files[@]}"
expect "secstore C: F" FLOPPY.IMG
expect "secwatch FLOPPY.IMG " "${dos_drives[@]}" "${files[@]}"
expect "secwatch --drive A=floppy.dsk A: FLOPPY.IMG "
expect "secwatch C" C:
expect "secwatch 1" 1:
expect "secback --drive A=floppy.dsk " "${files[@]}"
expect "secback FLOPPY.IMG "
expect "secinst " "${files[@]}"
expect "secinst --" --drive --machine --screen --keys --require-formats --check-drop-in --help --version --
# A tool named by its path completes as by its name.
expect "./secwatch --drive A=floppy.dsk A: F" FLOPPY.IMG

# A disk may be a block device: this machine's are offered after --drive
# L=, with the files, and by the start of their names.
if ((${#devices[@]} > 0)); then
    # Every device whose name starts so: /dev/loop0 offers /dev/loop0p1 too.
    expect_devices "secwatch --drive C=${devices[0]}" "${devices[0]}"
    expect "secwatch --drive C=/dev/nul" # a character device is no disk
else
    echo "note: no block device in /dev here; the device cases are not run"
fi

echo "$passes passed, $failures failed"
((failures == 0))
