#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The package's removal, as dpkg runs its maintainer scripts on a root of
# its own (DPKG_ROOT), with the daily check's units installed and checks
# enabled for two disks by systemctl: remove (prerm, the files removed,
# postrm) leaves no check enabled and none whose unit is missing, only
# masked ones; a reinstall (postinst) enables them again; purge leaves no
# enablement link, no mask and no dangling link of a check, and every file
# of the user's (machine files, saved images, the installed secwatch, a
# drop-in) as it was. The scripts stop the running checks only on a system
# that runs systemd, which a test root is not.
#
#   removal_test.sh SCRIPT_FOLDER UNIT_FOLDER
set -euo pipefail
if (($# != 2)); then
    echo "usage: removal_test.sh SCRIPT_FOLDER UNIT_FOLDER" >&2
    exit 2
fi
scripts="$1" units="$2"
command -v systemctl >/dev/null || { echo "systemctl is needed (scripts/install-deps)" >&2; exit 1; }

root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
system="$root/usr/lib/systemd/system"
etc="$root/etc/systemd/system"
checks="bootward-check@sda.timer bootward-check@vm.timer"

install_units() {
    mkdir -p "$system"
    cp "$units/bootward-check@.service" "$units/bootward-check@.timer" "$system/"
}
remove_units() { rm -f "$system/bootward-check@.service" "$system/bootward-check@.timer"; }
script() { DPKG_ROOT="$root" sh "$scripts/$1" "$2"; }
fail() { printf 'FAIL: %s\n' "$1"; find "$etc" -name 'bootward-check@*' -printf '  %p -> %l\n'; exit 1; }

# The targets the units are ordered after and wanted by, as any system has.
mkdir -p "$system" "$etc"
for target in sysinit.target basic.target shutdown.target timers.target; do
    printf '[Unit]\nDescription=%s\n' "$target" >"$system/$target"
done
install_units
script postinst configure
# The user's own files: machine files, saved images, the installed copy, a drop-in.
mkdir -p "$root/etc/bootward" "$root/var/lib/bootward" "$etc/bootward-check@vm.service.d"
for file in etc/bootward/sda.toml etc/bootward/vm.toml var/lib/bootward/sda.img var/lib/bootward/vm.img \
    var/lib/bootward/secwatch etc/systemd/system/bootward-check@vm.service.d/disks.conf; do
    printf '%s\n' "$file" >"$root/$file"
done
user_files="$(cd "$root" && find etc/bootward var/lib/bootward etc/systemd/system/bootward-check@vm.service.d -type f | sort | xargs sha256sum)"
# shellcheck disable=SC2086
systemctl --root="$root" enable $checks >/dev/null 2>&1
for check in $checks; do
    [[ $(systemctl --root="$root" is-enabled "$check" 2>&1) == enabled ]] || fail "$check is not enabled at the start"
done

# Remove.
script prerm remove
remove_units
script postrm remove
for check in $checks; do
    state="$(systemctl --root="$root" is-enabled "$check" 2>&1 || true)"
    [[ $state == masked ]] || fail "after remove $check is '$state', not masked"
done
dangling="$(find "$root/etc" -xtype l)"
[[ -z $dangling ]] || fail "after remove links dangle: $dangling"
echo "pass: after remove no check is enabled (each enabled one is masked) and no link dangles"

# Installed again: enabled as before.
install_units
script postinst configure
for check in $checks; do
    state="$(systemctl --root="$root" is-enabled "$check" 2>&1 || true)"
    [[ $state == enabled ]] || fail "after a reinstall $check is '$state', not enabled"
done
echo "pass: a reinstall enables the checks again"

# Purge: remove, then purge.
script prerm remove
remove_units
script postrm remove
script postrm purge
left="$(find "$etc" -name 'bootward-check@*' ! -path '*/bootward-check@vm.service.d*')"
[[ -z $left ]] || fail "after purge a check's links are left: $left"
dangling="$(find "$root/etc" -xtype l)"
[[ -z $dangling ]] || fail "after purge links dangle: $dangling"
for check in $checks; do
    state="$(systemctl --root="$root" is-enabled "$check" 2>&1 || true)"
    [[ $state != enabled && $state != masked ]] || fail "after purge $check is '$state'"
done
echo "pass: after purge no check is enabled or masked, and no link dangles"
after="$(cd "$root" && find etc/bootward var/lib/bootward etc/systemd/system/bootward-check@vm.service.d -type f | sort | xargs sha256sum)"
[[ $after == "$user_files" ]] || fail "purge changed the user's files"
echo "pass: purge leaves the user's machine files, images, installed secwatch and drop-in"
