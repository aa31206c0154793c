#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The daily check's units, as systemd would load them from a system whose
# /var/lib/bootward holds the installed secwatch, for three instances: sda
# (a disk by its kernel name, as the template alone serves it), vm (a
# virtual machine's qcow2 image over a raw backing file, in
# /var/lib/libvirt/images, its machine file naming format = "qcow2") and
# byid (a disk named by a stable name, /dev/disk/by-id/...), the last two
# with the drop-in that --check-drop-in writes for their disks at set-up.
# systemd-analyze verifies each service and timer (silent) and rates each
# service's sandbox at 2.0 or less (its offline security review). Then each
# check runs as its service runs it, in a sandbox of the same kind: it sees
# its disks' files and nothing else, finds them unchanged (status 0),
# reports a change (status 255), and names a file missing from its view as
# not visible to the check.
#
#   units_test.sh UNIT_FOLDER SECWATCH BIN
#
# BIN holds the secinst and secstore that set the checks up.
set -euo pipefail
if (($# != 3)); then
    echo "usage: units_test.sh UNIT_FOLDER SECWATCH BIN" >&2
    exit 2
fi
units="$1" secwatch="$2" bin="$3"
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is needed (scripts/install-deps)" >&2; exit 1; }

root="$(mktemp -d)"
loop=""
cleanup() {
    # Only while the device is still over our file: under a parallel run
    # its number may have been set free and taken by another test.
    if [[ -n $loop && "$(losetup -n --raw -O BACK-FILE "$loop" 2>/dev/null)" == "$(realpath "$root/byid.img")" ]]; then
        losetup -d "$loop" 2>/dev/null || true
    fi
    rm -rf "$root"
}
trap cleanup EXIT
system="$root/usr/lib/systemd/system"
mkdir -p "$system" "$root/var/lib/bootward" "$root/etc/bootward"
cp "$units/bootward-check@.service" "$units/bootward-check@.timer" "$system/"
install -m 755 "$secwatch" "$root/var/lib/bootward/secwatch"
# The targets the units are ordered after, as any system has them.
for target in sysinit.target basic.target shutdown.target timers.target; do
    printf '[Unit]\nDescription=%s\n' "$target" >"$system/$target"
done
# The drop-ins of vm and byid as set-up writes them (their contents are
# checked below; for the offline review their shape is what counts).
for instance in vm byid; do
    mkdir -p "$root/etc/systemd/system/bootward-check@$instance.service.d"
done
printf '[Service]\nDeviceAllow=\nBindReadOnlyPaths=/var/lib/libvirt/images/vm.qcow2\nBindReadOnlyPaths=/var/lib/libvirt/images/base.raw\n' \
    >"$root/etc/systemd/system/bootward-check@vm.service.d/disks.conf"
printf '[Service]\nDeviceAllow=\nDeviceAllow=/dev/disk/by-id/usb-bootward_test r\n' \
    >"$root/etc/systemd/system/bootward-check@byid.service.d/disks.conf"

for instance in sda vm byid; do
    status=0
    verified="$(systemd-analyze verify --man=no --root="$root" "bootward-check@$instance.service" \
        "bootward-check@$instance.timer" 2>&1)" || status=$?
    if ((status != 0)) || [[ -n $verified ]]; then
        printf 'FAIL: systemd-analyze verify of %s (status %d):\n%s\n' "$instance" "$status" "$verified"
        exit 1
    fi
    echo "pass: systemd-analyze verify bootward-check@$instance.service bootward-check@$instance.timer"

    # The threshold is on the review's scale of 0 to 100: 20 is the 2.0 shown.
    status=0
    review="$(systemd-analyze security --offline=yes --root="$root" --threshold=20 \
        "bootward-check@$instance.service" 2>&1)" || status=$?
    level="$(grep -o "Overall exposure level for bootward-check@$instance.service: [0-9.]*" <<<"$review" || true)"
    if ((status != 0)) || [[ -z $level ]]; then
        printf 'FAIL: systemd-analyze security rates %s above 2.0 (status %d):\n%s\n' "$instance" "$status" "$review"
        exit 1
    fi
    echo "pass: $level"
done

# The checks as the services run them, where this machine lets a test build
# their sandbox (root, mount namespaces): the unit's own ExecStart and
# Environment for the instance, /etc and /var read-only file systems that
# hold only the machine file, the image and the installed secwatch, each
# path of the instance's drop-in bound read-only in its place, and no
# capability left.
if [[ $(id -u) -ne 0 ]] || ! unshare -m true 2>/dev/null || ! command -v setpriv >/dev/null; then
    echo "note: no root or mount namespace here; the sandboxed checks are not run"
    exit 0
fi
for tool in secinst secstore; do
    [[ -x $bin/$tool ]] || { echo "FAIL: $bin/$tool is missing" >&2; exit 1; }
done
command -v qemu-img >/dev/null || { echo "FAIL: qemu-img is needed (scripts/install-deps)" >&2; exit 1; }

# The disks. sda: an image file, or a read-only loop device where one can
# be had. vm: a qcow2 image over a raw backing file. byid: a loop device
# over its own image, named by a by-id link.
disk() {
    truncate -s 16M "$1"
    printf 'start=2048, type=6, bootable\n' | sfdisk -q --no-reread --no-tell-kernel "$1"
    mkfs.fat --offset=2048 "$1" 15360 >/dev/null
}
# The host as the checks find it: the files at their own paths under host/.
host="$root/host"
images="$host/var/lib/libvirt/images"
mkdir -p "$images"
disk "$root/sda.img"
disk "$images/base.raw"
qemu-img create -q -f qcow2 -b base.raw -F raw "$images/vm.qcow2" >/dev/null
disk "$root/byid.img"
sda="$root/sda.img"
byid=""
if loop="$(losetup -f --show -r "$root/byid.img" 2>/dev/null)"; then
    byid="/dev/disk/by-id/usb-bootward_test"
fi

exec_start="$(sed -n 's/^ExecStart=//p' "$units/bootward-check@.service")"
environment="$(sed -n 's/^Environment=//p' "$units/bootward-check@.service")"
[[ -n $environment ]] || { echo "FAIL: the service sets no Environment= for the check" >&2; exit 1; }

# The host's view for setting up and for the check: /var holds the VM
# images, /dev/disk/by-id the link to the loop device. Runs "$@" there.
in_host_view() {
    unshare -m bash -c '
        set -e
        root="$1" loop="$2"; shift 2
        mount --make-rprivate /
        mount -t tmpfs tmpfs /var && cp -a "$root/host/var/." /var/
        if [[ -n $loop ]]; then
            mkdir -p "$root/dev" && mount -t tmpfs tmpfs "$root/dev"
            for node in null zero urandom random full tty; do
                touch "$root/dev/$node" && mount --bind "/dev/$node" "$root/dev/$node"
            done
            ln -s /proc/self/fd "$root/dev/fd"
            touch "$root/dev/${loop#/dev/}" && mount --bind "$loop" "$root/dev/${loop#/dev/}"
            mkdir -p "$root/dev/disk/by-id" && ln -s "../../${loop#/dev/}" "$root/dev/disk/by-id/usb-bootward_test"
            mount --move "$root/dev" /dev
        fi
        "$@"
    ' host-view "$root" "$loop" "$@"
}

# The stage of each instance: its machine file, its installed secwatch and
# the image saved of its disk, made in the host's view.
stage="$root/stage"
mkdir -p "$stage"
set_up() { # INSTANCE MACHINE-FILE-TEXT
    mkdir -p "$stage/$1/etc" "$stage/$1/var"
    printf '%s' "$2" >"$stage/$1/etc/$1.toml"
    install -m 755 "$secwatch" "$stage/$1/var/secwatch"
    in_host_view "$bin/secinst" --machine "$stage/$1/etc/$1.toml" "$stage/$1/var/secwatch" >/dev/null
    in_host_view "$bin/secstore" --require-formats --machine "$stage/$1/etc/$1.toml" C: "$stage/$1/var/$1.img" 2>/dev/null
}

# The check of INSTANCE in its sandbox, with the drop-in DROP_IN (a file;
# empty: none). Its stderr (the rows, as the journal gets them) on stdout.
sandboxed() { # INSTANCE DROP_IN
    local command="${exec_start//%i/$1}"
    in_host_view bash -c '
        set -e
        root="$1" stage="$2" instance="$3" dropin="$4" environment="$5"; shift 5
        # The paths the drop-in shows the check, held aside before /var is
        # covered.
        paths=()
        if [[ -n $dropin ]]; then
            while IFS= read -r line; do paths+=("${line#BindReadOnlyPaths=}"); done \
                < <(grep "^BindReadOnlyPaths=" "$dropin")
        fi
        view="$root/view/$instance"
        mkdir -p "$view"
        for index in "${!paths[@]}"; do
            touch "$view/$index"
            [[ -e ${paths[$index]} ]] && mount --bind "${paths[$index]}" "$view/$index"
        done
        mount -t tmpfs tmpfs /etc && mkdir /etc/bootward && cp "$stage/$instance/etc/$instance.toml" /etc/bootward/
        mount -t tmpfs tmpfs /var && mkdir -p /var/lib/bootward &&
            cp -p "$stage/$instance/var/secwatch" "$stage/$instance/var/$instance.img" /var/lib/bootward/
        for index in "${!paths[@]}"; do
            mkdir -p "$(dirname "${paths[$index]}")" && touch "${paths[$index]}"
            mount --bind "$view/$index" "${paths[$index]}" && mount -o remount,ro,bind "${paths[$index]}"
        done
        mount -o remount,ro /etc && mount -o remount,ro /var
        exec env "${environment//%n/bootward-check@$instance.service}" \
            setpriv --bounding-set=-all --inh-caps=-all --no-new-privs "$@" </dev/null
    ' sandbox "$root" "$stage" "$1" "$2" "$environment" $command 2>&1 >/dev/null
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

changed_boot_sector() { # IMAGE: a byte inside the compared range of the boot sector at LBA 2048
    printf '\x90' | dd of="$1" bs=1 seek=$((2048 * 512 + 100)) conv=notrunc status=none
}

# sda: the template alone, as existing instances have it.
set_up sda "$(printf '[drives.C]\nimage = "%s"\nformat = "raw"\nwrite_protected = true\n' "$sda")"
status=0; rows="$(sandboxed sda "")" || status=$?
expect "the check of sda (the template alone) finds its disk unchanged" "$status" 0 "$rows" \
    "Partition-table ...OK." "Bootsector ...OK."
changed_boot_sector "$sda"
status=0; rows="$(sandboxed sda "")" || status=$?
expect "the check of sda reports the changed boot sector" "$status" 255 "$rows" \
    "The bootsector differs from the saved one." "at LBA 2048 differs in bytes 100"

# vm: a qcow2 image over its backing file, in /var/lib/libvirt/images.
vm_toml='[drives.C]
image = "/var/lib/libvirt/images/vm.qcow2"
format = "qcow2"
write_protected = true
'
set_up vm "$vm_toml"
dropin="$stage/vm/disks.conf"
in_host_view "$stage/vm/var/secwatch" --require-formats --machine "$stage/vm/etc/vm.toml" --check-drop-in >"$dropin"
for line in "DeviceAllow=" "BindReadOnlyPaths=/var/lib/libvirt/images/vm.qcow2" \
    "BindReadOnlyPaths=/var/lib/libvirt/images/base.raw"; do
    grep -qxF "$line" "$dropin" || { printf 'FAIL: the drop-in of vm has no line %s:\n' "$line"; cat "$dropin"; exit 1; }
done
if (($(grep -c '^[A-Z]' "$dropin") != 3)); then
    printf 'FAIL: the drop-in of vm shows the check more than its disk:\n'; cat "$dropin"; exit 1
fi
echo "pass: the drop-in of vm shows the check the image and its backing file, and nothing else"
status=0; rows="$(sandboxed vm "$dropin")" || status=$?
expect "the check of vm reads the qcow2 image and its backing file and finds them unchanged" "$status" 0 \
    "$rows" "Partition-table ...OK." "Bootsector ...OK."
# Without the drop-in the image is outside the check's view, and it says so.
status=0; rows="$(sandboxed vm "")" || status=$?
expect "the check of vm without its drop-in names the image as not visible to the check" "$status" 78 "$rows" \
    "'/var/lib/libvirt/images/vm.qcow2' is not visible to the check bootward-check@vm.service" \
    "see the manual's \"Daily checks with systemd\""
# A drop-in written before the backing file came: the backing file is not visible.
grep -v base.raw "$dropin" >"$dropin.old"
status=0; rows="$(sandboxed vm "$dropin.old")" || status=$?
expect "the check of vm with a drop-in that misses the backing file names it as not visible" "$status" 78 \
    "$rows" "not visible to the check bootward-check@vm.service"
# A change the guest made: its boot sector, written into the qcow2 image.
qemu-io -f qcow2 -c "write -P 0x90 $((2048 * 512 + 100)) 1" "$images/vm.qcow2" >/dev/null
status=0; rows="$(sandboxed vm "$dropin")" || status=$?
expect "the check of vm reports the boot sector the guest changed" "$status" 255 "$rows" \
    "The bootsector differs from the saved one." "at LBA 2048 differs in bytes 100"

# byid: a disk by its stable name.
if [[ -z $byid ]]; then
    echo "note: no loop device can be set up here; the check of a disk by its by-id name is not run"
    exit 0
fi
set_up byid "$(printf '[drives.C]\nimage = "%s"\nwrite_protected = true\n' "$byid")"
dropin="$stage/byid/disks.conf"
in_host_view "$stage/byid/var/secwatch" --require-formats --machine "$stage/byid/etc/byid.toml" --check-drop-in \
    >"$dropin"
if ! grep -qxF "DeviceAllow=$byid r" "$dropin" || (($(grep -c '^[A-Z]' "$dropin") != 2)); then
    printf 'FAIL: the drop-in of byid does not allow exactly its device:\n'; cat "$dropin"; exit 1
fi
echo "pass: the drop-in of byid allows the check its device by its by-id name, and nothing else"
status=0; rows="$(sandboxed byid "$dropin")" || status=$?
expect "the check of byid reads the loop device by its by-id name and finds it unchanged" "$status" 0 "$rows" \
    "Partition-table ...OK." "Bootsector ...OK."
changed_boot_sector "$root/byid.img"
status=0; rows="$(sandboxed byid "$dropin")" || status=$?
expect "the check of byid reports the changed boot sector" "$status" 255 "$rows" \
    "The bootsector differs from the saved one." "at LBA 2048 differs in bytes 100"
