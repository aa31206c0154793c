// SPDX-License-Identifier: MIT
// One-sector transfers: the register contract, the single attempt, the
// carry test with its two messages, and the write guard.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/host/bios/bios.h"
#include "platform/host/machine/machine.h"
#include "platform/host/run/virtual_pc.h"
#include "shared/sector_io.h"
#include "tests/shared/probe.h"

namespace bootward::test {
namespace {

// Checks one-sector disk transfers in two ways. Most tests start the frame probe on a virtual PC
// described by a machine text, then read the exit code, the screen rows and the list of disk calls
// from the dump. The extended read and the choice of an unbroken buffer are tested in process
// instead: the test loads a machine itself and then calls the sector routines directly. There the
// machine has to be loaded before vectors are read or sectors moved. Tables of cases feed the
// parameterised tests.
constexpr const char* AskForDisk = "Disk read error: disk in drive? ";
// The first 15 characters of AskForDisk are the same, so a comparison has to reach further to tell
// the two messages apart.
constexpr const char* PlainError = "Disk read error";

// `extra` follows the image line directly, so a bare key in it belongs to [drives.A], while a
// [[fault]] header opens a table of its own.
std::string FloppyMachine(const ProbeRun& probe, const std::string& extra = "") {
    MakeFloppy(probe.Folder() / "floppy.img", 1440);
    return "[drives.A]\nimage = " + TomlPath(probe.Folder() / "floppy.img") + "\n" + extra;
}

TEST(ReadSector, FillsTheBufferWithTheFirstSector) {
    ProbeRun probe;
    const auto run = probe.Run("secstore", {"read-sector", "0"}, FloppyMachine(probe));
    EXPECT_EQ(run.exitCode, 0);
    // The name is the one mkfs.fat wrote into the boot sector, which shows that the first sector
    // really reached the buffer.
    EXPECT_EQ(run.TrimmedRow(2), "name mkfs.fat canaries intact");
    // An assertion that ends the test, so the index below never meets an empty list.
    ASSERT_EQ(run.dump["disk_calls"].size(), 1u);
    const auto& call = run.dump["disk_calls"][0];
    EXPECT_EQ(call["function"], 2);
    EXPECT_EQ(call["drive"], 0);
    EXPECT_EQ(call["cylinder"], 0);
    EXPECT_EQ(call["head"], 0);
    EXPECT_EQ(call["sector"], 1);
}

// The probe's sector argument 0x01C1 keeps its low byte C1h, 11000001b: the top two bits add 300h
// to the cylinder's 34h, and the lower six give sector 1. No drive is configured, as only the
// registers of the call matter.
TEST(TransferSector, PassesTheLowBytesAndTheSectorByteWhole) {
    ProbeRun probe;
    const auto run = probe.Run("secwatch", {"transfer-registers"});
    ASSERT_EQ(run.dump["disk_calls"].size(), 1u);
    const auto& call = run.dump["disk_calls"][0];
    EXPECT_EQ(call["drive"], 0x80);
    EXPECT_EQ(call["cylinder"], 0x334);  // CH 34h, CL's top bits 11b
    EXPECT_EQ(call["sector"], 1);
    EXPECT_EQ(call["head"], 1);
}

TEST(ReadSector, BreakDuringTheReadIsNoticedAtTheNextWrite) {
    ProbeRun probe;
    const auto run = probe.Run("secstore", {"read-sector", "0"},
                               FloppyMachine(probe, "[[fault]]\non = \"disk-read\"\nbreak = true\n"));
    EXPECT_EQ(run.exitCode, 255);
    // The read itself completes and "name " still appears; ^C then stands where the system name
    // would begin.
    EXPECT_EQ(run.TrimmedRow(2), "name ^C");
    EXPECT_EQ(run.CursorRow(), 3);
    ExpectHooksRemoved(run);
}

// A failed transfer, read or write: one attempt, and the message chosen by
// the returned DL against 80.
struct FailureCase {
    const char* name;
    const char* action;
    // Decimal text for the probe's NumberOf: "80" is 50h, and the first hard disk, 80h, is "128".
    const char* drive;
    // When false, `extra` alone is the machine file, so an empty one leaves the machine without
    // configured drives.
    bool floppyInA;
    std::string extra;
    const char* message;
};

// GoogleTest finds this by argument type and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const FailureCase& value, std::ostream* out) { *out << value.name; }

class TransferFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(TransferFailures, OneAttemptThenTheMessage) {
    ProbeRun probe;
    const std::string machine =
        GetParam().floppyInA ? FloppyMachine(probe, GetParam().extra) : GetParam().extra;
    const auto run = probe.Run("secstore", {GetParam().action, GetParam().drive}, machine);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.TrimmedRow(2), "");
    // Both sides are cut to 40 columns and the expected text is padded with blanks, so a question
    // printed after the plain message would fail the comparison.
    EXPECT_EQ(run.Row(3).substr(0, 40),
              (std::string(GetParam().message) + std::string(40, ' ')).substr(0, 40));
    EXPECT_EQ(run.TrimmedRow(4), "");
    // One entry in the list means that the failed transfer was not tried again.
    EXPECT_EQ(run.dump["disk_calls"].size(), 1u);
}

// 79 and 80 stand on either side of the limit that picks the message. Drive -1 is not above zero,
// so the write guard lets it through; its low byte, FFh or 255, then gets the message without the
// question. Writes show the same texts as reads.
const FailureCase FailureCases[] = {
    {"NoDisketteInA", "read-sector", "0", false, "", AskForDisk},
    {"NoDisketteInB", "read-sector", "1", false, "", AskForDisk},
    {"HardDiskUnreadable", "read-sector", "128", false, "", PlainError},
    {"OddDriveNumberIsAboveEighty", "read-sector", "242", false, "", PlainError},
    {"DriveEightyHasNoQuestion", "read-sector", "80", false, "", PlainError},
    {"DriveSeventyNineGetsTheQuestion", "read-sector", "79", false, "", AskForDisk},
    {"ReadFaultOnDiskette", "read-sector", "0", true,
     "[[fault]]\non = \"disk-read\"\nnth = 1\nstatus = 0x04\n", AskForDisk},
    {"WriteProtectedDiskette", "write-sector", "0", true, "write_protected = true\n", AskForDisk},
    {"NegativeDrivePassesTheGuard", "write-sector", "-1", false, "", PlainError},
};
// GoogleTest needs names that are unique and made of letters, digits and underscores, so a new
// case must keep to that.
INSTANTIATE_TEST_SUITE_P(Failures, TransferFailures, testing::ValuesIn(FailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

class WriteGuards : public testing::TestWithParam<const char*> {};

TEST_P(WriteGuards, RefusesEveryDriveAboveZeroWithoutAWrite) {
    ProbeRun probe;
    const std::string machine = FloppyMachine(probe);
    // Taken before the run, so that the comparison at the end shows the diskette unchanged.
    const Bytes before = ReadImageSector(probe.Folder() / "floppy.img", 0);
    const auto run = probe.Run("secback", {"write-sector", GetParam()}, machine);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.TrimmedRow(3), "You must be out of your mind!");
    EXPECT_EQ(run.TrimmedRow(4), "");
    // The refusal comes before the disk interrupt, so not even a failed call is recorded.
    EXPECT_TRUE(run.dump["disk_calls"].empty());
    EXPECT_EQ(ReadImageSector(probe.Folder() / "floppy.img", 0), before);
}

// The smallest drive above zero, the first hard disk, and the largest value the probe's int16_t
// can hold.
INSTANTIATE_TEST_SUITE_P(Drives, WriteGuards, testing::Values("1", "128", "32767"));

TEST(WriteSector, DriveZeroWritesTheBufferToTheFirstSector) {
    ProbeRun probe;
    const auto run = probe.Run("secback", {"write-sector", "0"}, FloppyMachine(probe));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.TrimmedRow(2), "written canaries intact");
    Bytes expected(512);
    // Must match the pattern the probe's write-sector action puts in the buffer: FFh down to 00h,
    // twice.
    for (int offset = 0; offset < 512; ++offset) expected[offset] = static_cast<uint8_t>(0xFF - offset);
    EXPECT_EQ(ReadImageSector(probe.Folder() / "floppy.img", 0), expected);
    ASSERT_EQ(run.dump["disk_calls"].size(), 1u);
    EXPECT_EQ(run.dump["disk_calls"][0]["function"], 3);
}

// The extended read in process, behind a handler that answers 41h as told
// and passes 42h on to the ROM.
struct ExtensionsAnswer {
    const char* name;
    bool carry;
    uint16_t bx;
    uint16_t cx;
    // The expected verdict; carry, bx and cx are what the handler returns for 41h.
    bool present;
};

void PrintTo(const ExtensionsAnswer& value, std::ostream* out) { *out << value.name; }

class ExtensionsPresence : public testing::TestWithParam<ExtensionsAnswer> {};

TEST_P(ExtensionsPresence, CountAsPresentOnlyWithCarryClearAa55AndCxBitZero) {
    TempDir folder;
    Shell("truncate -s 1M " + (folder / "hd.img").string());
    Bytes stamp(512, 0x5C);
    WriteImageSector(folder / "hd.img", 7, stamp);
    const vpc::Refusable<void> loaded = vpc::LoadMachine("[drives.C]\nimage = 'hd.img'\n", folder.Path());
    ASSERT_FALSE(loaded.Refused()) << loaded.Why();
    const ExtensionsAnswer answer = GetParam();
    // Read while the ROM's handler is still installed, because the handler below passes 42h on to
    // this address.
    const platform::FarAddress rom = platform::GetInterruptVector(platform::DiskInterrupt);
    std::vector<uint8_t> packet;
    constexpr platform::FarAddress Answering{0x0000, 0x3000};
    // Captures the locals by reference, so the handler may only be called while this test body is
    // running.
    vpc::RegisterHandler(Answering, "answer", [&](platform::RegisterBlock& registers) {
        if (platform::HighByte(registers.ax) == ExtendedReadFunction) {
            // Copied before the ROM gets control, so the test sees the packet as the caller built
            // it.
            packet = vpc::PeekBytes({registers.si, registers.ds}, 16);
            return vpc::EnterHandlerAt(rom, registers);
        }
        // Carry is set or cleared explicitly, so the flag the caller came in with cannot decide
        // the outcome.
        registers.flags =
            answer.carry ? (registers.flags | platform::CarryFlag) : (registers.flags & ~platform::CarryFlag);
        registers.bx = answer.bx;
        registers.cx = answer.cx;
    });
    platform::SetInterruptVector(platform::DiskInterrupt, Answering);

    SectorBuffer buffer{};
    const platform::RegisterBlock result = TransferSectorAtLba(0x80, 7, buffer);
    EXPECT_EQ((result.flags & platform::CarryFlag) != 0, !answer.present);
    // The drive has to survive in DL, since the error message is chosen by it.
    EXPECT_EQ(platform::LowByte(result.dx), 0x80);
    // The packet is filled only when 42h arrives, so an empty one shows that the read was never
    // requested.
    ASSERT_EQ(packet.empty(), !answer.present) << "42h is asked only of extensions that are there";
    if (!answer.present) {
        EXPECT_EQ(Bytes(buffer.bytes, buffer.bytes + 512), Bytes(512, 0));
        return;
    }
    EXPECT_EQ(Bytes(buffer.bytes, buffer.bytes + 512), stamp);
    const platform::FarAddress seen = platform::FarAddressOf(&buffer, 512);
    // The packet is 16 bytes long: its size 10h, a zero, a count of one sector, the buffer's
    // offset and segment, then sector number 7 in eight bytes, each value low byte first.
    EXPECT_EQ(packet, (std::vector<uint8_t>{0x10, 0x00, 0x01, 0x00, platform::LowByte(seen.offset),
                                            platform::HighByte(seen.offset), platform::LowByte(seen.segment),
                                            platform::HighByte(seen.segment), 7, 0, 0, 0, 0, 0, 0, 0}));
}

// On a BIOS that refuses a buffer crossing 64 KiB, at every segment the
// program can be loaded at: the pair's first sector unless a boundary runs
// through it, else its second, and a read into it is not refused.
TEST(UnbrokenSector, IsThePairsFirstUnlessABoundaryRunsThroughIt) {
    TempDir folder;
    Shell("truncate -s 1M " + (folder / "hd.img").string());
    const Bytes stamp(512, 0x5C);
    WriteImageSector(folder / "hd.img", 0, stamp);
    // Guards against an empty success: without a crossing at some segment, the second sector would
    // never have been tried.
    bool secondTaken = false;
    for (uint32_t segment = 0x0800; segment <= 0x1000; ++segment) {
        SCOPED_TRACE("program_segment = " + std::to_string(segment));
        const auto built =
            vpc::LoadMachine("dma_boundary = true\nprogram_segment = " + std::to_string(segment) +
                                 "\n[drives.C]\nimage = 'hd.img'\n",
                             folder.Path());
        ASSERT_FALSE(built.Refused()) << built.Why();
        SectorPair pair{};
        const platform::FarAddress at = platform::FarAddressOf(&pair, sizeof pair);
        const uint32_t start = uint32_t{at.segment} * 16 + at.offset;
        // Compares the 64 KiB blocks of the first and last byte. A start of FE00h ends at FFFFh
        // and fits; FF00h ends at 100FFh and crosses. The second sector then starts less than 512
        // bytes past the boundary, so it cannot meet the next one.
        const bool firstCrosses = start >> 16 != (start + 511) >> 16;
        secondTaken = secondTaken || firstCrosses;
        SectorBuffer& sector = UnbrokenSector(pair);
        ASSERT_EQ(&sector, &pair.sectors[firstCrosses ? 1 : 0]);
        const platform::RegisterBlock result = TransferSector(ReadSectorsFunction, 0x80, 0, 1, 0, sector);
        EXPECT_EQ(result.flags & platform::CarryFlag, 0);
        EXPECT_EQ(Bytes(sector.bytes, sector.bytes + 512), stamp);
    }
    EXPECT_TRUE(secondTaken) << "no segment put a boundary through the first sector";
}

// Each refused row breaks one condition alone: carry, the signature in BX, or bit 0 of CX. 0007h
// has that bit set beside others, 0006h has others without it.
const ExtensionsAnswer ExtensionsAnswers[] = {
    {"Present", false, 0xAA55, 0x0001, true},
    {"PresentWithMoreSubsets", false, 0xAA55, 0x0007, true},
    {"CarrySet", true, 0xAA55, 0x0001, false},
    {"Bx55AaUnchanged", false, 0x55AA, 0x0001, false},
    {"NoFixedDiskAccessSubset", false, 0xAA55, 0x0006, false},
};
INSTANTIATE_TEST_SUITE_P(Answers, ExtensionsPresence, testing::ValuesIn(ExtensionsAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bootward::test
