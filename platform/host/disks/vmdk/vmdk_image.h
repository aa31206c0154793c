// SPDX-License-Identifier: MIT
// VMware's virtual disks (VMDK): a descriptor that lists the disk's extents
// in order (flat ranges of a raw file, sparse extents, zeros), or a sparse
// extent that is the whole disk and carries its descriptor inside;
// stream-optimised disks, whose grains are compressed and whose grain
// directory is found through the footer; a chain of parents, each named by
// the descriptor of the disk that is a difference to it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/disks/disk_file.h"
#include "platform/host/disks/disk_image.h"

namespace bootward::vpc {

// Whether a file whose first bytes are `bytes` (the whole file when
// `wholeFile`) is a VMDK descriptor to the format probe: text that opens as
// QEMU tells a descriptor (comment lines, whatever they say, and lines of
// blanks, then "version=1", "2" or "3" on a line of its own), or text with
// an extent line in it ("RW 8192 FLAT ..."), which is read as a descriptor
// or refused, never as a raw disk of text.
bool TellsVmdkDescriptor(const uint8_t* bytes, size_t length, bool wholeFile);

// Opens the VMDK disk whose first file is `file` (a descriptor, or a sparse
// extent that is the whole disk), with every extent it lists and the parent
// it names (below `chain`). The problem is a phrase about the disk: "is a
// vmdk image that ...".
OpenedImage OpenVmdkImage(std::unique_ptr<DiskFile> file, const ImageChain& chain);

}  // namespace bootward::vpc
