// SPDX-License-Identifier: MIT
// The partition table, the active-entry search and the boot-sector compares.
#include "shared/boot_records.h"

#include "shared/frame.h"

using namespace std::string_view_literals;

namespace bootward {

namespace {

constexpr uint8_t PartitionEntries = mbr::Entries;
constexpr uint8_t HardDiskDigitBase = 0x50;  // 128 - 50h is the digit 0
// The sector byte (cylinder bits 8-9 and sector 63) and the cylinder byte
// (bits 0-7) all set, read as one word: cylinder 1023, sector 63.
constexpr uint16_t StartChsOffset = mbr::StartChsOffset + 1;
constexpr uint16_t BeyondChsMark = 0xFFFF;
constexpr uint16_t StartLbaOffset = mbr::StartLbaOffset;

bool RangesDiffer(const SectorBuffer& disk, const SectorBuffer& saved, uint16_t first, uint16_t last) {
    for (uint16_t offset = first; offset <= last; ++offset)
        if (disk.bytes[offset] != saved.bytes[offset]) return true;
    return false;
}

}  // namespace

PartitionEntry EntryOf(const SectorBuffer& sector, uint8_t entry) {
    if (entry < 1 || entry > PartitionEntries) return PartitionEntry{};
    // The fields lie in the entry's first four bytes in their own order.
    static_assert(sizeof(PartitionEntry) == 4);
    PartitionEntry result;
    __builtin_memcpy(&result, EntryBytes(sector, entry), sizeof result);
    return result;
}

const uint8_t* EntryBytes(const SectorBuffer& sector, uint8_t entry) {
    return sector.bytes + PartitionTableOffset + PartitionEntrySize * (entry - 1);
}

const uint8_t FirstSectorEntry[PartitionEntrySize] = {0, 0, 1, 0};

uint32_t StartLba(const uint8_t* entry) {
    uint16_t chs;
    __builtin_memcpy(&chs, entry + StartChsOffset, sizeof chs);
    uint32_t lba = 0;
    if (chs == BeyondChsMark) __builtin_memcpy(&lba, entry + StartLbaOffset, sizeof lba);
    return lba;
}

uint8_t FindActivePartition(const SectorBuffer& sector) {
    uint8_t active = 0;
    for (uint8_t entry = 1; entry <= PartitionEntries; ++entry)
        if (EntryOf(sector, entry).bootIndicator == ActiveIndicator) active = entry;
    return active;
}

void NoActivePartitionExit(uint8_t drive) {
    const char digit = static_cast<char>(static_cast<uint8_t>(drive - HardDiskDigitBase));
    FatalExitText(Compose("No active bootsector found for harddisk "sv, digit), Usage::Without);
}

bool BootSectorsDiffer(const SectorBuffer& disk, const SectorBuffer& saved) {
    return RangesDiffer(disk, saved, CompareWindowFirst, CompareWindowLast);
}

bool SystemNamesDiffer(const SectorBuffer& disk, const SectorBuffer& saved) {
    return RangesDiffer(disk, saved, SystemNameOffset, SystemNameOffset + SystemNameLength - 1);
}

}  // namespace bootward
