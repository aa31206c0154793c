// SPDX-License-Identifier: MIT
// VMware's virtual disks (VMDK): a descriptor that lists the disk's extents
// in order (flat ranges of a raw file, sparse extents, zeros), or a sparse
// extent that is the whole disk and carries its descriptor inside;
// stream-optimised disks, whose grains are compressed and whose grain
// directory is found through the footer; a chain of parents, each named by
// the descriptor of the disk that is a difference to it.
#pragma once
#include <memory>
#include <string>

#include "platform/host/disks/disk_file.h"
#include "platform/host/disks/disk_image.h"

namespace bootward::vpc {

// Opens the VMDK disk whose first file is `file` (a descriptor, or a sparse
// extent that is the whole disk), with every extent it lists and the parent
// it names (below `chain`). The problem is a phrase about the disk: "is a
// vmdk image that ...".
OpenedImage OpenVmdkImage(std::unique_ptr<DiskFile> file, const ImageChain& chain);

}  // namespace bootward::vpc
