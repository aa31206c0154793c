// SPDX-License-Identifier: MIT
// The format probe's look at a disk, and the tests of its bytes that the
// formats' table tells each format by.
#include "platform/host/disks/image_probe.h"

#include <algorithm>
#include <cstring>

#include "platform/host/base/byte_order.h"
#include "shared/mbr.h"

namespace bootward::vpc {
namespace {

bool VhdFooter(const uint8_t* sector) { return std::memcmp(sector, "conectix", 8) == 0; }

}  // namespace

// The length test comes first, so a magic that would run past a short file's end fails without
// being compared.
bool Starts(const Look& look, size_t at, std::string_view magic) {
    return look.firstLength >= at + magic.size() &&
           std::memcmp(look.first.data() + at, magic.data(), magic.size()) == 0;
}

bool VhdFooterAtStart(const Look& look) { return Starts(look, 0, "conectix"); }

bool VhdFooterAtEnd(const Look& look) { return look.haveLast && VhdFooter(look.last.data()); }

bool EndsAsBootSector(const Look& look) {
    // The signature ends the sector, so a file shorter than 512 bytes never passes.
    return look.firstLength == ProbedSectorSize && mbr::HasSignature(look.first.data());
}

uint32_t FirstSector32(const Look& look, size_t at) {
    // A caller cannot tell this 0 from a stored one.
    if (look.firstLength < at + 4) return 0;
    return LittleEndian32(look.first.data() + at);
}

uint64_t VhdRounding(const Look& look) {
    // The footer at the end wins; otherwise the first sector is taken unchecked, so the disk must
    // already be known as a VHD.
    const uint8_t* footer =
        look.haveLast && VhdFooter(look.last.data()) ? look.last.data() : look.first.data();
    const uint64_t heads = footer[58];
    const uint64_t sectors = footer[59];
    // 16 heads of 63 sectors give 516096 bytes; a zero in either falls back to 512, so the result
    // is never 0.
    return heads * sectors == 0 ? ProbedSectorSize : heads * sectors * ProbedSectorSize;
}

Look LookAt(const DiskFile& file) {
    Look look;
    look.firstLength = static_cast<size_t>(std::min<uint64_t>(file.Size(), ProbedSectorSize));
    // Length 0 makes the first-sector tests fail after a failed read.
    if (file.ReadAt(0, look.first.data(), look.firstLength) != TransferResult::Done) look.firstLength = 0;
    // The size test keeps the subtraction from wrapping; a 1000-byte file's last sector starts at
    // byte 488.
    look.haveLast = file.Size() >= ProbedSectorSize &&
                    file.ReadAt(file.Size() - ProbedSectorSize, look.last.data(), ProbedSectorSize) ==
                        TransferResult::Done;
    return look;
}

}  // namespace bootward::vpc
