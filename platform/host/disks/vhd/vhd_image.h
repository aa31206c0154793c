// SPDX-License-Identifier: MIT
// VHD (fixed, dynamic, differencing) and VHDX disks, read through libvhdi
// over files that we open: the library reads the image through a handle of
// ours, and each parent of a differencing disk is opened here, as every
// file of a disk is, then joined to its child.
#pragma once
#include <cstdint>
#include <memory>
#include <span>

#include "platform/host/disks/disk_file.h"
#include "platform/host/disks/disk_image.h"

namespace bootward::vpc {

// What the format probe has read of a file: its first and its last sector
// (either may be empty). The library's own reads of those bytes while it
// opens the file are answered from them, not read again.
struct ProbedSectors {
    std::span<const uint8_t> first;
    std::span<const uint8_t> last;
};

// Opens the VHD (`format` Vhd) or VHDX disk in `file`, whose size the
// machine sees rounded up to whole units of `rounding` bytes, with the
// parents of a differencing disk (below `chain`). The problem is a phrase
// about the disk: "is a vhd image that ...".
OpenedImage OpenVhdImage(std::unique_ptr<DiskFile> file, ImageFormat format, uint64_t rounding,
                         const ProbedSectors& probed, const ImageChain& chain);

}  // namespace bootward::vpc
