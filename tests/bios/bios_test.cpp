// SPDX-License-Identifier: MIT
// The genuine DOS programs on real BIOS code: SeaBIOS in QEMU and the Bochs
// BIOS in Bochs, each booted into the test loader.
//
// The installation record names the BIOS's own int 13h entry, SECWATCH reads
// through it past a resident that hides a change, a partition past cylinder
// 1023 is read through the BIOS's 41h/42h, and every screen is the host
// build's for the same disks and keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

#include "secstore/profile.h"
#include "secwatch/profile.h"
#include "tests/bios/bios_session.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_tool.h"

namespace bootward::test {
namespace {

// 5,368,545,280 bytes, 16 heads and 63 sectors as the drive reports it: both
// BIOSes translate a disk this large to 255 heads, the geometry sfdisk
// writes its table for.
constexpr uint64_t HardDiskCylinders = 10402;
constexpr uint64_t BootLba = 2048;
constexpr uint64_t HiddenSectorLba = 6;  // C0/H0/S7, where the stealth resident keeps the original
// 10,737,377,280 bytes (more than 8 GiB), with the active partition at an LBA
// past cylinder 1023 of 255 heads (16,450,560 sectors): its CHS bytes are FE FF FF.
constexpr uint64_t BigDiskCylinders = 20805;
constexpr uint64_t BeyondBootLba = 18000000;

constexpr std::string_view WatchBanner = SecwatchProfile.banner;
constexpr std::string_view StoreBanner = SecstoreProfile.banner;

Bytes Concatenated(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

Bytes WithByte(Bytes bytes, size_t offset, uint8_t value) {
    bytes[offset] = value;
    return bytes;
}

int Segment(const std::string& vector) { return std::stoi(vector.substr(0, 4), nullptr, 16); }

std::string Hex(const Bytes& bytes) {
    std::string text;
    char digits[4];
    for (uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%s%02X", text.empty() ? "" : " ", byte);
        text += digits;
    }
    return text;
}

// A disk of `cylinders` x 16 x 63 sectors, partitioned by sfdisk (its table
// for 255 heads) with one active FAT16 partition at `start`.
void MakeSfdiskDisk(const std::filesystem::path& image, uint64_t cylinders, uint64_t start) {
    std::filesystem::remove(image);
    const std::string path = "'" + image.string() + "'";
    Shell("truncate -s " + std::to_string(cylinders * 16 * 63 * 512) + " " + path);
    Shell("printf 'start=" + std::to_string(start) +
          ", size=65536, type=6, bootable\\n' | sfdisk -q --no-reread --no-tell-kernel " + path);
    Shell("mkfs.fat -F 16 --offset=" + std::to_string(start) + " " + path + " 32768 > /dev/null 2>&1");
}

constexpr const char* StealthResidentToml = R"([[resident]]
kind = "stealth"
drive = "C"
hide = { cylinder = 0, head = 0, sector = 1 }
from = { cylinder = 0, head = 0, sector = 7 }
)";

struct HostFile {
    std::string name;
    Bytes bytes;
};

class RealBios : public ::testing::TestWithParam<Bios> {
protected:
    void SetUp() override {
        const std::string missing = session.Missing();
        if (!missing.empty()) GTEST_SKIP() << BiosName(GetParam()) << " cannot be booted here: " << missing;
        MakeFloppy(floppy, 1440);
        session.SetFloppy(floppy);
        for (const char* program : {"SECSTORE.COM", "SECWATCH.COM", "SECBACK.COM", "SECINST.COM"})
            session.AddProgram(program);
    }

    void UseHardDisk() {
        MakeSfdiskDisk(hardDisk, HardDiskCylinders, BootLba);
        session.SetHardDisk(hardDisk, HardDiskCylinders);
    }

    Bytes FloppyBootSector() const { return ReadImageSector(floppy, 0); }
    Bytes HardDiskRecords() const {
        return Concatenated(ReadImageSector(hardDisk, 0), ReadImageSector(hardDisk, BootLba));
    }

    // The record SECINST wrote names the entry the loader found at boot, in ROM.
    void ExpectBiosRecorded() {
        const BootState& boot = session.Boot();
        ASSERT_TRUE(boot.reported);
        EXPECT_GE(Segment(boot.int13), 0xC000) << "int 13h of a freshly booted BIOS is in its ROM";
        const Bytes record = RecordIn(session.File("SECWATCH.COM"));
        EXPECT_EQ(record, boot.record);
        std::cout << BiosName(GetParam()) << ": SECINST recorded int 40h " << boot.int40 << ", int 13h entry "
                  << boot.int13 << ", entry bytes " << Hex(Bytes(record.begin() + 8, record.end())) << "\n";
        RecordProperty("int13_entry", boot.int13);
    }

    // The host program on the same disks (the floppy as `floppyImage`, when
    // the run changes it) and keys, with `files` in its folder; the compare
    // tool is a copy installed on the clean virtual PC first.
    ToolRun RunOnHost(const std::string& tool, const std::vector<std::string>& arguments,
                      const std::vector<HostFile>& files = {}, const std::vector<std::string>& keys = {},
                      const std::string& extra = "", const std::filesystem::path& floppyImage = {},
                      const std::filesystem::path& disk = {}) {
        const auto folder = temp / ("host" + std::to_string(++hostRuns));
        std::filesystem::create_directories(folder);
        for (const HostFile& file : files) WriteBytes(folder / file.name, file.bytes);
        std::string machine = "[drives.A]\nimage = " + TomlPath(floppyImage.empty() ? floppy : floppyImage) +
                              (floppyWriteProtected ? "\nwrite_protected = true\n" : "\n");
        const auto hardDiskImage = disk.empty() ? hardDisk : disk;
        if (std::filesystem::exists(hardDiskImage))
            machine += "[drives.C]\nimage = " + TomlPath(hardDiskImage) + "\nheads = 255\nsectors = 63\n";
        std::string keyTable;
        for (const std::string& key : keys) keyTable += (keyTable.empty() ? "'" : ", '") + key + "'";
        const std::string keyboard = keys.empty() ? "" : "[keyboard]\nkeys = [" + keyTable + "]\n";
        if (tool != "secwatch" && tool != "secpath")
            return RunTool(tool, arguments, RunOptions{folder, machine + keyboard, 10.0, {}});
        const auto installed = folder / tool;
        std::filesystem::copy_file(ToolPath(tool), installed);
        const ToolRun install =
            RunTool("secinst", {installed.string()}, RunOptions{folder, machine, 10.0, {}});
        EXPECT_EQ(install.exitCode, 0) << install.standardError;
        return RunTool(installed.string(), arguments,
                       RunOptions{folder, machine + keyboard + extra, 10.0, {}});
    }

    // Every run ended by itself, through int 21h 4Ch, with only the DOS calls the loader gives.
    void ExpectEndedNormally(const std::vector<BiosRun>& runs, size_t resident = SIZE_MAX) {
        for (size_t index = 0; index < runs.size(); ++index) {
            EXPECT_TRUE(runs[index].reported) << "run " << index << "\n" << session.EmulatorLog();
            EXPECT_EQ(runs[index].ending, index == resident ? 1 : 0) << "run " << index;
            EXPECT_TRUE(runs[index].refusedCalls.empty())
                << "run " << index << " made a DOS call the loader lacks";
        }
    }

    TempDir temp;
    std::filesystem::path floppy = temp / "fd.img";
    std::filesystem::path hardDisk = temp / "hd.img";
    BiosSession session{GetParam(), temp / "bios"};
    bool floppyWriteProtected = false;  // in the drive, and on the host's machine
    int hostRuns = 0;
};

TEST_P(RealBios, InstalledSecwatchFindsTheSavedDisksUnchanged) {
    UseHardDisk();
    const auto runs = session.Run({{"SECINST.COM"},
                                   {"SECSTORE.COM A: FD.SAV"},
                                   {"SECSTORE.COM C: HD.SAV"},
                                   {"SECWATCH.COM A: FD.SAV"},
                                   {"SECWATCH.COM HD.SAV c:"}});
    ASSERT_EQ(runs.size(), 5u);
    ExpectEndedNormally(runs);
    ExpectBiosRecorded();
    const BootState& boot = session.Boot();
    EXPECT_EQ(runs[0].exitCode, 0) << runs[0].screen.Text();
    EXPECT_NE(runs[0].screen.Text().find("disk entry " + boot.int13), std::string::npos)
        << runs[0].screen.Text();
    EXPECT_EQ(session.File("FD.SAV"), FloppyBootSector());
    EXPECT_EQ(session.File("HD.SAV"), HardDiskRecords());
    for (const BiosRun& run : runs) {
        EXPECT_EQ(run.screen.int13, boot.int13) << "the disk vector is put back";
        EXPECT_EQ(run.screen.int1B, runs[0].screen.int1B) << "the break hook is removed";
        EXPECT_EQ(run.int23, runs[0].int23);
        EXPECT_EQ(run.int24, runs[0].int24);
    }
    for (const size_t index : {1, 2, 3, 4}) EXPECT_EQ(runs[index].exitCode, 0) << runs[index].screen.Text();
    EXPECT_EQ(runs[1].screen.TrimmedRow(1), StoreBanner);
    EXPECT_EQ(runs[3].screen.Text(),
              std::string(WatchBanner) + "\nDisk A: is tested using file FD.SAV\nBootsector ...OK.");
    EXPECT_EQ(runs[4].screen.TrimmedRow(3), "Partition-table ...OK.");
    EXPECT_EQ(runs[4].screen.TrimmedRow(4), "Bootsector ...OK.");

    ExpectSameScreen(runs[1].screen, RunOnHost("secstore", {"A:", "FD.SAV"}));
    ExpectSameScreen(runs[2].screen, RunOnHost("secstore", {"C:", "HD.SAV"}));
    ExpectSameScreen(runs[3].screen,
                     RunOnHost("secwatch", {"A:", "FD.SAV"}, {{"FD.SAV", FloppyBootSector()}}));
    ExpectSameScreen(runs[4].screen,
                     RunOnHost("secwatch", {"HD.SAV", "c:"}, {{"HD.SAV", HardDiskRecords()}}));
}

TEST_P(RealBios, ChangedBootRecordsGiveTheReports) {
    UseHardDisk();
    const Bytes floppySaved = FloppyBootSector();
    const Bytes hardDiskSaved = HardDiskRecords();
    session.AddFile("FD.SAV", floppySaved);
    session.AddFile("HD.SAV", hardDiskSaved);
    WriteImageSector(floppy, 0, WithByte(floppySaved, 100, 0xE9));
    WriteImageSector(hardDisk, 0,
                     WithByte(Bytes(hardDiskSaved.begin(), hardDiskSaved.begin() + 512), 0, 0xEB));
    const auto runs =
        session.Run({{"SECINST.COM"}, {"SECWATCH.COM A: FD.SAV", {"x"}}, {"SECWATCH.COM C: HD.SAV", {"F1"}}});
    ASSERT_EQ(runs.size(), 3u);
    ExpectEndedNormally(runs);
    ExpectBiosRecorded();
    const DosScreen& floppyReport = runs[1].screen;
    EXPECT_EQ(runs[1].exitCode, 255);
    EXPECT_EQ(floppyReport.TrimmedRow(3), "Bootsector ...");
    EXPECT_NE(floppyReport.Text().find("The bootsector differs from the saved one."), std::string::npos)
        << floppyReport.Text();
    const DosScreen& tableReport = runs[2].screen;
    EXPECT_EQ(runs[2].exitCode, 255);
    EXPECT_EQ(tableReport.TrimmedRow(3), "Partition-table ...");
    EXPECT_EQ(tableReport.TrimmedRow(5), "The partitiontable differs from the saved one.");
    EXPECT_EQ(runs[2].screen.int13, session.Boot().int13);
    ExpectSameScreen(floppyReport, RunOnHost("secwatch", {"A:", "FD.SAV"}, {{"FD.SAV", floppySaved}}, {"x"}));
    ExpectSameScreen(tableReport,
                     RunOnHost("secwatch", {"C:", "HD.SAV"}, {{"HD.SAV", hardDiskSaved}}, {"F1"}));
}

TEST_P(RealBios, SecbackWritesTheDisketteOnlyAfterYes) {
    const Bytes original = FloppyBootSector();
    const Bytes saved = WithByte(original, 3, 'B');
    const Bytes other = WithByte(original, 3, 'O');
    session.AddFile("BOOT.SAV", saved);
    session.AddFile("OTHER.SAV", other);
    const auto before = temp / "fd-before.img";
    std::filesystem::copy_file(floppy, before);
    const auto runs = session.Run({{"SECBACK.COM BOOT.SAV", {"x", "y"}}, {"SECBACK.COM OTHER.SAV", {"n"}}});
    ASSERT_EQ(runs.size(), 2u);
    ExpectEndedNormally(runs);
    EXPECT_EQ(runs[0].exitCode, 0) << runs[0].screen.Text();
    EXPECT_EQ(runs[1].exitCode, 255) << runs[1].screen.Text();
    EXPECT_EQ(FloppyBootSector(), saved)
        << "the diskette holds the saved boot sector, the second answer kept it";
    EXPECT_EQ(runs[0].screen.TrimmedRow(5), "Do you wish to save this file on the bootsector of drive A?  Y");
    EXPECT_EQ(runs[1].screen.TrimmedRow(6), "bootsector NOT overwritten");
    const auto after = temp / "fd-after.img";
    std::filesystem::copy_file(floppy, after);
    ExpectSameScreen(runs[0].screen,
                     RunOnHost("secback", {"BOOT.SAV"}, {{"BOOT.SAV", saved}}, {"x", "y"}, "", before));
    ExpectSameScreen(runs[1].screen,
                     RunOnHost("secback", {"OTHER.SAV"}, {{"OTHER.SAV", other}}, {"n"}, "", after));
}

// Each step of `kinds` once at the usual segment, then at each raise that
// puts the 64 KiB boundary at 70000h into the program's first 16 KiB (from
// offset 4000h down to 100h, 256 bytes a step).
std::vector<BiosStep> AtEveryRaise(const std::vector<BiosStep>& kinds) {
    std::vector<BiosStep> steps;
    for (const BiosStep& kind : kinds) {
        steps.push_back(kind);
        for (unsigned raise = 0xC0; raise <= 0xFF; ++raise) {
            steps.push_back(kind);
            steps.back().raise = static_cast<uint8_t>(raise);
        }
    }
    return steps;
}

// Every run of a kind gives the screen and exit code of the first, at the usual segment.
void ExpectAsAtTheUsualSegment(const std::vector<BiosRun>& runs, size_t first, size_t count) {
    for (size_t index = first + 1; index < first + count; ++index) {
        char raised[8];
        std::snprintf(raised, sizeof raised, "%02zXh", index - first + 0xBF);
        SCOPED_TRACE("run " + std::to_string(index) + ", raised " + raised + " x 256 bytes");
        EXPECT_EQ(runs[index].exitCode, runs[first].exitCode) << runs[index].screen.Text();
        EXPECT_EQ(runs[index].screen.Text(), runs[first].screen.Text());
        EXPECT_EQ(runs[index].screen.cells, runs[first].screen.cells);
    }
}

// A diskette's transfer goes through DMA, and both BIOSes refuse one whose
// buffer runs across a 64 KiB boundary (status 09h). Wherever the boundary
// falls in the program, a save, a check (matching and differing) and a
// put-back go as at the usual segment.
TEST_P(RealBios, DisketteTransfersWhereverTheBoundaryFallsInTheProgram) {
    const Bytes boot = FloppyBootSector();
    const Bytes back = WithByte(boot, 3, 'B');
    session.AddFile("FD.SAV", boot);
    session.AddFile("CHANGED.SAV", WithByte(boot, 100, 0xE9));
    session.AddFile("BACK.SAV", back);
    constexpr size_t Kind = 1 + 0x40;  // the runs of one kind
    std::vector<BiosStep> checks = {{"SECINST.COM"}};
    for (BiosStep& step : AtEveryRaise({{"SECWATCH.COM A: FD.SAV"}, {"SECWATCH.COM A: CHANGED.SAV", {"x"}}}))
        checks.push_back(step);
    const auto checked = session.Run(checks);
    ASSERT_EQ(checked.size(), 1 + 2 * Kind);
    ExpectEndedNormally(checked);
    EXPECT_EQ(checked[1].exitCode, 0) << checked[1].screen.Text();
    EXPECT_EQ(checked[1].screen.TrimmedRow(3), "Bootsector ...OK.");
    EXPECT_EQ(checked[1 + Kind].exitCode, 255) << checked[1 + Kind].screen.Text();
    EXPECT_NE(checked[1 + Kind].screen.Text().find("The bootsector differs from the saved one."),
              std::string::npos)
        << checked[1 + Kind].screen.Text();
    ExpectAsAtTheUsualSegment(checked, 1, Kind);
    ExpectAsAtTheUsualSegment(checked, 1 + Kind, Kind);

    // The saves first, of the diskette as it is; then the put-backs.
    const auto saved =
        session.Run(AtEveryRaise({{"SECSTORE.COM A: FD.SAV", {"y"}}, {"SECBACK.COM BACK.SAV", {"y"}}}));
    ASSERT_EQ(saved.size(), 2 * Kind);
    ExpectEndedNormally(saved);
    EXPECT_EQ(saved[0].exitCode, 0) << saved[0].screen.Text();
    EXPECT_EQ(saved[Kind].exitCode, 0) << saved[Kind].screen.Text();
    ExpectAsAtTheUsualSegment(saved, 0, Kind);
    ExpectAsAtTheUsualSegment(saved, Kind, Kind);
    EXPECT_EQ(session.File("FD.SAV"), boot);
    EXPECT_EQ(FloppyBootSector(), back);
}

// The emulator's drive holds the diskette write-protected: the BIOS's own
// write fails, and nothing is written.
TEST_P(RealBios, SecbackReportsAWriteProtectedDiskette) {
    const Bytes original = FloppyBootSector();
    const Bytes saved = WithByte(original, 3, 'B');
    session.AddFile("BOOT.SAV", saved);
    floppyWriteProtected = true;
    session.SetFloppy(floppy, floppyWriteProtected);
    const auto runs = session.Run({{"SECBACK.COM BOOT.SAV", {"y"}}});
    ASSERT_EQ(runs.size(), 1u);
    ExpectEndedNormally(runs);
    EXPECT_EQ(runs[0].exitCode, 255) << runs[0].screen.Text();
    EXPECT_EQ(runs[0].screen.TrimmedRow(6), "Disk read error: disk in drive?");
    EXPECT_EQ(FloppyBootSector(), original);
    ExpectSameScreen(runs[0].screen, RunOnHost("secback", {"BOOT.SAV"}, {{"BOOT.SAV", saved}}, {"y"}));
}

TEST_P(RealBios, PartitionPastCylinder1023IsReadAtItsLba) {
    const auto big = temp / "big.img";
    MakeSfdiskDisk(big, BigDiskCylinders, BeyondBootLba);
    const Bytes table = ReadImageSector(big, 0);
    ASSERT_EQ(Bytes(table.begin() + 447, table.begin() + 450), Bytes({0xFE, 0xFF, 0xFF}))
        << "sfdisk marks the start as past cylinder 1023";
    session.SetHardDisk(big, BigDiskCylinders);
    const auto runs =
        session.Run({{"SECSTORE.COM C: BIG.SAV"}, {"SECINST.COM"}, {"SECWATCH.COM C: BIG.SAV"}});
    ASSERT_EQ(runs.size(), 3u);
    ExpectEndedNormally(runs);
    const Bytes records = Concatenated(ReadImageSector(big, 0), ReadImageSector(big, BeyondBootLba));
    EXPECT_EQ(runs[0].exitCode, 0) << runs[0].screen.Text();
    EXPECT_EQ(session.File("BIG.SAV"), records) << "the boot sector comes from its LBA";
    EXPECT_EQ(runs[2].exitCode, 0) << runs[2].screen.Text();
    EXPECT_EQ(runs[2].screen.TrimmedRow(3), "Partition-table ...OK.");
    EXPECT_EQ(runs[2].screen.TrimmedRow(4), "Bootsector ...OK.");
    ExpectSameScreen(runs[0].screen, RunOnHost("secstore", {"C:", "BIG.SAV"}, {}, {}, "", {}, big));
    ExpectSameScreen(runs[2].screen,
                     RunOnHost("secwatch", {"C:", "BIG.SAV"}, {{"BIG.SAV", records}}, {}, "", {}, big));
}

// The MBR on disk is infected, and the resident shows readers of the int 13h
// vector the clean original it keeps in sector 7.
TEST_P(RealBios, StealthResidentCannotHideAnInfectedPartitionTable) {
    UseHardDisk();
    const Bytes clean = HardDiskRecords();
    const Bytes cleanTable(clean.begin(), clean.begin() + 512);
    session.AddFile("CLEAN.SAV", clean);
    session.AddProgram("STEALTH.COM");
    WriteImageSector(hardDisk, HiddenSectorLba, cleanTable);
    WriteImageSector(hardDisk, 0, WithByte(WithByte(cleanTable, 0, 0xEA), 1, 0x5B));
    const auto runs = session.Run({{"SECINST.COM"},
                                   {"STEALTH.COM"},
                                   {"SECSTORE.COM C: VIA13.SAV"},
                                   {"SECWATCH.COM C: CLEAN.SAV", {"x"}}});
    ASSERT_EQ(runs.size(), 4u);
    ExpectEndedNormally(runs, 1);
    ExpectBiosRecorded();
    EXPECT_EQ(session.File("VIA13.SAV"), clean) << "through the vector the disk looks clean";
    const DosScreen& watch = runs[3].screen;
    EXPECT_EQ(runs[3].exitCode, 255) << watch.Text();
    EXPECT_EQ(watch.TrimmedRow(3), "Partition-table ...");
    EXPECT_EQ(watch.TrimmedRow(5), "The partitiontable differs from the saved one.");
    EXPECT_NE(runs[1].screen.int13, session.Boot().int13) << "the resident hooks int 13h";
    for (const size_t index : {2, 3}) {
        EXPECT_EQ(runs[index].screen.int13, runs[1].screen.int13) << "the resident's vector is put back";
        EXPECT_EQ(runs[index].screen.int1B, runs[0].screen.int1B);
        EXPECT_EQ(runs[index].int23, runs[0].int23);
        EXPECT_EQ(runs[index].int24, runs[0].int24);
    }
    ExpectSameScreen(watch, RunOnHost("secwatch", {"C:", "CLEAN.SAV"}, {{"CLEAN.SAV", clean}}, {"x"},
                                      StealthResidentToml));
}

// SECPATH saves the boot path through the vector and checks it through the
// recorded ROM entry; its files cross between the host and the DOS build.
// The host saved the path before the gap after sector 0 took code.
TEST_P(RealBios, SecpathSavesAndChecksTheBootPath) {
    UseHardDisk();
    session.AddProgram("SECPATH.COM");
    const ToolRun hostSave = RunOnHost("secpath", {"/S", "C:", "HOST.SAV"});
    ASSERT_EQ(hostSave.exitCode, 0) << hostSave.standardError;
    const Bytes hostPath = ReadBytes(temp / ("host" + std::to_string(hostRuns)) / "HOST.SAV");
    session.AddFile("HOST.SAV", hostPath);
    WriteImageSector(hardDisk, 1, Bytes(512, 0x5C));
    const auto runs = session.Run({{"SECINST.COM SECPATH.COM"},
                                   {"SECPATH.COM /S C: PATH.SAV"},
                                   {"SECPATH.COM C: PATH.SAV"},
                                   {"SECPATH.COM C: HOST.SAV", {"x"}}});
    ASSERT_EQ(runs.size(), 4u);
    ExpectEndedNormally(runs);
    EXPECT_EQ(RecordIn(session.File("SECPATH.COM")), session.Boot().record);
    EXPECT_EQ(runs[1].exitCode, 0) << runs[1].screen.Text();
    EXPECT_EQ(runs[2].exitCode, 0) << runs[2].screen.Text();
    EXPECT_EQ(runs[3].exitCode, 255) << runs[3].screen.Text();
    for (const BiosRun& run : runs) EXPECT_EQ(run.screen.int13, session.Boot().int13);
    const Bytes dosPath = session.File("PATH.SAV");
    ExpectSameScreen(runs[1].screen, RunOnHost("secpath", {"/S", "C:", "PATH.SAV"}));
    ExpectSameScreen(runs[2].screen, RunOnHost("secpath", {"C:", "PATH.SAV"}, {{"PATH.SAV", dosPath}}));
    ExpectSameScreen(runs[3].screen,
                     RunOnHost("secpath", {"C:", "HOST.SAV"}, {{"HOST.SAV", hostPath}}, {"x"}));
}

// SECPATH on a GPT disk of 3 TiB, more than 2^32 sectors, as the BIOS
// serves it through 48h (the size in 64 bits) and 42h (64-bit LBAs): the
// backup GPT header and entries at the disk's end are read there. The host
// saved the path before a byte of the backup header changed; the DOS save,
// its check and its check against the host's file show the host's screens.
TEST_P(RealBios, SecpathReadsTheBackupGptOfADiskPast2To32Sectors) {
    if (GetParam() == Bios::Bochs)
        GTEST_SKIP()
            << "Bochs takes a hard disk of 262,143 cylinders of 16 heads and 63 sectors at most (126 GiB): "
               "a disk past 2^32 sectors needs SeaBIOS";
    const auto large = temp / "large.img";
    const std::string path = "'" + large.string() + "'";
    ASSERT_TRUE(Shell("truncate -s 3T " + path));
    ASSERT_TRUE(
        Shell("printf 'label: gpt\\n, 1M, 21686148-6449-6E6F-744E-656564454649\\n, , L\\n' | "
              "sfdisk -q --no-reread --no-tell-kernel " +
              path));
    constexpr uint64_t BackupHeader = 6442450943;
    session.SetHardDisk(large, 0);
    session.AddProgram("SECPATH.COM");
    const ToolRun hostSave = RunOnHost("secpath", {"/S", "C:", "HOST.SAV"}, {}, {}, "", {}, large);
    ASSERT_EQ(hostSave.exitCode, 0) << hostSave.standardError;
    const Bytes hostPath = ReadBytes(temp / ("host" + std::to_string(hostRuns)) / "HOST.SAV");
    session.AddFile("HOST.SAV", hostPath);
    WriteImageSector(large, BackupHeader, WithByte(ReadImageSector(large, BackupHeader), 100, 0x5C));
    const auto runs = session.Run({{"SECINST.COM SECPATH.COM"},
                                   {"SECPATH.COM /S C: PATH.SAV"},
                                   {"SECPATH.COM C: PATH.SAV"},
                                   {"SECPATH.COM C: HOST.SAV", {"x"}}});
    ASSERT_EQ(runs.size(), 4u);
    ExpectEndedNormally(runs);
    EXPECT_EQ(runs[1].exitCode, 0) << runs[1].screen.Text();
    EXPECT_EQ(runs[1].screen.TrimmedRow(2),
              "The boot path of harddisk 0, 6442450944 sectors  --> file PATH.SAV");
    EXPECT_EQ(runs[1].screen.TrimmedRow(6), "Backup GPT header   LBA 6442450943    1 sectors,    1 not zero");
    EXPECT_EQ(runs[2].exitCode, 0) << runs[2].screen.Text();
    EXPECT_EQ(runs[3].exitCode, 255) << runs[3].screen.Text();
    EXPECT_EQ(runs[3].screen.TrimmedRow(6), "Backup GPT header   LBA 6442450943    1 sectors ... changed");
    const Bytes dosPath = session.File("PATH.SAV");
    ExpectSameScreen(runs[1].screen, RunOnHost("secpath", {"/S", "C:", "PATH.SAV"}, {}, {}, "", {}, large));
    EXPECT_EQ(ReadBytes(temp / ("host" + std::to_string(hostRuns)) / "PATH.SAV"), dosPath);
    ExpectSameScreen(runs[2].screen,
                     RunOnHost("secpath", {"C:", "PATH.SAV"}, {{"PATH.SAV", dosPath}}, {}, "", {}, large));
    ExpectSameScreen(runs[3].screen, RunOnHost("secpath", {"C:", "HOST.SAV"}, {{"HOST.SAV", hostPath}}, {"x"},
                                               "", {}, large));
}

// Neither emulator has a drive B or a second hard disk: the BIOS's failed
// read, and the drive number it hands back, choose the message.
TEST_P(RealBios, DiskReadErrorsNameTheKindOfDrive) {
    UseHardDisk();
    const auto runs = session.Run({{"SECSTORE.COM B: B.SAV"}, {"SECSTORE.COM 2: HD2.SAV"}});
    ASSERT_EQ(runs.size(), 2u);
    ExpectEndedNormally(runs);
    EXPECT_EQ(runs[0].exitCode, 255);
    EXPECT_EQ(runs[0].screen.TrimmedRow(4), "Disk read error: disk in drive?");
    EXPECT_EQ(runs[1].exitCode, 255);
    EXPECT_EQ(runs[1].screen.TrimmedRow(4), "Disk read error");
    EXPECT_FALSE(session.HasFile("B.SAV"));
    EXPECT_FALSE(session.HasFile("HD2.SAV"));
    ExpectSameScreen(runs[0].screen, RunOnHost("secstore", {"B:", "B.SAV"}));
    ExpectSameScreen(runs[1].screen, RunOnHost("secstore", {"2:", "HD2.SAV"}));
}

// A file the loader cannot create (it has no folders) ends the run with
// DOS's error and the place, written to standard output: the screen.
TEST_P(RealBios, UnexpectedFailureIsReportedOnTheScreen) {
    const auto runs = session.Run({{"SECSTORE.COM A: NODIR\\X.SAV"}});
    ASSERT_EQ(runs.size(), 1u);
    ExpectEndedNormally(runs);
    const DosScreen& screen = runs[0].screen;
    EXPECT_EQ(runs[0].exitCode, 3) << screen.Text();
    const std::string report = screen.TrimmedRow(screen.cursorRow - 1);
    unsigned offset = 0;
    ASSERT_EQ(std::sscanf(report.c_str(), "Runtime error 003 at 6000:%4X.", &offset), 1)
        << "the loader runs the first program at segment 6000h\n"
        << screen.Text();
    EXPECT_GT(offset, 0x100u);
    EXPECT_LT(offset, 0x100u + session.File("SECSTORE.COM").size());
    EXPECT_FALSE(session.HasFile("X.SAV"));
}

INSTANTIATE_TEST_SUITE_P(Emulated, RealBios, ::testing::Values(Bios::SeaBios, Bios::Bochs),
                         [](const auto& info) { return info.param == Bios::SeaBios ? "SeaBios" : "Bochs"; });

// Each BIOS has its own int 13h entry: a copy installed on one is refused
// on the other, and the other's own installation works there.
TEST(BiosInstallation, ACopyInstalledOnOneBiosIsRefusedOnTheOther) {
    TempDir temp;
    BiosSession seaBios(Bios::SeaBios, temp / "seabios");
    BiosSession bochs(Bios::Bochs, temp / "bochs");
    for (const BiosSession* session : {&seaBios, &bochs}) {
        const std::string missing = session->Missing();
        if (!missing.empty()) GTEST_SKIP() << "both BIOSes are needed: " << missing;
    }
    const auto floppy = temp / "fd.img";
    MakeFloppy(floppy, 1440);
    seaBios.SetFloppy(floppy);
    seaBios.AddProgram("SECINST.COM");
    seaBios.AddProgram("SECWATCH.COM");
    ASSERT_EQ(seaBios.Run({{"SECINST.COM"}})[0].exitCode, 0);

    bochs.SetFloppy(floppy);
    bochs.AddProgram("SECINST.COM");
    bochs.AddFile("SEAWATCH.COM", seaBios.File("SECWATCH.COM"));
    bochs.AddProgram("SECWATCH.COM");
    bochs.AddFile("FD.SAV", ReadImageSector(floppy, 0));
    const auto runs = bochs.Run({{"SEAWATCH.COM A: FD.SAV"}, {"SECINST.COM"}, {"SECWATCH.COM A: FD.SAV"}});
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_NE(seaBios.Boot().record, bochs.Boot().record);
    EXPECT_EQ(runs[0].exitCode, 255);
    EXPECT_EQ(runs[0].screen.Text(), std::string(WatchBanner) +
                                         "\n\nSECWATCH is probably not installed for this computer."
                                         "\nSee the manual for more information.");
    EXPECT_EQ(runs[2].exitCode, 0) << runs[2].screen.Text();
    EXPECT_EQ(runs[2].screen.TrimmedRow(3), "Bootsector ...OK.");
}

}  // namespace
}  // namespace bootward::test
