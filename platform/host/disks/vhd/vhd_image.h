// SPDX-License-Identifier: MIT
// VHD disks (fixed, dynamic, differencing), the format of Virtual PC and
// Hyper-V's first disks: read here, strictly, from the format's published
// description. Each parent of a differencing disk is opened as every file
// of a disk is, and must be the disk its child was made from.
#pragma once
#include <cstdint>
#include <memory>
#include <span>

#include "platform/host/disks/disk_file.h"
#include "platform/host/disks/disk_image.h"

namespace bootward::vpc {

// What the format probe has read of a file: its first and its last sector
// (either may be empty). The footer and its copy are taken from them, not
// read again.
struct ProbedSectors {
    std::span<const uint8_t> first;
    std::span<const uint8_t> last;
};

// Opens the VHD disk in `file`, whose size the machine sees rounded up to
// whole units of `rounding` bytes, with the parents of a differencing disk
// (below `chain`). The problem is a phrase about the disk: "is a vhd image
// that ...".
OpenedImage OpenVhdImage(std::unique_ptr<DiskFile> file, uint64_t rounding, const ProbedSectors& probed,
                         const ImageChain& chain);

}  // namespace bootward::vpc
