// SPDX-License-Identifier: MIT
// The format probe's look at a disk: its first sector and its last, which
// each format's row in DiskFormats (disk_formats.cpp) tells its format from
// when the probe's rule lets the content decide.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/host/disks/disk_file.h"

namespace bootward::vpc {

constexpr uint32_t ProbedSectorSize = 512;

struct Look {
    std::array<uint8_t, ProbedSectorSize> first{};
    std::array<uint8_t, ProbedSectorSize> last{};
    size_t firstLength = 0;
    bool haveLast = false;
};

// What the first sector (and, for a VHD, the last) of a file says it holds.
Look LookAt(const DiskFile& file);
// Whether the first sector holds `magic` at `at`.
bool Starts(const Look& look, size_t at, std::string_view magic);
// Whether a VHD's footer starts the file, as a dynamic or differencing
// VHD's copy of it does.
bool VhdFooterAtStart(const Look& look);
// Whether a VHD's footer ends the file.
bool VhdFooterAtEnd(const Look& look);
// Whether the first sector ends in 55h AAh, as a sector the PC boots does.
bool EndsAsBootSector(const Look& look);
// The little-endian 32-bit number at `at` of the first sector; 0 past its end.
uint32_t FirstSector32(const Look& look, size_t at);
// A VHD rounds its size up to whole cylinders of the geometry in its footer.
uint64_t VhdRounding(const Look& look);

}  // namespace bootward::vpc
