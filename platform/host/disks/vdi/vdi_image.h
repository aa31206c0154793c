// SPDX-License-Identifier: MIT
// VirtualBox's disk image (VDI), read here from the format's published
// description: a header, a block map naming where each block of the disk
// lies in the file, and the blocks. Static and dynamic images are read; a
// differencing image names its parent only by a UUID that no file records
// beside it, so it is refused with the way to a whole copy.
#pragma once
#include <memory>

#include "platform/host/disks/disk_file.h"
#include "platform/host/disks/disk_image.h"

namespace bootward::vpc {

// Opens the VDI image in `file`. The problem is a phrase about the image
// ("is a VDI image that ..."), empty when it opened; a refusal that gives
// its own way out carries it after "; ".
OpenedImage OpenVdiImage(std::unique_ptr<DiskFile> file);

}  // namespace bootward::vpc
