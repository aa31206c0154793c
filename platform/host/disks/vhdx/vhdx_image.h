// SPDX-License-Identifier: MIT
// VHDX disks (fixed, dynamic, differencing), the format of Hyper-V: read
// here, strictly, from the format's published description. A disk whose
// log holds writes not yet made to it is refused with the command that
// replays them: the log is never replayed here, and the file never written.
#pragma once
#include <memory>

#include "platform/host/disks/disk_file.h"
#include "platform/host/disks/disk_image.h"

namespace bootward::vpc {

// Opens the VHDX disk in `file`, with the parents of a differencing disk
// (below `chain`). The problem is a phrase about the disk: "is a vhdx
// image that ...".
OpenedImage OpenVhdxImage(std::unique_ptr<DiskFile> file, const ImageChain& chain);

}  // namespace bootward::vpc
