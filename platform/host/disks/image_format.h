// SPDX-License-Identifier: MIT
// The formats a disk may be in, as the machine file and --drive name them
// and the disk-image code reads them.
#pragma once
#include <cstdint>

namespace bootward::vpc {

// Every format the probe tells: raw, those read here, then those recognised
// and refused. qcow version 1 and qcow2 are two, as they are two readers;
// both are "qcow" to the user. Their rows are DiskFormats (disk_formats.cpp).
enum class ImageFormat : uint8_t { Raw, Vhd, Vhdx, Qcow, Qcow2, Vmdk, Vdi, Qed, Parallels, Luks };

}  // namespace bootward::vpc
