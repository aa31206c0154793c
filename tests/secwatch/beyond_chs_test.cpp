// SPDX-License-Identifier: MIT
// Boot sectors past cylinder 1023, on the 16 GiB disk a partitioner makes
// today: saved and checked at their LBA through the int 13h extensions, and
// never a sector at the CHS mark in their place. Also what a GPT disk's
// protective entry gives.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/secwatch/watch_bench.h"

namespace bootward::test {
namespace {

// Builds a partitioned 16 GiB image whose active entry lies beyond CHS reach, runs the store and
// watch tools against it, and then inspects their exit codes, screens, saved files and recorded
// int 13h calls. The fixture fills the sector a CHS read would land on with a recognisable byte,
// so a read from the wrong place shows up both in the data and in the call list. Tests that need a
// saved file either run the store tool first or write the expected two records themselves. The
// last test uses its own small GPT image, where ordinary CHS reads are enough.
constexpr uint64_t BootLba = 20971520;  // 10 GiB
// Cylinder 1023, head 254, sector 63 for 255 heads and 63 sectors: what a
// CHS read of the mark would find.
constexpr uint64_t MarkLba = (1023ull * 255 + 254) * 63 + 62;
// The second of the four 16-byte partition entries, at offset 462. SetUp makes that one bootable,
// not the first.
constexpr size_t SecondEntry = 446 + 16;
constexpr uint8_t ExtensionsCheck = 0x41;
constexpr uint8_t ExtendedRead = 0x42;

const std::string StoreBanner =
    "SECSTORE 1.0 -  Save information for use with SECWATCH   - (c) bootward project";
const std::string EchoLine = "The bootsector  + partitiontable of harddisk 0  --> file BIG16.SAV";

Bytes Filled(uint8_t value) { return Bytes(512, value); }

class BeyondChs : public testing::Test {
protected:
    void SetUp() override {
        Shell("truncate -s 16G " + disk_.string());
        Shell(
            "printf 'label: dos\\nstart=2048,size=1G,type=c\\nstart=10G,size=1G,type=c,bootable\\n' | "
            "sfdisk -q --no-reread --no-tell-kernel " +
            disk_.string());
        // The offset is counted in 512-byte sectors and the size in 1 KiB blocks, so 1048576
        // blocks fill exactly the 1 GiB partition. Formatting must follow sfdisk only in the sense
        // that both write to the same image; neither touches the other's sectors.
        Shell("mkfs.fat -F 32 --offset=" + std::to_string(BootLba) + " " + disk_.string() +
              " 1048576 >/dev/null");
        // MarkLba works out to 261119 * 63 + 62 = 16450559. This falls in the gap between the
        // first partition, which ends before sector 2099200, and the second at 20971520, so the
        // filler damages neither.
        WriteImageSector(disk_, MarkLba, Filled(0x6D));
    }

    // The machine file: top-level keys first, then the disk in C:.
    std::string Machine(const std::string& topLevel = "", const std::string& after = "") const {
        // A bare key written after a table header would belong to that table, so topLevel has to
        // come before the drive, while tables such as [[fault]] can follow it in after.
        return "bios = \"at\"\n" + topLevel + HardDiskDrive('C', disk_) + after;
    }

    // The 1024 bytes a correct save holds: the partition sector first, then the active boot
    // sector. Both are read from the image at call time, so a test that alters the disk must call
    // this before the change.
    Bytes Records() const { return Concatenated(ReadImageSector(disk_, 0), ReadImageSector(disk_, BootLba)); }

    static Bytes Concatenated(Bytes first, const Bytes& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    }

    WatchBench bench_;
    // Initialised from bench_, so it has to stay declared after it; members are built in
    // declaration order.
    std::filesystem::path disk_ = bench_ / "big16.img";
};

// Expects the pair of calls at index first: the extensions check, which must succeed, then a
// one-sector read at BootLba. The ASSERT leaves only this helper, not the calling test, so callers
// assert the exact number of calls themselves.
void ExpectExtendedReadAt(const std::vector<DiskCall>& calls, size_t first) {
    ASSERT_GE(calls.size(), first + 2);
    EXPECT_EQ(calls[first].function, ExtensionsCheck);
    EXPECT_EQ(calls[first].drive, 128);
    EXPECT_FALSE(calls[first].carry);
    EXPECT_EQ(calls[first + 1].function, ExtendedRead);
    EXPECT_EQ(calls[first + 1].drive, 128);
    EXPECT_EQ(calls[first + 1].lba, static_cast<long long>(BootLba));
    EXPECT_EQ(calls[first + 1].count, 1);
}

TEST_F(BeyondChs, PartitionersWriteTheMarkAndTheLba) {
    const Bytes mbr = ReadImageSector(disk_, 0);
    EXPECT_EQ(mbr[SecondEntry], 0x80);
    // These two bytes pack sector and cylinder: 0xFF & 0x3F gives sector 63, and its top two bits
    // joined to the second 0xFF give cylinder 1023.
    EXPECT_EQ(mbr[SecondEntry + 2], 0xFF);
    EXPECT_EQ(mbr[SecondEntry + 3], 0xFF);
    EXPECT_EQ(PartitionStart(disk_, 2), BootLba);
    // Guards the other tests: if both sectors held the same bytes, a save from the mark could not
    // be told from a correct one.
    EXPECT_NE(ReadImageSector(disk_, BootLba), ReadImageSector(disk_, MarkLba));
}

TEST_F(BeyondChs, SaveTakesTheBootSectorAtItsLba) {
    const ToolRun run = bench_.Store({"C:", "BIG16.SAV"}, Machine());
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_EQ(ReadBytes(bench_ / "BIG16.SAV"), Records());
    EXPECT_EQ(Rows(run), (std::vector<std::string>{StoreBanner, EchoLine}));
    const auto calls = run.DiskCalls();
    // One CHS read of the partition sector, one extensions check and one extended read; an
    // additional attempt at the mark would make it four.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].function, 2);
    EXPECT_EQ(calls[0].cylinder, 0);
    EXPECT_EQ(calls[0].sector, 1);
    ExpectExtendedReadAt(calls, 1);
}

// Every way the extended read can fail ends the save as a failed read does,
// and creates nothing; none of them reads the mark by CHS.
struct FailedReadCase {
    const char* name;
    const char* topLevel;
    const char* after;
    size_t calls;
    // The line on stderr that says why, as the geometry cases have one;
    // null where the failure is the disk's own and the status says it.
    const char* why;
};

void PrintTo(const FailedReadCase& value, std::ostream* out) { *out << value.name; }

class FailedExtendedRead : public BeyondChs, public testing::WithParamInterface<FailedReadCase> {};

const FailedReadCase FailedReadCases[] = {
    {"BiosWithoutExtensions", "disk_extensions = false\n", "", 2,
     "bootward: drive C: int 13h function 41h (the extended disk services, which reach past cylinder 1023) "
     "failed with status 01h: the machine has none, as disk_extensions = false in its machine file says"},
    {"ExtendedReadFails", "", "[[fault]]\non = \"disk-read\"\nnth = 2\nstatus = 0x10\n", 3, nullptr},
};

// The lines on stderr that the virtual PC writes about the disks.
std::vector<std::string> DriveLines(const ToolRun& run) {
    std::vector<std::string> lines;
    std::istringstream text(run.standardError);
    for (std::string line; std::getline(text, line);)
        if (line.starts_with("bootward: drive ")) lines.push_back(line);
    return lines;
}

TEST_P(FailedExtendedRead, SaveEndsInDiskReadErrorAndCreatesNothing) {
    const ToolRun run = bench_.Store({"C:", "BIG16.SAV"}, Machine(GetParam().topLevel, GetParam().after));
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(Rows(run), (std::vector<std::string>{StoreBanner, EchoLine, "", "Disk read error"}));
    EXPECT_FALSE(std::filesystem::exists(bench_ / "BIG16.SAV"));
    const auto calls = run.DiskCalls();
    ASSERT_EQ(calls.size(), GetParam().calls);
    EXPECT_EQ(calls[1].function, ExtensionsCheck);
    EXPECT_TRUE(calls.back().carry);
    for (const DiskCall& call : calls) EXPECT_FALSE(call.function == 2 && call.cylinder == 1023);
    if (GetParam().why != nullptr)
        EXPECT_EQ(DriveLines(run), std::vector<std::string>{GetParam().why}) << run.standardError;
    else EXPECT_EQ(DriveLines(run), std::vector<std::string>{}) << run.standardError;
}

TEST_P(FailedExtendedRead, CompareEndsInDiskReadErrorWithTheVectorBack) {
    WriteBytes(bench_ / "BIG16.SAV", Records());
    const ToolRun run = bench_.Watch({"C:", "BIG16.SAV"}, Machine(GetParam().topLevel, GetParam().after));
    EXPECT_EQ(run.exitCode, 255);
    const std::vector<std::string> rows = Rows(run);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), "Disk read error");
    EXPECT_EQ(run.Vector("13"), run.VectorAtStart("13"));
    EXPECT_EQ(run.DiskCalls().size(), GetParam().calls);
    if (GetParam().why != nullptr)
        EXPECT_EQ(DriveLines(run), std::vector<std::string>{GetParam().why}) << run.standardError;
}

INSTANTIATE_TEST_SUITE_P(Extensions, FailedExtendedRead, testing::ValuesIn(FailedReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BeyondChs, CompareReadsTheSavedBootSectorThroughTheRomEntry) {
    const ToolRun saved = bench_.Store({"C:", "BIG16.SAV"}, Machine());
    ASSERT_EQ(saved.exitCode, 0);
    // A resident on int 13h is passed by: every request reaches the ROM first.
    const ToolRun run = bench_.Watch({"C:", "BIG16.SAV"}, Machine("", StealthResident()));
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_EQ(Rows(run), (std::vector<std::string>{BannerRow(), "Disk C: is tested using file BIG16.SAV",
                                                   "Partition-table ...OK.", "Bootsector ...OK."}));
    const auto calls = run.DiskCalls();
    ASSERT_EQ(calls.size(), 3u);
    ExpectExtendedReadAt(calls, 1);
    EXPECT_TRUE(AllReadsEnteredRom(run));
    EXPECT_EQ(run.Vector("13"), run.VectorAtStart("13"));
}

TEST_F(BeyondChs, CompareReportsOneChangedByteOfThatBootSector) {
    WriteBytes(bench_ / "BIG16.SAV", Records());
    Bytes boot = ReadImageSector(disk_, BootLba);
    // Offset 200 lies inside the range of the boot sector that the compare run looks at. The file
    // was written beforehand, so only the disk carries the flipped bit.
    boot[200] ^= 0x01;
    WriteImageSector(disk_, BootLba, boot);
    const ToolRun run = bench_.Watch({"C:", "BIG16.SAV"}, Machine("", Keys({"Enter"})));
    EXPECT_EQ(run.exitCode, 255);
    const std::vector<std::string> rows = Rows(run);
    // Protects the indexing below: row 0 is the banner, 1 the echo line, 4 the separator and 5 the
    // first line of the report.
    ASSERT_GE(rows.size(), 6u);
    EXPECT_EQ(rows[2], "Partition-table ...OK.");
    EXPECT_EQ(rows[3], "Bootsector ...");
    EXPECT_EQ(rows[5], "The bootsector differs from the saved one.");
}

// GPT disks: the protective entry is usually not active; marked active, its
// start (cylinder 0, head 0, sector 2) is the GPT header, and that is what
// is saved.
TEST(GptDisk, ProtectiveEntryIsNotActiveAndWhenMarkedGuardsTheGptHeader) {
    WatchBench bench;
    const auto disk = bench / "gpt.img";
    Shell("truncate -s 16M " + disk.string());
    Shell("printf 'label: gpt\\nstart=2048, type=L\\n' | sfdisk -q --no-reread --no-tell-kernel " +
          disk.string());
    const std::string machine = "bios = \"at\"\n" + HardDiskDrive('C', disk);
    const ToolRun inactive = bench.Store({"C:", "GPT.SAV"}, machine);
    EXPECT_EQ(inactive.exitCode, 255);
    EXPECT_EQ(Rows(inactive).back(), "No active bootsector found for harddisk 0");

    Bytes mbr = ReadImageSector(disk, 0);
    // Byte 4 of an entry is its type, and 0xEE marks the protective one. The check makes sure the
    // first entry is the right one to activate.
    ASSERT_EQ(mbr[446 + 4], 0xEE);
    mbr[446] = 0x80;
    WriteImageSector(disk, 0, mbr);
    const ToolRun active = bench.Store({"C:", "GPT.SAV"}, machine);
    EXPECT_EQ(active.exitCode, 0) << active.standardError;
    const Bytes saved = ReadBytes(bench / "GPT.SAV");
    ASSERT_EQ(saved.size(), 1024u);
    EXPECT_EQ(Bytes(saved.begin() + 512, saved.end()), ReadImageSector(disk, 1));
    EXPECT_EQ(std::string(saved.begin() + 512, saved.begin() + 520), "EFI PART");
    const auto calls = active.DiskCalls();
    // Just two CHS reads: the entry's start is below the mark, so no extensions check is made.
    // Sector 2 on cylinder 0, head 0 is LBA 1, because CHS sectors count from 1.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].function, 2);
    EXPECT_EQ(calls[1].sector, 2);
}

}  // namespace
}  // namespace bootward::test
