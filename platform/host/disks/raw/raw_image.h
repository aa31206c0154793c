// SPDX-License-Identifier: MIT
// A raw disk: an image file or a block device, sector for sector, read and
// written with positioned I/O.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/host/disks/disk_file.h"
#include "platform/host/disks/disk_image.h"

namespace bootward::vpc {

// The disk in `file`, which hands its descriptor over; `probedFirstSector`
// (512 bytes, or null) is its first sector as the format probe read it.
std::unique_ptr<DiskImage> OpenRawImage(DiskFile& file, const uint8_t* probedFirstSector);

// The disk of another format whose data is the file's first `size` bytes
// as they are (a fixed VHD: all but its footer), read the same way and
// never written; its size rounded as `format` rounds it.
std::unique_ptr<DiskImage> OpenRawData(DiskFile& file, ImageFormat format, uint64_t size, uint64_t rounding,
                                       const uint8_t* probedFirstSector);

}  // namespace bootward::vpc
