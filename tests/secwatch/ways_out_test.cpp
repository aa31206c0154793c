// SPDX-License-Identifier: MIT
// Every way out after the disk vector was pointed at the ROM puts the vector
// back as found. A stealth resident is loaded in each run, so the vector as
// found differs from the ROM entry and a missed restore shows.
#include <gtest/gtest.h>

#include "tests/secwatch/watch_bench.h"

namespace bootward::test {
namespace {

// Runs secwatch once for each listed ending, from a clean match to a failing file close, and
// checks that int 13h ends up pointing where it did at the start. The setup decides which drive is
// compared and how the saved image or the disk is altered beforehand; the case's machine part adds
// key presses or an injected fault. Each run is then held to its exit code, its last screen row
// and the start of its standard output.
enum class Setup { FloppyMatch, FloppyChanged, HardDiskMatch, HardDiskChanged, NoActiveEntry };

struct WayOut {
    const char* name;
    Setup setup;
    std::string machinePart;
    int exitCode;
    const char* lastRow;
    const char* standardOutput;
};

void PrintTo(const WayOut& value, std::ostream* out) { *out << value.name; }

class WaysOut : public testing::TestWithParam<WayOut> {};

TEST_P(WaysOut, LeaveTheVectorAsFound) {
    const WayOut& way = GetParam();
    WatchBench bench;
    const auto floppy = bench.MakeFloppy("a.img");
    const auto disk = bench.MakeHardDisk("c.img");
    const bool onHardDisk = way.setup != Setup::FloppyMatch && way.setup != Setup::FloppyChanged;
    const auto image =
        onHardDisk ? bench.SaveHardDiskImage(disk, "BOOT.IMG") : bench.SaveFloppyImage(floppy, "BOOT.IMG");
    Bytes bytes = ReadBytes(image);
    // The saved image is altered, not the disk. In a hard disk image byte 200 lies in the first
    // sector, so the partition table is what gets reported; in a floppy image it lies in the boot
    // sector.
    if (way.setup == Setup::FloppyChanged || way.setup == Setup::HardDiskChanged) bytes[200] ^= 0xFF;
    if (way.setup == Setup::NoActiveEntry) bytes.resize(512);
    WriteBytes(image, bytes);
    if (way.setup == Setup::NoActiveEntry) {
        Bytes mbr = ReadImageSector(disk, 0);
        // Byte 446 is the boot indicator of the first entry, the one partition MakeHardDisk
        // creates, so no active entry is left. The image was taken earlier and keeps its mark.
        mbr[446] = 0;
        WriteImageSector(disk, 0, mbr);
    }
    const std::string machine = Machine(
        "at", {FloppyDrive('A', floppy), HardDiskDrive('C', disk), StealthResident(), way.machinePart});
    const ToolRun run = bench.Watch({onHardDisk ? "C:" : "A:", "BOOT.IMG"}, machine);
    EXPECT_EQ(run.exitCode, way.exitCode) << run.ScreenText();
    const std::vector<std::string> rows = Rows(run);
    // back() on an empty vector is undefined, so the test has to stop here if there are no rows.
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), way.lastRow);
    // Compares just as many characters as the case gives, which leaves open the address after
    // "Runtime error 006 at ".
    EXPECT_EQ(run.standardOutput.substr(0, std::string(way.standardOutput).size()), way.standardOutput);
    // Shows that the resident had hooked the vector before the tool started. Without this, the
    // next check would also pass for a tool that left the ROM entry in place.
    EXPECT_NE(run.VectorAtStart("13"), "F000:2E8A");
    EXPECT_EQ(run.Vector("13"), run.VectorAtStart("13"));
    EXPECT_TRUE(AllReadsEnteredRom(run));
}

// The report cases need a key because the report waits for one. Faults count per operation:
// failing the second file-read lets the partition table pass first, so "Partition-table ...OK." is
// the last row.
const WayOut WaysOutCases[] = {
    {"Ok", Setup::HardDiskMatch, "", 0, "Bootsector ...OK.", ""},
    {"BootSectorReport", Setup::FloppyChanged, Keys({"x"}), 255, SeparatorRow().c_str(), ""},
    {"PartitionTableReport", Setup::HardDiskChanged, Keys({"x"}), 255, SeparatorRow().c_str(), ""},
    {"BreakWhileBootSectorReportWaits", Setup::FloppyChanged, Keys({"Break"}), 255, "^C", ""},
    {"BreakWhilePartitionTableReportWaits", Setup::HardDiskChanged, Keys({"Break"}), 255, "^C", ""},
    {"NoActivePartition", Setup::NoActiveEntry, "", 255, "No active bootsector found for harddisk 0", ""},
    {"FailedRead", Setup::FloppyMatch, Fault("disk-read", 1, "status = 0x80"), 255,
     "Disk read error: disk in drive?", ""},
    {"BreakDuringRead", Setup::HardDiskMatch, Fault("disk-read", 1, "break = true"), 255,
     "Partition-table ...^C", ""},
    {"CriticalErrorOnSecondBlock", Setup::HardDiskMatch, Fault("file-read", 2, "critical = 2"), 152,
     "Partition-table ...OK.", "Runtime error 152 at "},
    {"SystemBreakOnSecondBlock", Setup::HardDiskMatch, Fault("file-read", 2, "ctrl_c = true"), 255,
     "Partition-table ...OK.", ""},
    {"SizeQueryFailsAfterFirstRead", Setup::HardDiskMatch, Fault("file-size", 2, "dos_error = 6"), 6,
     "Disk C: is tested using file BOOT.IMG", "Runtime error 006 at "},
    {"CloseInsideFatalExitFails", Setup::FloppyChanged, Keys({"x"}) + Fault("file-close", 1, "dos_error = 6"),
     255, SeparatorRow().c_str(), ""},
    {"FinalCloseFails", Setup::FloppyMatch, Fault("file-close", 1, "dos_error = 6"), 6, "Bootsector ...OK.",
     "Runtime error 006 at "},
};
INSTANTIATE_TEST_SUITE_P(Runs, WaysOut, testing::ValuesIn(WaysOutCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bootward::test
