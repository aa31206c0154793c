// SPDX-License-Identifier: MIT
// The boot path file: a map (a header naming the format and its version,
// the disk's size, the regions and which of their sectors are not zero),
// the sectors that are not zero, and an end block whose last four bytes are
// the CRC-32 of everything before them; all in 512-byte blocks.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/dos_files.h"
#include "secpath/boot_path.h"

namespace bootward {

// The CRC-32 of zlib and of GPT (reflected, polynomial EDB88320h), kept
// running: start with Crc32Start, and the CRC is the complement at the end.
constexpr uint32_t Crc32Start = 0xFFFFFFFF;
void PrepareCrc32();
uint32_t Crc32(uint32_t crc, const uint8_t* data, uint32_t length);

inline constexpr std::string_view PathMagic = "BOOTWARD PATH\r\n\x1A";
static_assert(PathMagic.size() == 16);
constexpr uint16_t PathVersion = 1;

// The header's fields, by their offsets.
namespace map {
constexpr uint16_t Version = 16;
constexpr uint16_t RegionCount = 18;
constexpr uint16_t PathSectors = 20;
constexpr uint16_t DiskSectors = 24;
constexpr uint16_t StoredSectors = 32;
constexpr uint16_t Regions = 48;  // 16 bytes a region, then the sectors' bits
}  // namespace map

constexpr uint16_t BlockSize = 512;
constexpr uint16_t EndCrcOffset = BlockSize - 4;
constexpr uint16_t MostMapBlocks =
    (map::Regions + MaxRegions * sizeof(Region) + MaxPathSectors / 8 + BlockSize - 1) / BlockSize;

// The map of the file being written or read.
alignas(uint64_t) extern uint8_t MapBuffer[MostMapBlocks * BlockSize];

// Blocks the map of `regions` regions and `sectors` sectors takes.
uint16_t MapBlocksOf(uint16_t regions, uint16_t sectors);
// Bit `index` of the map's sector bits: 1 for a sector that is not zero.
bool StoredSector(uint16_t index);

struct PathMap {
    uint16_t regions;
    uint16_t sectors;
    uint32_t stored;
    uint64_t diskSectors;
    const Region* Regions() const { return reinterpret_cast<const Region*>(MapBuffer + map::Regions); }
};

// The map of the last walk, with the sectors' bits `bits` (1 for a sector
// that is not zero, none set past the walk's sectors) of which `stored`
// are set, made in MapBuffer.
PathMap MakeMap(const uint8_t* bits, uint32_t stored, uint64_t diskSectors);

// Reads the whole file, its map into MapBuffer, and returns the map; a file
// that is not one, is cut short or runs on, fails its CRC, does not add up
// or names a region outside the disk it was saved from ends the run with its
// own message, before anything is compared.
PathMap LoadPathFile(platform::FileHandle file, std::string_view name);

}  // namespace bootward
