#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs make demo's story on programs already built and checks what it
# shows: every command as it can be pasted in the demo's folder (a tool by
# its name, or the installed copy ./secwatch, with --machine or --drive and
# files of that folder), the exit status each run gave, and the put-back
# with SECBACK among them. The demo runs the command exactly as shown, so a
# command that could not be pasted would not give its status here.
#
#   demo_test.sh DEMO_SCRIPT BIN_DIR
set -u
if (($# != 2)); then
    echo "usage: demo_test.sh DEMO_SCRIPT BIN_DIR" >&2
    exit 2
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if ! BOOTWARD_DEMO_BIN="$2" BOOTWARD_DEMO_OUT="$work/demo-out" bash "$1" >"$work/story.txt" 2>&1; then
    cat "$work/story.txt"
    echo "FAIL: the demo ended with a failure"
    exit 1
fi
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mapfile -t commands < <(sed -n 's/^   \$ //p' "$work/story.txt")
statuses="$(sed -n 's/^   (exit status \([0-9]*\))$/\1/p' "$work/story.txt" | tr '\n' ' ')"
# Install, two saves, two checks, the fooled save, the report, the clean
# diskette, the diskette's report, the put-back and the check after it.
want="0 0 0 0 0 0 255 0 255 0 0 "
[[ $statuses == "$want" ]] || fail "exit statuses: '$statuses', expected '$want'"

for command in "${commands[@]}"; do
    read -r -a words <<<"$command"
    [[ ${words[0]} =~ ^(secinst|secstore|secwatch|secback|\./secwatch)$ ]] ||
        fail "'$command' does not start with a tool's name"
    named=""
    for ((i = 1; i < ${#words[@]}; i++)); do
        case ${words[i]} in
        --machine) named=${words[i + 1]} ;;
        --drive) named=${words[i + 1]#?=} ;;
        esac
    done
    if [[ -z $named ]]; then
        fail "'$command' names no --machine or --drive"
    elif [[ ! -f $work/demo-out/$named ]]; then
        fail "'$command' names $named, which is not in the demo's folder"
    fi
    [[ $command == *"$work"* || $command == *"$2"* ]] && fail "'$command' names a path of this machine"
done
printf '%s\n' "${commands[@]}" | grep -q '^secback ' || fail "no command puts a boot sector back with secback"

if ((failures > 0)); then
    cat "$work/story.txt"
    exit 1
fi
echo "${#commands[@]} commands, each pasted as shown"
