#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The daily check's units, an instance of them for the disk sda, as systemd
# would load them from a system whose /var/lib/bootward holds the installed
# secwatch: systemd-analyze verifies the service and the timer, and rates
# the service's sandbox at 2.0 or less (its offline security review). Then
# the check runs as the service runs it, in a sandbox of the same kind.
#
#   units_test.sh UNIT_FOLDER SECWATCH BIN
#
# BIN holds the secinst and secstore that set the check up.
set -euo pipefail
if (($# != 3)); then
    echo "usage: units_test.sh UNIT_FOLDER SECWATCH BIN" >&2
    exit 2
fi
units="$1" secwatch="$2" bin="$3"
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

# The check as the service runs it, where this machine lets a test build
# its sandbox (root, mount namespaces): the unit's own ExecStart for the
# instance sda, with /etc and /var read-only file systems that hold only
# the machine file, the image and the installed secwatch, and no
# capability left. It reads its disk (a read-only loop device where one can
# be had, else an image file), finds it unchanged (status 0), and after a
# change of the boot sector reports it (status 255), the rows on stderr as
# the journal gets them. A machine file whose drive is an image file with
# no format named is refused (status 78), naming the line to add; one
# whose drive is a block device needs none, as those written before.
if [[ $(id -u) -ne 0 ]] || ! unshare -m true 2>/dev/null || ! command -v setpriv >/dev/null; then
    echo "note: no root or mount namespace here; the sandboxed check is not run"
    exit 0
fi
for tool in secinst secstore; do
    [[ -x $bin/$tool ]] || { echo "FAIL: $bin/$tool is missing" >&2; exit 1; }
done
disk="$root/disk.img"
truncate -s 16M "$disk"
printf 'start=2048, type=6, bootable\n' | sfdisk -q --no-reread --no-tell-kernel "$disk"
mkfs.fat --offset=2048 "$disk" 15360 >/dev/null
device="$disk"
loop=""
if loop="$(losetup -f --show -r "$disk" 2>/dev/null)"; then
    device="$loop"
    trap 'losetup -d "$loop"; rm -rf "$root"' EXIT
fi
stage="$root/stage"
mkdir -p "$stage/etc" "$stage/var"
# The machine file as the manual writes it: the format named.
printf '[drives.C]\nimage = "%s"\nformat = "raw"\nwrite_protected = true\n' "$device" >"$stage/etc/sda.toml"
install -m 755 "$secwatch" "$stage/var/secwatch"
"$bin/secinst" --machine "$stage/etc/sda.toml" "$stage/var/secwatch" >/dev/null
"$bin/secstore" --machine "$stage/etc/sda.toml" C: "$stage/var/sda.img" 2>/dev/null
command="$(sed -n 's/^ExecStart=//p' "$units/bootward-check@.service")"
command="${command//%i/sda}"

sandboxed() {
    unshare -m bash -c '
        set -e
        stage="$1"; shift
        mount -t tmpfs tmpfs /etc && mkdir /etc/bootward && cp "$stage/etc/sda.toml" /etc/bootward/
        mount -t tmpfs tmpfs /var && mkdir -p /var/lib/bootward && cp -p "$stage/var/secwatch" "$stage/var/sda.img" /var/lib/bootward/
        mount -o remount,ro /etc && mount -o remount,ro /var
        exec setpriv --bounding-set=-all --inh-caps=-all --no-new-privs "$@" </dev/null
    ' sandbox "$stage" $command
}

status=0
rows="$(sandboxed 2>&1 >/dev/null)" || status=$?
if ((status != 0)) || [[ $rows != *"Partition-table ...OK."*"Bootsector ...OK."* ]]; then
    printf 'FAIL: the sandboxed check of an unchanged disk (status %d):\n%s\n' "$status" "$rows"
    exit 1
fi
echo "pass: the sandboxed check reads its disk ($device) and finds it unchanged"

# A changed boot sector: a byte inside the compared range of the active
# partition's boot sector (sector 2048).
printf '\x90' | dd of="$disk" bs=1 seek=$((2048 * 512 + 100)) conv=notrunc status=none
status=0
rows="$(sandboxed 2>&1 >/dev/null)" || status=$?
if ((status != 255)) || [[ $rows != *"The bootsector differs from the saved one."* ]]; then
    printf 'FAIL: the sandboxed check of a changed boot sector (status %d):\n%s\n' "$status" "$rows"
    exit 1
fi
echo "pass: the sandboxed check reports the changed boot sector and fails (status 255)"

# The drive an image file with no format named: refused before the run,
# in one line that names the line to add.
printf '[drives.C]\nimage = "%s"\nwrite_protected = true\n' "$disk" >"$stage/etc/sda.toml"
status=0
rows="$(sandboxed 2>&1 >/dev/null)" || status=$?
if ((status != 78)) || [[ $rows != *"is an image file with no format named"*'add the line format = "raw" to [drives.C]'* ]] ||
    (($(wc -l <<<"$rows") != 1)); then
    printf 'FAIL: the sandboxed check of an image file with no format named (status %d):\n%s\n' "$status" "$rows"
    exit 1
fi
echo "pass: the sandboxed check refuses an image file with no format named (status 78) and names the line to add"

# A block device with no format named, as the set-ups written before have it: checked.
if [[ -n $loop ]]; then
    printf '[drives.C]\nimage = "%s"\nwrite_protected = true\n' "$loop" >"$stage/etc/sda.toml"
    status=0
    rows="$(sandboxed 2>&1 >/dev/null)" || status=$?
    if ((status != 255)) || [[ $rows != *"The bootsector differs from the saved one."* ]]; then
        printf 'FAIL: the sandboxed check of a block device with no format named (status %d):\n%s\n' "$status" "$rows"
        exit 1
    fi
    echo "pass: the sandboxed check of a block device with no format named reads it raw and reports (status 255)"
fi
