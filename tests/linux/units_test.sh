#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The daily check's units, an instance of them for the disk sda, as systemd
# would load them from a system whose /var/lib/bootward holds the installed
# secwatch: systemd-analyze verifies the service and the timer, and rates
# the service's sandbox at 2.0 or less (its offline security review).
#
#   units_test.sh UNIT_FOLDER SECWATCH
set -euo pipefail
if (($# != 2)); then
    echo "usage: units_test.sh UNIT_FOLDER SECWATCH" >&2
    exit 2
fi
units="$1" secwatch="$2"
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is needed (scripts/install-deps)" >&2; exit 1; }

root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
system="$root/usr/lib/systemd/system"
mkdir -p "$system" "$root/var/lib/bootward" "$root/etc/bootward"
cp "$units/bootward-check@.service" "$units/bootward-check@.timer" "$system/"
install -m 755 "$secwatch" "$root/var/lib/bootward/secwatch"
# The targets the units are ordered after, as any system has them.
for target in sysinit.target basic.target shutdown.target timers.target; do
    printf '[Unit]\nDescription=%s\n' "$target" >"$system/$target"
done

status=0
verified="$(systemd-analyze verify --man=no --root="$root" bootward-check@sda.service bootward-check@sda.timer 2>&1)" ||
    status=$?
if ((status != 0)) || [[ -n $verified ]]; then
    printf 'FAIL: systemd-analyze verify (status %d):\n%s\n' "$status" "$verified"
    exit 1
fi
echo "pass: systemd-analyze verify bootward-check@sda.service bootward-check@sda.timer"

# The threshold is on the review's scale of 0 to 100: 20 is the 2.0 shown.
status=0
review="$(systemd-analyze security --offline=yes --root="$root" --threshold=20 bootward-check@sda.service 2>&1)" ||
    status=$?
level="$(grep -o 'Overall exposure level for bootward-check@sda.service: [0-9.]*' <<<"$review" || true)"
if ((status != 0)) || [[ -z $level ]]; then
    printf 'FAIL: systemd-analyze security rates the check above 2.0 (status %d):\n%s\n' "$status" "$review"
    exit 1
fi
echo "pass: $level"

