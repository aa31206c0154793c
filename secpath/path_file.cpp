// SPDX-License-Identifier: MIT
// The boot path file: its map made from a walk, and a file read whole and
// checked before anything of it is trusted.
#include "secpath/path_file.h"

#include <algorithm>

#include "shared/files.h"
#include "shared/frame.h"
#include "shared/text.h"

using namespace std::string_view_literals;

namespace bootward {

// Builds a boot path file's map from a finished walk, and loads a saved file while checking it
// stage by stage. MakeMap and LoadPathFile both fill MapBuffer, so one map exists at a time; a
// PathMap carries counts, and its Regions() points into that buffer. PrepareCrc32 has to run
// before Crc32 or LoadPathFile. The buffer is aligned for 64 bits because Regions() reads Region
// records in place, from offset 48.
alignas(uint64_t) uint8_t MapBuffer[MostMapBlocks * BlockSize]{};

namespace {

uint32_t CrcTable[256];
// Takes the blocks after the map one over the other, so once the file is read it holds the end
// block.
uint8_t Block[BlockSize];

// Value sets how many bytes are copied, so a field has to be read with the width MakeMap wrote it
// in.
template <typename Value>
Value Read(uint16_t offset) {
    Value value;
    __builtin_memcpy(&value, MapBuffer + offset, sizeof value);
    return value;
}

template <typename Value>
void Write(uint16_t offset, Value value) {
    __builtin_memcpy(MapBuffer + offset, &value, sizeof value);
}

// The bits follow the last region directly: 3 regions put them at 48 + 3 * 16 = 96.
uint16_t BitsOffset(uint16_t regions) {
    return static_cast<uint16_t>(map::Regions + regions * sizeof(Region));
}

std::string_view FileName;

[[noreturn]] void Refuse(std::string_view problem) {
    FatalExitText(Compose("The file "sv, FileName, problem), Usage::Without);
}

}  // namespace

// An entry is its index run through eight steps, low bit first. Index 128 shifts down to 1 in
// seven steps, and the eighth leaves EDB88320h.
void PrepareCrc32() {
    for (uint32_t index = 0; index < 256; ++index) {
        uint32_t crc = index;
        for (uint8_t bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (crc & 1 ? 0xEDB88320u : 0u);
        CrcTable[index] = crc;
    }
}

uint32_t Crc32(uint32_t crc, const uint8_t* data, uint32_t length) {
    for (uint32_t index = 0; index < length; ++index) crc = crc >> 8 ^ CrcTable[(crc ^ data[index]) & 0xFF];
    return crc;
}

// Rounds bits up to bytes, then bytes to blocks: 30 regions and 100 sectors take 528 + 13 = 541
// bytes, so 2 blocks.
uint16_t MapBlocksOf(uint16_t regions, uint16_t sectors) {
    return static_cast<uint16_t>((BitsOffset(regions) + (sectors + 7) / 8 + BlockSize - 1) / BlockSize);
}

// Finds the bits through the region count in MapBuffer, so a map must be in place first. Index 10
// is bit 2 of the second byte.
bool StoredSector(uint16_t index) {
    return (MapBuffer[BitsOffset(Read<uint16_t>(map::RegionCount)) + index / 8] >> (index % 8) & 1) != 0;
}

PathMap MakeMap(const uint8_t* bits, uint32_t stored, uint64_t diskSectors) {
    // Clears the tail of the last map block too: LoadPathFile refuses a file with bits set past
    // its sectors.
    std::fill(MapBuffer, MapBuffer + sizeof MapBuffer, 0);
    std::copy(PathMagic.begin(), PathMagic.end(), MapBuffer);
    const PathMap path{PathRegionCount, PathSectorCount, stored, diskSectors};
    Write(map::Version, PathVersion);
    Write(map::RegionCount, path.regions);
    Write(map::PathSectors, uint32_t{path.sectors});
    Write(map::DiskSectors, diskSectors);
    Write(map::StoredSectors, stored);
    __builtin_memcpy(MapBuffer + map::Regions, PathRegions, path.regions * sizeof(Region));
    __builtin_memcpy(MapBuffer + BitsOffset(path.regions), bits, (path.sectors + 7) / 8);
    return path;
}

PathMap LoadPathFile(platform::FileHandle file, std::string_view name) {
    FileName = name;
    const uint32_t size = FileSizeOf(file);
    const uint16_t first = ReadBlock(file, MapBuffer, BlockSize);
    if (first < PathMagic.size() || !std::equal(PathMagic.begin(), PathMagic.end(), MapBuffer))
        Refuse(" is not a boot path file"sv);
    if (first < BlockSize) Refuse(" is cut short"sv);
    if (Read<uint16_t>(map::Version) != PathVersion) Refuse(" is of a format version not known here"sv);
    const PathMap path{Read<uint16_t>(map::RegionCount), 0, Read<uint32_t>(map::StoredSectors),
                       Read<uint64_t>(map::DiskSectors)};
    const uint32_t sectors = Read<uint32_t>(map::PathSectors);
    // These limits come before the sector count is narrowed to 16 bits, and keep the map within
    // MapBuffer.
    if (path.regions == 0 || path.regions > MaxRegions || sectors > MaxPathSectors || path.stored > sectors)
        Refuse(" does not add up"sv);
    const PathMap whole{path.regions, static_cast<uint16_t>(sectors), path.stored, path.diskSectors};
    const uint16_t mapBlocks = MapBlocksOf(whole.regions, whole.sectors);
    const uint32_t blocks = mapBlocks + whole.stored + 1;
    // With 14 blocks due (7168 bytes), 7000 bytes count as cut short and 7200 as running on.
    if (size / BlockSize < blocks) Refuse(" is cut short"sv);
    if (size != blocks * BlockSize) Refuse(" runs on past its end"sv);
    uint32_t crc = Crc32(Crc32Start, MapBuffer, BlockSize);
    for (uint32_t block = 1; block < blocks; ++block) {
        uint8_t* into = block < mapBlocks ? MapBuffer + block * BlockSize : Block;
        if (ReadBlock(file, into, BlockSize) != BlockSize) Refuse(" is cut short"sv);
        // The last block is summed without its final four bytes, which hold the CRC itself.
        crc = Crc32(crc, into, block + 1 == blocks ? EndCrcOffset : BlockSize);
    }
    uint32_t stored;
    __builtin_memcpy(&stored, Block + EndCrcOffset, sizeof stored);
    if (~crc != stored) Refuse(" fails its CRC-32 check"sv);

    // What the CRC vouches for must still add up.
    bool adds = AllZero(Block, EndCrcOffset);
    const Region* regions = whole.Regions();
    uint32_t total = 0;
    for (uint16_t index = 0; index < whole.regions; ++index) {
        const Region& region = regions[index];
        const auto kind = static_cast<uint8_t>(region.kind);
        adds = adds && kind >= 1 && kind <= LastRegionKind &&
               static_cast<uint8_t>(region.note) <= LastRegionNote;
        total += region.count;
        // A region of no sectors is exempt, since its position may be the very one that lay
        // outside the disk.
        if (region.count != 0 && !Inside(region.first, region.count, whole.diskSectors))
            Refuse(" names a region outside the disk"sv);
    }
    uint32_t bits = 0;
    const uint16_t bitsOffset = BitsOffset(whole.regions);
    for (uint32_t offset = bitsOffset; offset < uint32_t{mapBlocks} * BlockSize; ++offset) {
        const uint32_t index = (offset - bitsOffset) * 8;
        for (uint8_t bit = 0; bit < 8; ++bit) {
            if ((MapBuffer[offset] >> bit & 1) == 0) continue;
            if (index + bit >= sectors) adds = false;
            ++bits;
        }
    }
    if (!adds || total != sectors || bits != whole.stored) Refuse(" does not add up"sv);
    return whole;
}

}  // namespace bootward
