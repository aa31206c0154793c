// SPDX-License-Identifier: MIT
// The partition-table search, the entry fields and the compare windows.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "shared/boot_records.h"
#include "shared/frame.h"
#include "tests/shared/probe.h"

namespace bootward {

// The units tested here in process link the frame but run no program; this
// profile only completes the link.
const ToolProfile& ProgramProfile() {
    // The profile is returned by reference, so it is static; a local one would be gone by the time
    // the caller reads it.
    static constexpr ToolProfile Unused{"",      "",     BannerOrder::NormalThenCursor, FatalBell::None,
                                        nullptr, nullptr};
    return Unused;
}

namespace {

// Sets only the first byte of each table entry, 16 bytes apart, and leaves the rest of the sector
// zero. Pass at most four values: a fifth would be written past the table's last entry.
SectorBuffer TableWithIndicators(std::vector<uint8_t> indicators) {
    SectorBuffer sector{};
    for (size_t index = 0; index < indicators.size(); ++index)
        sector.bytes[PartitionTableOffset + PartitionEntrySize * index] = indicators[index];
    return sector;
}

struct ActiveCase {
    const char* name;
    std::vector<uint8_t> indicators;
    uint8_t expected;
};

void PrintTo(const ActiveCase& value, std::ostream* out) { *out << value.name; }

class ActiveIndicators : public testing::TestWithParam<ActiveCase> {};

TEST_P(ActiveIndicators, ReturnsTheLastEntryMarkedExactly80h) {
    EXPECT_EQ(FindActivePartition(TableWithIndicators(GetParam().indicators)), GetParam().expected);
}

// The result counts entries from one, with 0 for none, and the last marked entry wins: 80h in
// entries one and three gives 3. The near misses 81h and FFh have the top bit set as 80h does, so
// a search that tested only that bit would fail here.
const ActiveCase ActiveCases[] = {
    {"NoneMarked", {0x00, 0x00, 0x00, 0x00}, 0},
    {"OnlyFirst", {0x80, 0x00, 0x00, 0x00}, 1},
    {"OnlyFourth", {0x00, 0x00, 0x00, 0x80}, 4},
    {"FirstAndThirdGiveThird", {0x80, 0x00, 0x80, 0x00}, 3},
    {"AllFourGiveFourth", {0x80, 0x80, 0x80, 0x80}, 4},
    {"NearMissesDoNotCount", {0x81, 0x7F, 0xFF, 0x00}, 0},
    {"NearMissAfterActiveKeepsActive", {0x00, 0x80, 0x81, 0x01}, 2},
};
INSTANTIATE_TEST_SUITE_P(Indicators, ActiveIndicators, testing::ValuesIn(ActiveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes 445 and 447 are the neighbours of the first indicator at 446, and byte 510 is where a
// fifth entry would start (446 + 4 * 16). A search that is off by one byte or runs one entry too
// far would find an 80h here.
TEST(FindActivePartition, LooksOnlyAtTheBootIndicator) {
    SectorBuffer sector{};
    sector.bytes[0] = 0x80;
    sector.bytes[445] = 0x80;
    sector.bytes[447] = 0x80;
    sector.bytes[510] = 0x80;
    EXPECT_EQ(FindActivePartition(sector), 0);
}

// Head and cylinder carry the entry's number, so reading a wrong entry shows: entry 3 starts at
// byte 478 and holds 13h and 33h. The sector byte C1h has its two upper bits set, which belong to
// the cylinder in the CHS packing, and must come back unmasked.
TEST(EntryOf, TakesTheStartBytesOfEachEntryAsStored) {
    SectorBuffer sector{};
    for (uint8_t entry = 1; entry <= 4; ++entry) {
        const int offset = 446 + 16 * (entry - 1);
        sector.bytes[offset] = 0x80;
        sector.bytes[offset + 1] = static_cast<uint8_t>(0x10 + entry);
        sector.bytes[offset + 2] = 0xC1;
        sector.bytes[offset + 3] = static_cast<uint8_t>(0x30 + entry);
    }
    for (uint8_t entry = 1; entry <= 4; ++entry) {
        const PartitionEntry found = EntryOf(sector, entry);
        EXPECT_EQ(found.bootIndicator, 0x80);
        EXPECT_EQ(found.startHead, 0x10 + entry);
        EXPECT_EQ(found.startSector, 0xC1);
        EXPECT_EQ(found.startCylinder, 0x30 + entry);
    }
}

TEST(EntryOf, GivesAnEmptyEntryOutsideOneToFour) {
    SectorBuffer sector{};
    // Byte 430 is 446 - 16, where an entry 0 would start, so its 80h would appear if the number
    // were used unchecked.
    sector.bytes[430] = 0x80;
    EXPECT_EQ(EntryOf(sector, 0).bootIndicator, 0);
    EXPECT_EQ(EntryOf(sector, 5).bootIndicator, 0);
}

// Where the sector at an entry's start lies: the LBA beside the mark of a
// start past cylinder 1023, else 0 for the CHS bytes as stored.
struct StartCase {
    const char* name;
    uint8_t head;
    uint8_t sector;
    uint8_t cylinder;
    uint32_t lba;  // bytes 8 to 11
    uint32_t expected;
};

void PrintTo(const StartCase& value, std::ostream* out) { *out << value.name; }

class EntryStart : public testing::TestWithParam<StartCase> {};

TEST_P(EntryStart, IsTheLbaOnlyBesideTheMark) {
    SectorBuffer sector{};
    const StartCase& start = GetParam();
    for (uint8_t entry = 1; entry <= 4; ++entry) {
        uint8_t* bytes = sector.bytes + 446 + 16 * (entry - 1);
        bytes[0] = 0x80;
        bytes[1] = start.head;
        bytes[2] = start.sector;
        bytes[3] = start.cylinder;
        bytes[4] = 0x0C;
        // The LBA is stored low byte first: 20971520 is 01400000h and becomes 00 00 40 01.
        for (int byte = 0; byte < 4; ++byte) bytes[8 + byte] = static_cast<uint8_t>(start.lba >> (8 * byte));
        // This compares addresses: EntryBytes points into the caller's sector, so its result is
        // valid only as long as that sector is.
        EXPECT_EQ(EntryBytes(sector, entry), bytes);
        EXPECT_EQ(StartLba(EntryBytes(sector, entry)), start.expected) << "entry " << int(entry);
    }
}

// The mark is FFh in both the sector and the cylinder byte, which reads as cylinder 1023, sector
// 63; the head does not matter. FEh in the sector byte means sector 62, and a cylinder byte of 00h
// beside FFh means cylinder 768, so both give 0 although an LBA is present.
const StartCase StartCases[] = {
    {"MarkWithItsLba", 0xFE, 0xFF, 0xFF, 20971520, 20971520},
    {"MarkWithAnyHead", 0x00, 0xFF, 0xFF, 63, 63},
    {"MarkWithTheLargestLba", 0xFE, 0xFF, 0xFF, 0xFFFFFFFF, 0xFFFFFFFF},
    {"MarkWithoutLbaIsReadAsStored", 0xFE, 0xFF, 0xFF, 0, 0},
    {"Cylinder1023Sector62", 0xFE, 0xFE, 0xFF, 20971520, 0},
    {"Sector63OfCylinder768", 0xFE, 0xFF, 0x00, 20971520, 0},
    {"OrdinaryStart", 0x20, 0x21, 0x00, 2048, 0},
};
INSTANTIATE_TEST_SUITE_P(Entries, EntryStart, testing::ValuesIn(StartCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FirstSectorEntry, StartsAtCylinderZeroHeadZeroSectorOne) {
    const PartitionEntry start{FirstSectorEntry[0], FirstSectorEntry[1], FirstSectorEntry[2],
                               FirstSectorEntry[3]};
    EXPECT_EQ(start.startCylinder, 0);
    EXPECT_EQ(start.startHead, 0);
    EXPECT_EQ(start.startSector, 1);
    EXPECT_EQ(StartLba(FirstSectorEntry), 0u);
}

struct ChangeCase {
    uint16_t offset;
    bool bootSectorChanged;
    bool systemNameChanged;
};

void PrintTo(const ChangeCase& value, std::ostream* out) { *out << "byte " << value.offset; }

class CompareWindowOffsets : public testing::TestWithParam<ChangeCase> {};

TEST_P(CompareWindowOffsets, OneChangedByte) {
    SectorBuffer saved{};
    for (int offset = 0; offset < 512; ++offset) saved.bytes[offset] = static_cast<uint8_t>(offset * 7);
    SectorBuffer disk = saved;
    // Flipping one bit makes the byte differ whatever its value was, and the other 511 bytes stay
    // equal.
    disk.bytes[GetParam().offset] ^= 0x01;
    EXPECT_EQ(BootSectorsDiffer(disk, saved), GetParam().bootSectorChanged);
    EXPECT_EQ(SystemNamesDiffer(disk, saved), GetParam().systemNameChanged);
}

// The offsets stand on both sides of the window edges: the system name covers bytes 3 to 10, the
// boot sector compare bytes 30 to 508. Changes at 0, 2, 11, 29, 509 and 511 are reported by
// neither.
const ChangeCase ChangeCases[] = {
    {0, false, false},  {2, false, false},   {3, false, true},    {10, false, true},
    {11, false, false}, {29, false, false},  {30, true, false},   {300, true, false},
    {508, true, false}, {509, false, false}, {511, false, false},
};
INSTANTIATE_TEST_SUITE_P(Offsets, CompareWindowOffsets, testing::ValuesIn(ChangeCases),
                         [](const auto& info) { return "Byte" + std::to_string(info.param.offset); });

TEST(CompareWindow, EqualSectorsDoNotDiffer) {
    SectorBuffer sector{};
    sector.bytes[100] = 0x55;
    EXPECT_FALSE(BootSectorsDiffer(sector, sector));
    EXPECT_FALSE(SystemNamesDiffer(sector, sector));
}

struct NoActiveCase {
    int drive;
    const char* message;
};

void PrintTo(const NoActiveCase& value, std::ostream* out) { *out << "drive " << value.drive; }

class NoActivePartitionExits : public testing::TestWithParam<NoActiveCase> {};

// The message counts hard disks from zero, so the drive number loses 128: 129 becomes harddisk 1.
// The blank row 4 shows that no usage line follows this message.
TEST_P(NoActivePartitionExits, NamesTheHardDiskFromZero) {
    bootward::test::ProbeRun probe;
    const auto run = probe.Run("secstore", {"no-active", std::to_string(GetParam().drive)});
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.TrimmedRow(2), "");
    EXPECT_EQ(run.TrimmedRow(3), GetParam().message);
    EXPECT_EQ(run.TrimmedRow(4), "");
}

const NoActiveCase NoActiveCases[] = {
    {128, "No active bootsector found for harddisk 0"},
    {129, "No active bootsector found for harddisk 1"},
};
INSTANTIATE_TEST_SUITE_P(Drives, NoActivePartitionExits, testing::ValuesIn(NoActiveCases));

}  // namespace

}  // namespace bootward
