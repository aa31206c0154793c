// SPDX-License-Identifier: MIT
// The boot records the tools work on: the 512-byte sector, the partition
// table of a hard disk's first sector, and the boot sector's system name.
#pragma once
#include <cstdint>

#include "shared/mbr.h"

namespace bootward {

constexpr uint16_t SectorSize = 512;

// One sector exactly as the disk services deliver or take it.
struct SectorBuffer {
    uint8_t bytes[SectorSize];
};

// Bytes 1 to 3 hold the partition's first sector in the packed form the
// disk services take in CH, CL and DH, so they are passed on as stored.
struct PartitionEntry {
    uint8_t bootIndicator;  // exactly 80h: the active partition
    uint8_t startHead;
    uint8_t startSector;    // bits 0-5 sector, bits 6-7 cylinder bits 8-9
    uint8_t startCylinder;  // cylinder bits 0-7
};

constexpr uint16_t PartitionTableOffset = mbr::TableOffset;
constexpr uint16_t PartitionEntrySize = mbr::EntrySize;
constexpr uint8_t ActiveIndicator = 0x80;

// Entry k, from 1 to 4, of a partition-table sector.
PartitionEntry EntryOf(const SectorBuffer& sector, uint8_t entry);

// The 16 bytes of entry k, from 1 to 4, as the table holds them.
const uint8_t* EntryBytes(const SectorBuffer& sector, uint8_t entry);

// A drive's first sector (cylinder 0, head 0, sector 1) in the form of a
// partition entry, whose start bytes address it.
extern const uint8_t FirstSectorEntry[PartitionEntrySize];

// Where the sector at the start of an entry lies when its CHS bytes do not
// address it: the start partitioners write for a partition beyond what CHS
// can address is cylinder 1023, sector 63 (bytes 2 and 3 both FFh, any
// head), with the real start in the LBA field (bytes 8 to 11). That LBA;
// 0 when the sector is read at the CHS bytes as stored (no mark, or no LBA
// beside it).
uint32_t StartLba(const uint8_t* entry);

// 1 to 4 for the active entry (the last one marked exactly 80h), 0 for none.
uint8_t FindActivePartition(const SectorBuffer& sector);

// Ends the run through FatalExit, without the usage line, naming the hard
// disk by the character whose code is drive - 50h.
[[noreturn]] void NoActivePartitionExit(uint8_t drive);

constexpr uint16_t SystemNameOffset = 3;
constexpr uint16_t SystemNameLength = 8;

// The compare window skips the BIOS parameter block and the system name
// (bytes 0 to 29) and the last three bytes: only bytes 30 to 508 decide
// whether a boot sector has changed.
constexpr uint16_t CompareWindowFirst = 30;
constexpr uint16_t CompareWindowLast = 508;

bool BootSectorsDiffer(const SectorBuffer& disk, const SectorBuffer& saved);
bool SystemNamesDiffer(const SectorBuffer& disk, const SectorBuffer& saved);

}  // namespace bootward
