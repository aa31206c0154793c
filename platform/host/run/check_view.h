// SPDX-License-Identifier: MIT
// The daily check's view of the system: the systemd service shows the check
// only the files it reads. What it must show for a machine's disks is
// written at set-up as a drop-in (--check-drop-in); a file missing from its
// view is named as not visible to the check (host_file.h).
#pragma once
#include <string>

namespace bootward::vpc {

// The drop-in for bootward-check@NAME.service that shows the check every
// file and device the built machine's disks are made of (each drive's
// image or device, its parents, extents and data files), read-only: files
// by BindReadOnlyPaths=, devices by DeviceAllow= (which it sets anew, so
// the template's own /dev/NAME is dropped for a disk that is no device of
// that name). `machineFile` is named in its head.
std::string CheckDropIn(const std::string& machineFile);

}  // namespace bootward::vpc
