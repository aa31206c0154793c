#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The daily boot path check's units (bootward-path@.service and .timer), as
# systemd would load them from a system whose /var/lib/bootward holds the
# installed secpath, for the instance gpt: systemd-analyze verifies them
# (silent) and rates the service's sandbox at 2.0 or less. Then, on a disk
# with GRUB on GPT (sfdisk's BIOS boot and Linux partitions, GRUB's boot
# image over sector 0's code and its core image in the BIOS boot
# partition, as grub-install writes them), the check runs as its service
# runs it, in a sandbox of the same kind: it finds the path unchanged
# (status 0), and reports a changed byte of the core image (status 255),
# naming the BIOS boot partition on the screen and on stderr.
#
#   path_units_test.sh UNIT_FOLDER SECPATH BIN
#
# BIN holds the secinst that installs the check's copy.
set -euo pipefail
if (($# != 3)); then
    echo "usage: path_units_test.sh UNIT_FOLDER SECPATH BIN" >&2
    exit 2
fi
units="$1" secpath="$2" bin="$3"
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is needed (scripts/install-deps)" >&2; exit 1; }

root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
system="$root/usr/lib/systemd/system"
mkdir -p "$system" "$root/var/lib/bootward" "$root/etc/bootward"
cp "$units/bootward-path@.service" "$units/bootward-path@.timer" "$system/"
install -m 755 "$secpath" "$root/var/lib/bootward/secpath"
for target in sysinit.target basic.target shutdown.target timers.target; do
    printf '[Unit]\nDescription=%s\n' "$target" >"$system/$target"
done

status=0
verified="$(systemd-analyze verify --man=no --root="$root" bootward-path@gpt.service bootward-path@gpt.timer 2>&1)" ||
    status=$?
if ((status != 0)) || [[ -n $verified ]]; then
    printf 'FAIL: systemd-analyze verify (status %d):\n%s\n' "$status" "$verified"
    exit 1
fi
echo "pass: systemd-analyze verify bootward-path@gpt.service bootward-path@gpt.timer"
status=0
review="$(systemd-analyze security --offline=yes --root="$root" --threshold=20 bootward-path@gpt.service 2>&1)" ||
    status=$?
level="$(grep -o "Overall exposure level for bootward-path@gpt.service: [0-9.]*" <<<"$review" || true)"
if ((status != 0)) || [[ -z $level ]]; then
    printf 'FAIL: systemd-analyze security rates it above 2.0 (status %d):\n%s\n' "$status" "$review"
    exit 1
fi
echo "pass: $level"

if [[ $(id -u) -ne 0 ]] || ! unshare -m true 2>/dev/null || ! command -v setpriv >/dev/null; then
    echo "note: no root or mount namespace here; the sandboxed check is not run"
    exit 0
fi
if ! command -v grub-mkimage >/dev/null || [[ ! -f /usr/lib/grub/i386-pc/boot.img ]]; then
    echo "note: GRUB's images are missing (grub-pc-bin, grub2-common; scripts/install-deps installs them): the sandboxed check is not run"
    exit 0
fi
[[ -x $bin/secinst ]] || { echo "FAIL: $bin/secinst is missing" >&2; exit 1; }

disk="$root/gpt.img"
truncate -s 64M "$disk"
printf 'label: gpt\n, 1M, 21686148-6449-6E6F-744E-656564454649\n, , L\n' | sfdisk -q "$disk"
grub-mkimage -O i386-pc -o "$root/core.img" -p '(hd0,gpt2)/boot/grub' biosdisk part_gpt ext2
dd if=/usr/lib/grub/i386-pc/boot.img of="$disk" bs=440 count=1 conv=notrunc status=none
dd if="$root/core.img" of="$disk" bs=512 seek=2048 conv=notrunc status=none

# Set up as the manual's "Daily checks with systemd" does it.
stage="$root/stage"
mkdir -p "$stage"
printf '[drives.C]\nimage = "%s"\nformat = "raw"\nwrite_protected = true\n' "$disk" >"$stage/gpt.toml"
install -m 755 "$secpath" "$stage/secpath"
"$bin/secinst" --machine "$stage/gpt.toml" "$stage/secpath" >/dev/null
"$stage/secpath" --require-formats --machine "$stage/gpt.toml" /S C: "$stage/gpt.pth" >/dev/null 2>&1

exec_start="$(sed -n 's/^ExecStart=//p' "$units/bootward-path@.service")"
command="${exec_start//%i/gpt}"
# The check in its sandbox: /etc and /var read-only file systems that hold
# only the machine file, the path file and the installed secpath, and no
# capability left. Its stderr (the rows and lines, as the journal gets
# them) on stdout.
sandboxed() {
    unshare -m bash -c '
        set -e
        stage="$1"; shift
        mount --make-rprivate /
        mount -t tmpfs tmpfs /etc && mkdir /etc/bootward && cp "$stage/gpt.toml" /etc/bootward/
        mount -t tmpfs tmpfs /var && mkdir -p /var/lib/bootward && cp -p "$stage/secpath" "$stage/gpt.pth" /var/lib/bootward/
        mount -o remount,ro /etc && mount -o remount,ro /var
        exec env BOOTWARD_UNIT=bootward-path@gpt.service \
            setpriv --bounding-set=-all --inh-caps=-all --no-new-privs "$@" </dev/null
    ' sandbox "$stage" $command 2>&1 >/dev/null
}

expect() { # WHAT STATUS WANTED-STATUS ROWS PATTERN...
    local what="$1" status="$2" wanted="$3" rows="$4"
    shift 4
    local pattern
    for pattern in "$@"; do
        if ((status != wanted)) || [[ $rows != *$pattern* ]]; then
            printf 'FAIL: %s (status %d, wanted %d; no "%s"):\n%s\n' "$what" "$status" "$wanted" "$pattern" "$rows"
            exit 1
        fi
    done
    echo "pass: $what"
}

status=0; rows="$(sandboxed)" || status=$?
expect "the check of gpt finds its boot path unchanged" "$status" 0 "$rows" \
    "BIOS boot partition LBA      2048 2048 sectors ... OK." "OK."
printf '\x90' | dd of="$disk" bs=1 seek=$(((2048 + 3) * 512 + 100)) conv=notrunc status=none
status=0; rows="$(sandboxed)" || status=$?
expect "the check of gpt reports the changed core image" "$status" 255 "$rows" \
    "BIOS boot partition LBA      2048 2048 sectors ... changed" "The boot path differs from the saved one." \
    "the BIOS boot partition of drive C:" "at LBA 2051 differs in bytes 100"
