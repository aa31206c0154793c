// SPDX-License-Identifier: MIT
// qcow version 1, QEMU's first disk format: read here, strictly, from the
// format's published description; never written.
#pragma once
#include <memory>

#include "platform/host/disks/disk_image.h"

namespace bootward::vpc {

// Opens the qcow version 1 image in `file` and its backing file, `chain`
// being what lies above it (empty for a drive's image). The problem is a
// phrase about the image ("is a qcow image that ...").
OpenedImage OpenQcow1Image(std::unique_ptr<DiskFile> file, const ImageChain& chain);

}  // namespace bootward::vpc
