// SPDX-License-Identifier: MIT
// The hard disk as SECPATH reads it: its size, and runs of sectors read at
// their LBA through the int 13h extensions, or by CHS below cylinder 1024
// where the BIOS has none.
#pragma once
#include <cstdint>

#include "shared/boot_records.h"

namespace bootward {

// Sectors read at once: 16 (8 KiB) per request.
constexpr uint8_t RunSectors = 16;

struct DiskShape {
    uint64_t sectors;     // the disk's size: 48h's total, else what CHS reaches
    uint64_t tableBound;  // where a table's positions must end: the size, or all of 32 bits by CHS
    uint32_t chsSectors;  // what function 02h reaches (cylinders below 1024)
    uint16_t heads;
    uint8_t sectorsPerTrack;
    bool extensions;
};

extern DiskShape Disk;
extern uint8_t DiskDrive;

// Asks the BIOS for the extensions (41h), the size (48h) and the geometry
// (08h) of `drive`.
void SetUpDisk(uint8_t drive);

// Reads `count` (1 to RunSectors) sectors from `lba` into `buffer`, split
// where the buffer crosses a 64 KiB physical boundary; a read that fails,
// or lies past cylinder 1023 without the extensions, ends the run with
// "Disk read error" (after LeaveDiskVector).
void ReadDiskSectors(uint64_t lba, uint8_t count, uint8_t* buffer);

// Defined by the tool: a sector's room that holds nothing while a read is
// made; a sector that would straddle a 64 KiB boundary is read through it.
extern SectorBuffer FileBlock;

// Defined by the tool: puts the int 13h vector back when it is redirected.
void LeaveDiskVector();

}  // namespace bootward
