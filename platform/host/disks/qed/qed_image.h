// SPDX-License-Identifier: MIT
// QED, QEMU's enhanced disk format, read here from its published
// description: a header, then a two-level map (an L1 table naming L2
// tables, whose entries name the data clusters), over a backing file or
// none.
#pragma once
#include <memory>

#include "platform/host/disks/disk_file.h"
#include "platform/host/disks/disk_image.h"

namespace bootward::vpc {

// Opens the QED image in `file` and its backing file, `chain` being what
// lies above it (empty for a drive's image). The problem is a phrase about
// the image ("is a QED image that ..."), empty when it opened.
OpenedImage OpenQedImage(std::unique_ptr<DiskFile> file, const ImageChain& chain);

}  // namespace bootward::vpc
