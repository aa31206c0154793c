// SPDX-License-Identifier: MIT
// The boot path of a hard disk: every sector that the code run at start can
// come from, found region by region from the disk's own tables, each
// position checked against the disk's size before it is read.
#pragma once
#include <cstdint>

#include "secpath/disk_reads.h"
#include "shared/boot_records.h"

namespace bootward {

enum class RegionKind : uint8_t {
    FirstSector = 1,    // sector 0, the MBR or the protective MBR
    MbrGap,             // the sectors after sector 0 up to the first partition
    ExtendedRecord,     // an EBR of the extended chain
    GptHeader,          // LBA 1
    GptEntries,         // the entry array the header names
    BackupGptHeader,    // where the header says (the disk's last sector)
    BackupGptEntries,   // the array the backup header names
    BiosBootPartition,  // GRUB's core image on a GPT disk
    PartitionBoot,      // a partition's boot sector and its file system's boot code
};
constexpr uint8_t LastRegionKind = static_cast<uint8_t>(RegionKind::PartitionBoot);

// What the listing and the check say beside a region: the boot loader or
// file system recognised there, or why a table it holds was not followed.
enum class RegionNote : uint8_t {
    None,
    Grub,
    Fat,
    Ntfs,
    Exfat,
    Damaged,      // a GPT header or entry array whose signature or CRC-32 is wrong
    OutsideDisk,  // it points outside the disk
    Overlaps,     // it points into a region already taken
    Loops,        // the extended chain comes back to an EBR
    TooMany,      // more regions, sectors or partitions than a path holds
};
constexpr uint8_t LastRegionNote = static_cast<uint8_t>(RegionNote::TooMany);

// A region as the path file stores it (16 bytes, little-endian; its first
// sector a 64-bit LBA). A region of no sectors names a table entry that was
// not followed.
struct Region {
    uint64_t first;
    uint32_t count;
    RegionKind kind;
    RegionNote note;
    uint8_t partition;  // the partition's number (1 up) for its boot code and its EBR, else 0
    uint8_t reserved;
};
static_assert(sizeof(Region) == 16);

constexpr uint16_t MaxRegions = 264;
constexpr uint16_t MaxPathSectors = 8192;
constexpr uint16_t MostGapSectors = 2048;
constexpr uint16_t MostBiosBootSectors = 2048;
constexpr uint8_t MostExtendedRecords = 128;

bool SameRegion(const Region& left, const Region& right);

// Whether `count` sectors from `first` end by `bound`, with no sum that wraps.
bool Inside(uint64_t first, uint32_t count, uint64_t bound);

// What a walk hands on: each region's start, its sectors in order (with
// the first one's place in the region), and its end, when its note is known.
struct PathVisitor {
    void (*begin)(const Region& region);
    void (*sectors)(const uint8_t* data, uint32_t done, uint8_t count);
    void (*end)(const Region& region);
};

// The sectors of the last read, RunSectors of them at most.
extern uint8_t Run[];

// The regions of the last walk, in the order it found them.
extern Region PathRegions[MaxRegions];
extern uint16_t PathRegionCount;
extern uint16_t PathSectorCount;

// Walks the boot path of the disk SetUpDisk set up; every sector of a
// region is read once.
void WalkBootPath(const PathVisitor& visitor);

// Whether `length` bytes are all zero.
bool AllZero(const uint8_t* bytes, uint16_t length);

// GRUB's mark in a sector: its name, or its core image's message.
bool HoldsGrub(const uint8_t* sector);

}  // namespace bootward
