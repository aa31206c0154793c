// SPDX-License-Identifier: MIT
// The line on stderr after a report, for each record that differs: the
// record, its sector and the bytes that changed, on disks changed as users
// (a relabel) and viruses (boot code, the partition table) change them; and
// the manual's repair with dd, run as the manual writes it, putting the
// saved sectors back.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "tests/secwatch/watch_bench.h"

namespace bootward::test {
namespace {

constexpr uint64_t BootLba = 2048;

enum class Disk { Floppy, HardDisk, Fat32HardDisk };

struct ChangeCase {
    const char* name;
    Disk disk;
    // Run on the disk image after the image was saved: a shell command
    // ($disk is the disk image), or bytes flipped at these offsets of the disk.
    std::string command;
    std::vector<uint64_t> flipped;
    // The line after "secwatch: the ", with DISK for the disk's path; a
    // "..." in it stands for any byte ranges.
    std::string line;
};

void PrintTo(const ChangeCase& value, std::ostream* out) { *out << value.name; }

const std::string LabelNote =
    ": only in the FAT label and serial fields (bytes 39-53), as a relabel changes them";

const ChangeCase ChangeCases[] = {
    {"DisketteRelabelled",
     Disk::Floppy,
     "fatlabel \"$disk\" RELABELLED >/dev/null",
     {},
     "boot sector of drive A: (DISK) at LBA 0 differs in bytes ..." + LabelNote},
    {"DisketteNewSerialAndLabel",
     Disk::Floppy,
     "MTOOLS_SKIP_CHECK=1 mlabel -i \"$disk\" -N 1234ABCD ::OTHER",
     {},
     "boot sector of drive A: (DISK) at LBA 0 differs in bytes ..." + LabelNote},
    {"DisketteBootCode",
     Disk::Floppy,
     "",
     {100, 101, 300},
     "boot sector of drive A: (DISK) at LBA 0 differs in bytes 100-101, 300"},
    {"DisketteLabelAndCode",
     Disk::Floppy,
     "",
     {45, 200},
     "boot sector of drive A: (DISK) at LBA 0 differs in bytes 45, 200"},
    {"DisketteTenRanges",
     Disk::Floppy,
     "",
     {100, 102, 104, 106, 108, 110, 112, 114, 116, 118},
     "boot sector of drive A: (DISK) at LBA 0 differs in bytes 100, 102, 104, 106, 108, 110, 112, 114 and 2 "
     "more "
     "ranges"},
    {"MbrBootCode",
     Disk::HardDisk,
     "",
     {100},
     "partition-table sector of drive C: (DISK) at LBA 0 differs in bytes 100: only in the boot code, before "
     "the "
     "partition table (bytes 446-511)"},
    {"MbrTable",
     Disk::HardDisk,
     "",
     {50, 450},
     "partition-table sector of drive C: (DISK) at LBA 0 differs in bytes 50, 450: the partition table "
     "(bytes "
     "446-511) among them"},
    {"PartitionBootSector",
     Disk::HardDisk,
     "",
     {BootLba * 512 + 100},
     "boot sector of drive C: (DISK) at LBA 2048 differs in bytes 100"},
    {"PartitionRelabelled",
     Disk::HardDisk,
     "MTOOLS_SKIP_CHECK=1 mlabel -i \"$disk@@1M\" ::RELABELLED",
     {},
     "boot sector of drive C: (DISK) at LBA 2048 differs in bytes ..." + LabelNote},
    {"Fat32PartitionRelabelled",
     Disk::Fat32HardDisk,
     "MTOOLS_SKIP_CHECK=1 mlabel -i \"$disk@@1M\" ::RELABELLED",
     {},
     "boot sector of drive C: (DISK) at LBA 2048 differs in bytes ...: only in the FAT label and serial "
     "fields "
     "(bytes 67-81), as a relabel changes them"},
};

class RecordChanges : public testing::TestWithParam<ChangeCase> {
protected:
    // The disk, and the image saved of it by secstore.
    void MakeDisk(Disk kind) {
        if (kind == Disk::Floppy) {
            disk_ = bench_.MakeFloppy("a.img");
            machine_ = FloppyDrive('A', disk_);
            drive_ = "A:";
            saved_ = bench_.SaveFloppyImage(disk_, "SAVED.IMG");
            return;
        }
        disk_ = bench_ / "c.img";
        if (kind == Disk::HardDisk) {
            disk_ = bench_.MakeHardDisk("c.img");
        } else {
            Shell("truncate -s 64M '" + disk_.string() +
                  "' && printf 'start=2048, type=c, bootable\\n' | sfdisk -q '" + disk_.string() +
                  "' && mkfs.fat -F 32 --offset=2048 '" + disk_.string() + "' 129024 >/dev/null");
        }
        machine_ = HardDiskDrive('C', disk_);
        drive_ = "C:";
        saved_ = bench_.SaveHardDiskImage(disk_, "SAVED.IMG");
    }

    void Change(const ChangeCase& change) {
        if (!change.command.empty()) Shell("disk='" + disk_.string() + "' && " + change.command);
        Bytes bytes = ReadBytes(disk_);
        for (const uint64_t offset : change.flipped) bytes[offset] ^= 0xFF;
        if (!change.flipped.empty()) WriteBytes(disk_, bytes);
    }

    ToolRun Watch() { return bench_.Watch({drive_, "SAVED.IMG"}, Machine("at", {machine_, Keys({"x"})})); }

    WatchBench bench_;
    std::filesystem::path disk_;
    std::filesystem::path saved_;
    std::string machine_;
    std::string drive_;
};

// The lines of stderr after the screen's rows.
std::string LinesAfterRows(const ToolRun& run) {
    const std::string rows = run.ScreenText() + "\n";
    if (run.standardError.rfind(rows, 0) != 0)
        return "(stderr does not start with the rows)\n" + run.standardError;
    return run.standardError.substr(rows.size());
}

bool LineMatches(const std::string& line, const std::string& expected) {
    const size_t any = expected.find("...");
    if (any == std::string::npos) return line == expected;
    const std::string head = expected.substr(0, any);
    const std::string tail = expected.substr(any + 3);
    return line.size() > head.size() + tail.size() && line.rfind(head, 0) == 0 &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_P(RecordChanges, NameTheSectorAndTheBytes) {
    const ChangeCase& change = GetParam();
    MakeDisk(change.disk);
    ASSERT_EQ(Watch().exitCode, 0);
    Change(change);
    const ToolRun run = Watch();
    EXPECT_EQ(run.exitCode, 255);
    std::string expected = "secwatch: the " + change.line + "\n";
    const size_t disk = expected.find("DISK");
    expected.replace(disk, 4, disk_.string());
    const std::string lines = LinesAfterRows(run);
    EXPECT_TRUE(!lines.empty() &&
                LineMatches(lines.substr(0, lines.size() - 1), expected.substr(0, expected.size() - 1)) &&
                lines.back() == '\n' && lines.find('\n') == lines.size() - 1)
        << lines << "expected:\n"
        << expected;
}

INSTANTIATE_TEST_SUITE_P(Disks, RecordChanges, testing::ValuesIn(ChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordChangesNone, AnUnchangedDiskHasNoLine) {
    WatchBench bench;
    const auto disk = bench.MakeHardDisk("c.img");
    bench.SaveHardDiskImage(disk, "SAVED.IMG");
    const ToolRun run = bench.Watch({"C:", "SAVED.IMG"}, Machine("at", {HardDiskDrive('C', disk)}));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.standardError, run.ScreenText() + "\n");
}

// The manual's dd commands for a hard disk, in its order: the boot code
// alone, the whole partition-table sector, the boot sector at LBA 2048.
std::vector<std::string> ManualDdCommands() {
    std::ifstream manual(std::string(BOOTWARD_SOURCE_DIR) + "/docs/MANUAL.md");
    std::vector<std::string> commands;
    for (std::string line; std::getline(manual, line);) {
        const size_t start = line.find_first_not_of(' ');
        if (start != std::string::npos && start >= 4 && line.compare(start, 7, "dd if=/") == 0 &&
            line.find("of=/dev/sda") != std::string::npos)
            commands.push_back(line.substr(start));
    }
    return commands;
}

struct RepairCase {
    const char* name;
    std::vector<uint64_t> flipped;
    size_t command;  // which of the manual's dd commands repairs it
};

void PrintTo(const RepairCase& value, std::ostream* out) { *out << value.name; }

const RepairCase RepairCases[] = {
    {"BootCode", {100, 300}, 0},
    {"PartitionTable", {100, 450, 462}, 1},
    {"BootSector", {BootLba * 512 + 100}, 2},
};

class ManualRepair : public testing::TestWithParam<RepairCase> {};

// The manual's command, with the daily check's paths standing for this
// disk and its image, puts the saved sector back: the check says OK again,
// and the rest of the disk is as it was.
TEST_P(ManualRepair, PutsTheSavedSectorsBack) {
    const RepairCase& repair = GetParam();
    const std::vector<std::string> commands = ManualDdCommands();
    ASSERT_EQ(commands.size(), 3u) << "the manual's dd commands for a hard disk";
    WatchBench bench;
    const auto disk = bench.MakeHardDisk("c.img");
    const auto saved = bench.SaveHardDiskImage(disk, "SAVED.IMG");
    const Bytes before = ReadBytes(disk);
    Bytes changed = before;
    for (const uint64_t offset : repair.flipped) changed[offset] ^= 0xFF;
    WriteBytes(disk, changed);
    const std::string machine = Machine("at", {HardDiskDrive('C', disk), Keys({"x"})});
    ASSERT_EQ(bench.Watch({"C:", "SAVED.IMG"}, machine).exitCode, 255);

    std::string command = commands[repair.command];
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"/var/lib/bootward/sda.img", saved.string()},
          {"/dev/sda", disk.string()}}) {
        const size_t at = command.find(from);
        ASSERT_NE(at, std::string::npos) << command;
        command.replace(at, from.size(), to);
    }
    ASSERT_TRUE(Shell(command + " status=none")) << command;
    EXPECT_EQ(bench.Watch({"C:", "SAVED.IMG"}, machine).exitCode, 0) << command;
    EXPECT_TRUE(ReadBytes(disk) == before) << command;
}

INSTANTIATE_TEST_SUITE_P(Manual, ManualRepair, testing::ValuesIn(RepairCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bootward::test
