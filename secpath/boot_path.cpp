// SPDX-License-Identifier: MIT
// The walk of a boot path: sector 0 and what its table leads to, the MBR's
// gap and extended chain or the GPT's headers and entry arrays, the BIOS
// boot partition, and the boot code of each bootable partition.
#include "secpath/boot_path.h"

#include <algorithm>

#include "secpath/disk_reads.h"
#include "secpath/path_file.h"

namespace bootward {

uint8_t Run[RunSectors * SectorSize];
Region PathRegions[MaxRegions]{};
uint16_t PathRegionCount = 0;
uint16_t PathSectorCount = 0;

namespace {

constexpr uint8_t PartitionEntries = mbr::Entries;
constexpr uint16_t BootSignatureOffset = mbr::SignatureOffset;
constexpr uint8_t ProtectiveType = 0xEE;
constexpr uint8_t OtherBootSectors = 2;
constexpr uint8_t FatReservedMost = 32;
constexpr uint8_t NtfsBootSectors = 16;
constexpr uint8_t ExfatBootSectors = 24;
constexpr uint8_t MaxPartitions = 132;
constexpr uint16_t MostEntrySectors = 64;
constexpr uint16_t GptEntryQuantum = 128;
constexpr uint32_t SmallestGptHeader = 92;
constexpr uint8_t LegacyBootableBit = 0x04;  // attribute bit 2

// The GPT header's fields and an entry's, by their offsets.
namespace gpt {
constexpr uint16_t HeaderSize = 12;
constexpr uint16_t HeaderCrc = 16;
constexpr uint16_t MyLba = 24;
constexpr uint16_t AlternateLba = 32;
constexpr uint16_t EntriesLba = 72;
constexpr uint16_t EntryCount = 80;
constexpr uint16_t EntrySize = 84;
constexpr uint16_t EntriesCrc = 88;
constexpr uint16_t EntryFirstLba = 32;
constexpr uint16_t EntryLastLba = 40;
constexpr uint16_t EntryAttributes = 48;
}  // namespace gpt

// The MBR entry's type and LBA fields.
constexpr uint16_t EntryType = 4;
constexpr uint16_t EntryStart = 8;
constexpr uint16_t EntrySectors = 12;

// 21686148-6449-6E6F-744E-656564454649 as GPT stores it.
constexpr uint8_t BiosBootType[16] = {'H', 'a', 'h', '!', 'I', 'd', 'o', 'n',
                                      't', 'N', 'e', 'e', 'd', 'E', 'F', 'I'};

struct Partition {
    uint64_t first;
    uint32_t sectors;  // 2^32 - 1 for a partition of more: its path takes 2048 at most
    uint8_t number;
    bool bootable;
    bool biosBoot;
};

Partition Partitions[MaxPartitions];
// Sector 0, the EBR and the GPT header being read, kept apart from Run,
// which each read fills.
SectorBuffer FirstSector;
SectorBuffer Record;
SectorBuffer Header;
uint8_t PartitionCount = 0;
const PathVisitor* Visitor = nullptr;
Region* Current = nullptr;
Region Overflow{};

// What the entry array being read is checked and parsed against.
struct EntryArray {
    uint32_t bytes;
    uint32_t size;
    uint32_t crc;
    uint32_t offset;  // of the run being read
    bool collect;
    uint32_t next;    // the next entry's offset
    uint16_t number;  // entries passed
};
EntryArray Entries{};

uint32_t Le32(const uint8_t* bytes) {
    uint32_t value;
    __builtin_memcpy(&value, bytes, sizeof value);
    return value;
}

// A GPT field's LBA, in all its 64 bits.
uint64_t Lba(const uint8_t* bytes) {
    uint64_t value;
    __builtin_memcpy(&value, bytes, sizeof value);
    return value;
}

bool Overlapping(uint64_t first, uint32_t count) {
    for (uint16_t index = 0; index < PathRegionCount; ++index) {
        const Region& region = PathRegions[index];
        if (region.count != 0 && first < region.first + region.count && region.first < first + count)
            return true;
    }
    return false;
}

void Mark(RegionNote note) {
    if (Current != nullptr && Current->note == RegionNote::None) Current->note = note;
}

// Why a region cannot be read where a table puts it, or None. Out of line:
// inlined, each of its answers took a copy of Begin's rest.
__attribute__((noinline)) RegionNote Refusal(uint64_t first, uint32_t count) {
    if (!Inside(first, count, Disk.tableBound)) return RegionNote::OutsideDisk;
    if (Overlapping(first, count)) return RegionNote::Overlaps;
    if (PathRegionCount >= MaxRegions - 1 || count > uint32_t{MaxPathSectors} - PathSectorCount)
        return RegionNote::TooMany;
    return RegionNote::None;
}

// A boot loader is told by the first sector of its region.
void Visit(const uint8_t* data, uint32_t done, uint8_t count) {
    Visitor->sectors(data, done, count);
    if (done == 0 && Current->note == RegionNote::None && HoldsGrub(data)) Current->note = RegionNote::Grub;
}

void ParseEntries(const uint8_t* data, uint8_t count);

// Reads the rest of the current region from its sector `done` in runs,
// handing each on.
void ReadRest(uint32_t done) {
    while (done < Current->count) {
        const uint8_t count = static_cast<uint8_t>(std::min<uint32_t>(RunSectors, Current->count - done));
        ReadDiskSectors(Current->first + done, count, Run);
        Visit(Run, done, count);
        if (Current->kind == RegionKind::GptEntries || Current->kind == RegionKind::BackupGptEntries)
            ParseEntries(Run, count);
        done += count;
    }
}

// A new region, or a region of no sectors with the note of why it is not read.
// Once the list is full (its last region says so), further regions go
// to Overflow, which no visitor sees.
Region* Begin(RegionKind kind, uint64_t first, uint32_t count, uint8_t partition) {
    const RegionNote refusal = Refusal(first, count);
    Region* region = PathRegionCount < MaxRegions ? &PathRegions[PathRegionCount++] : &Overflow;
    *region = Region{
        first, refusal == RegionNote::None ? static_cast<uint32_t>(count) : 0u, kind, refusal, partition, 0};
    PathSectorCount = static_cast<uint16_t>(PathSectorCount + region->count);
    Current = region;
    if (region != &Overflow) Visitor->begin(*region);
    return region;
}

void End() {
    if (Current != &Overflow) Visitor->end(*Current);
    Current = nullptr;
}

// A whole region read and ended; true when its sectors were read.
bool ReadRegion(RegionKind kind, uint64_t first, uint32_t count, uint8_t partition = 0) {
    const Region* region = Begin(kind, first, count, partition);
    ReadRest(0);
    if (region->count == 0) {
        End();
        return false;
    }
    return true;
}

// A partition its table puts inside the disk, past sector 0, of 1 sector or more.
void AddPartition(uint64_t first, uint32_t sectors, uint8_t number, bool bootable, bool biosBoot) {
    if (PartitionCount == MaxPartitions) return Mark(RegionNote::TooMany);
    Partitions[PartitionCount++] = Partition{first, sectors, number, bootable, biosBoot};
}

bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// How many sectors of boot code a file system keeps from its boot sector on.
uint32_t BootCodeSectors(const uint8_t* sector, RegionNote& note) {
    if (std::equal(sector + 3, sector + 11, "NTFS    ")) {
        note = RegionNote::Ntfs;
        return NtfsBootSectors;
    }
    if (std::equal(sector + 3, sector + 11, "EXFAT   ")) {
        note = RegionNote::Exfat;
        return ExfatBootSectors;
    }
    const uint16_t reserved = static_cast<uint16_t>(sector[14] | sector[15] << 8);
    const bool fat =
        std::equal(sector + 54, sector + 57, "FAT") || std::equal(sector + 82, sector + 87, "FAT32");
    if (fat && reserved != 0) {
        note = RegionNote::Fat;
        return std::min<uint16_t>(reserved, FatReservedMost);
    }
    return OtherBootSectors;
}

void VisitPartition(const Partition& partition) {
    if (partition.biosBoot) {
        if (ReadRegion(RegionKind::BiosBootPartition, partition.first,
                       std::min<uint32_t>(partition.sectors, MostBiosBootSectors)))
            End();
        return;
    }
    ReadDiskSectors(partition.first, 1, Run);
    const bool signed55Aa = Run[BootSignatureOffset] == mbr::SignatureFirst &&
                            Run[BootSignatureOffset + 1] == mbr::SignatureSecond;
    if (!partition.bootable && !signed55Aa) return;
    RegionNote note = RegionNote::None;
    const uint32_t count = std::min<uint32_t>(BootCodeSectors(Run, note), partition.sectors);
    const Region* region = Begin(RegionKind::PartitionBoot, partition.first, count, partition.number);
    if (region->count != 0) {
        Current->note = note;
        Visit(Run, 0, 1);
        ReadRest(1);
    }
    End();
}

// The sectors after sector 0 up to the first partition's start.
void ReadGap(const SectorBuffer& first) {
    uint32_t start = MostGapSectors + 1;
    for (uint8_t entry = 1; entry <= PartitionEntries; ++entry) {
        const uint8_t* bytes = EntryBytes(first, entry);
        const uint32_t lba = Le32(bytes + EntryStart);
        if (bytes[EntryType] != 0 && lba != 0) start = std::min<uint32_t>(start, lba);
    }
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(start - 1, Disk.sectors - 1));
    if (count != 0 && ReadRegion(RegionKind::MbrGap, 1, count)) End();
}

// The extended chain: each EBR a region of its own, its logical partition
// taken, the next EBR followed while it lies inside the extended partition.
void ReadExtendedChain(uint32_t extendedFirst, uint32_t extendedSectors, uint8_t& number) {
    uint32_t recordOffset = 0;  // within the extended partition
    for (uint8_t records = 0;; ++records) {
        const uint64_t record = uint64_t{extendedFirst} + recordOffset;
        bool loops = false;
        for (uint16_t index = 0; index < PathRegionCount; ++index)
            loops = loops || (PathRegions[index].kind == RegionKind::ExtendedRecord &&
                              PathRegions[index].first == record);
        if (loops || records == MostExtendedRecords) {
            Begin(RegionKind::ExtendedRecord, record, 0, number)->note =
                loops ? RegionNote::Loops : RegionNote::TooMany;
            return End();
        }
        if (!ReadRegion(RegionKind::ExtendedRecord, record, 1, number)) return;
        SectorBuffer& ebr = Record;
        std::copy(Run, Run + SectorSize, ebr.bytes);
        const uint8_t* logical = EntryBytes(ebr, 1);
        const uint8_t* next = EntryBytes(ebr, 2);
        // Offsets within the extended partition, compared before they are
        // added, so that no sum wraps past 32 bits.
        const uint32_t rest = extendedSectors - recordOffset;
        const uint32_t logicalOffset = Le32(logical + EntryStart);
        const uint32_t logicalSectors = Le32(logical + EntrySectors);
        const bool logicalInside =
            logicalOffset != 0 && logicalOffset < rest && logicalSectors <= rest - logicalOffset;
        if (logical[EntryType] != 0 && logicalSectors != 0) {
            if (logicalInside)
                AddPartition(record + logicalOffset, logicalSectors, number, logical[0] == ActiveIndicator,
                             false);
            else Mark(RegionNote::OutsideDisk);
        }
        const uint32_t nextOffset = Le32(next + EntryStart);
        const bool more = IsExtended(next[EntryType]) && Le32(next + EntrySectors) != 0;
        if (more && nextOffset >= extendedSectors) Mark(RegionNote::OutsideDisk);
        End();
        ++number;
        if (!more || nextOffset >= extendedSectors) return;
        recordOffset = nextOffset;
    }
}

// By the distance from the lower start, which no sum makes wrap: an MBR
// entry may end past 2^32.
bool Overlap(uint32_t first, uint32_t sectors, uint32_t otherFirst, uint32_t otherSectors) {
    return first >= otherFirst ? first - otherFirst < otherSectors : otherFirst - first < sectors;
}

// Sector 0's entries checked while it is the current region: an entry that
// overlaps an earlier one or lies outside the disk is named and not followed.
uint8_t FollowedEntries(const SectorBuffer& first) {
    uint8_t followed = 0;
    for (uint8_t entry = 1; entry <= PartitionEntries; ++entry) {
        const uint8_t* bytes = EntryBytes(first, entry);
        const uint32_t start = Le32(bytes + EntryStart);
        const uint32_t sectors = Le32(bytes + EntrySectors);
        if (bytes[EntryType] == 0 || sectors == 0) continue;
        bool overlaps = false;
        for (uint8_t other = 1; other < entry; ++other) {
            const uint8_t* earlier = EntryBytes(first, other);
            if (earlier[EntryType] != 0 && Le32(earlier + EntrySectors) != 0)
                overlaps = overlaps ||
                           Overlap(start, sectors, Le32(earlier + EntryStart), Le32(earlier + EntrySectors));
        }
        if (overlaps) Mark(RegionNote::Overlaps);
        else if (uint64_t{start} + sectors > Disk.tableBound || start == 0) Mark(RegionNote::OutsideDisk);
        else followed = static_cast<uint8_t>(followed | 1 << entry);
    }
    return followed;
}

void ReadMbrPath(const SectorBuffer& first, uint8_t followed) {
    ReadGap(first);
    uint8_t number = PartitionEntries + 1;
    for (uint8_t entry = 1; entry <= PartitionEntries; ++entry) {
        if ((followed & 1 << entry) == 0) continue;
        const uint8_t* bytes = EntryBytes(first, entry);
        const uint32_t start = Le32(bytes + EntryStart);
        const uint32_t sectors = Le32(bytes + EntrySectors);
        if (IsExtended(bytes[EntryType])) ReadExtendedChain(start, sectors, number);
        else AddPartition(start, sectors, entry, bytes[0] == ActiveIndicator, false);
    }
}

void ParseEntries(const uint8_t* data, uint8_t count) {
    const uint32_t bytes = uint32_t{count} * SectorSize;
    const uint32_t first = Entries.offset;
    if (first >= Entries.bytes) return;
    const uint32_t length = std::min(bytes, Entries.bytes - first);
    Entries.crc = Crc32(Entries.crc, data, length);
    Entries.offset += bytes;
    if (!Entries.collect) return;
    // Each entry's first 128 bytes lie in one sector: sizes are multiples of 128.
    for (; Entries.next < first + length; Entries.next += Entries.size) {
        const uint8_t* entry = data + (Entries.next - first);
        const auto number = static_cast<uint8_t>(std::min<uint16_t>(++Entries.number, 255));
        if (AllZero(entry, 16)) continue;
        const uint64_t lowest = Lba(entry + gpt::EntryFirstLba);
        const uint64_t highest = Lba(entry + gpt::EntryLastLba);
        if (lowest == 0 || highest < lowest || highest >= Disk.tableBound) {
            Mark(RegionNote::OutsideDisk);
            continue;
        }
        // More than 32 bits of sectors: the path takes 2048 at most.
        const uint64_t span = highest - lowest;
        AddPartition(lowest, span >= 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(span) + 1, number,
                     (entry[gpt::EntryAttributes] & LegacyBootableBit) != 0,
                     std::equal(entry, entry + 16, BiosBootType));
    }
}

// A GPT header at `lba` checked: signature, size, CRC-32 and where it says it is.
bool GoodHeader(uint8_t* header, uint64_t lba) {
    const uint32_t size = Le32(header + gpt::HeaderSize);
    if (!std::equal(header, header + 8, "EFI PART") || size < SmallestGptHeader || size > SectorSize)
        return false;
    const uint32_t stored = Le32(header + gpt::HeaderCrc);
    std::fill(header + gpt::HeaderCrc, header + gpt::HeaderCrc + 4, 0);
    return Crc32(Crc32Start, header, static_cast<uint16_t>(size)) == ~stored &&
           Lba(header + gpt::MyLba) == lba;
}

// A header's entry array; true when it was read whole and its CRC-32 held.
bool ReadEntries(RegionKind kind, const uint8_t* header, bool collect) {
    const uint32_t count = Le32(header + gpt::EntryCount);
    const uint32_t size = Le32(header + gpt::EntrySize);
    const uint64_t lba = Lba(header + gpt::EntriesLba);
    const uint32_t crc = Le32(header + gpt::EntriesCrc);
    const bool sizeGood = size >= GptEntryQuantum && size % GptEntryQuantum == 0 &&
                          count <= uint32_t{MostEntrySectors} * SectorSize / size;
    const uint32_t bytes = sizeGood ? count * size : 0;
    Entries = EntryArray{bytes, size, Crc32Start, 0, collect, 0, 0};
    const uint8_t partitionsBefore = PartitionCount;
    const Region* region = Begin(kind, lba, (bytes + SectorSize - 1) / SectorSize, 0);
    if (!sizeGood) Current->note = RegionNote::Damaged;
    ReadRest(0);
    const bool good = region->count != 0 && ~Entries.crc == crc;
    if (region->count != 0 && !good) Mark(RegionNote::Damaged);
    if (!good) PartitionCount = partitionsBefore;
    End();
    return good;
}

enum class HeaderRead : uint8_t { None, Damaged, Good };

// The GPT header at `lba` as a region of its own, kept in Header and checked.
HeaderRead ReadHeader(RegionKind kind, uint64_t lba) {
    if (!ReadRegion(kind, lba, 1)) return HeaderRead::None;
    std::copy(Run, Run + SectorSize, Header.bytes);
    const bool good = GoodHeader(Header.bytes, lba);
    if (!good) Mark(RegionNote::Damaged);
    End();
    return good ? HeaderRead::Good : HeaderRead::Damaged;
}

void ReadGptPath() {
    const HeaderRead primary = ReadHeader(RegionKind::GptHeader, 1);
    if (primary == HeaderRead::None) return;
    const bool primaryGood = primary == HeaderRead::Good;
    const bool entriesGood = primaryGood && ReadEntries(RegionKind::GptEntries, Header.bytes, true);
    const uint64_t backup = primaryGood ? Lba(Header.bytes + gpt::AlternateLba) : Disk.sectors - 1;
    if (ReadHeader(RegionKind::BackupGptHeader, backup) == HeaderRead::Good)
        ReadEntries(RegionKind::BackupGptEntries, Header.bytes, !entriesGood);
}

}  // namespace

__attribute__((noinline)) bool AllZero(const uint8_t* bytes, uint16_t length) {
    for (uint16_t index = 0; index < length; ++index)
        if (bytes[index] != 0) return false;
    return true;
}

__attribute__((noinline)) bool Inside(uint64_t first, uint32_t count, uint64_t bound) {
    return first < bound && count <= bound - first;
}

bool SameRegion(const Region& left, const Region& right) {
    return left.first == right.first && left.count == right.count && left.kind == right.kind;
}

// GRUB's boot image names itself; its core image's first sector
// (diskboot) does not, but carries the same "Geom" message.
bool HoldsGrub(const uint8_t* sector) {
    for (uint16_t offset = 0; offset + 4 <= SectorSize; ++offset) {
        const uint8_t* at = sector + offset;
        if ((at[0] == 'G' && at[1] == 'R' && at[2] == 'U' && at[3] == 'B') ||
            (at[0] == 'G' && at[1] == 'e' && at[2] == 'o' && at[3] == 'm'))
            return true;
    }
    return false;
}

void WalkBootPath(const PathVisitor& visitor) {
    Visitor = &visitor;
    PathRegionCount = 0;
    PathSectorCount = 0;
    PartitionCount = 0;
    SectorBuffer& first = FirstSector;
    // Sector 0 is read on every disk: on one of no sectors that read fails
    // ("Disk read error"), and nothing is saved or found unchanged.
    if (Disk.tableBound == 0) ReadDiskSectors(0, 1, Run);
    if (!ReadRegion(RegionKind::FirstSector, 0, 1)) return;
    std::copy(Run, Run + SectorSize, first.bytes);
    bool protective = false;
    for (uint8_t entry = 1; entry <= PartitionEntries; ++entry)
        protective = protective || EntryBytes(first, entry)[EntryType] == ProtectiveType;
    const uint8_t followed = protective ? 0 : FollowedEntries(first);
    End();
    if (protective) ReadGptPath();
    else ReadMbrPath(first, followed);
    for (uint8_t index = 0; index < PartitionCount; ++index) VisitPartition(Partitions[index]);
}

}  // namespace bootward
