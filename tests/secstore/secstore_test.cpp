// SPDX-License-Identifier: MIT
// SECSTORE on the virtual PC: real diskette and hard-disk images, the
// overwrite question, and what every failure leaves in the image file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "shared/frame.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_tool.h"

namespace bootward::test {
namespace {

namespace fs = std::filesystem;

// Row 1 of each screen that ExpectRows checks below.
const std::string Banner =
    "SECSTORE 1.0 -  Save information for use with SECWATCH   - " + std::string(MakersNotice);

// The layouts are sfdisk script lines, one for each partition, and "bootable" marks the entry
// active.
constexpr const char* OneActivePartition = "start=2048, type=6, bootable\n";
constexpr const char* NoActivePartition = "start=2048, type=6\n";
// The partitions follow each other without a gap: 2048 + 4096 = 6144 and 6144 + 4096 = 10240. Two
// active entries let the tests see which of them secstore picks.
constexpr const char* FirstAndThirdActive =
    "start=2048, size=4096, type=6, bootable\n"
    "start=6144, size=4096, type=6\n"
    "start=10240, size=4096, type=6, bootable\n";

// The CHS that a BIOS with 255 heads and 63 sectors a track gives an LBA.
struct Chs {
    // Cylinders and heads count from 0, sectors from 1, as in the BIOS calls.
    int cylinder;
    int head;
    int sector;
};
// A cylinder holds 255 * 63 = 16065 sectors. LBA 2048 gives cylinder 0, head 32 and sector 33,
// since 32 * 63 = 2016 leaves 32 and sectors start at 1. It is only valid for drives described
// with heads = 255.
Chs ChsOf(uint64_t lba) {
    return {static_cast<int>(lba / (255 * 63)), static_cast<int>(lba / 63 % 255),
            static_cast<int>(lba % 63 + 1)};
}

enum class ImageBefore { Absent, Existing };  // an existing one is answered with Y

void ExpectDiskCall(const DiskCall& call, int drive, Chs address) {
    // Function 2 of the BIOS disk interrupt reads sectors; secstore is expected to make no other
    // kind of request.
    EXPECT_EQ(call.function, 2);
    EXPECT_EQ(call.drive, drive);
    EXPECT_EQ(call.cylinder, address.cylinder);
    EXPECT_EQ(call.head, address.head);
    EXPECT_EQ(call.sector, address.sector);
}

// Rows from 1, trailing blanks ignored.
void ExpectRows(const ToolRun& run, const std::vector<std::string>& rows) {
    for (size_t index = 0; index < rows.size(); ++index)
        EXPECT_EQ(run.TrimmedRow(static_cast<int>(index + 1)), rows[index]) << "row " << index + 1;
}

// Builds the expected hard-disk image, the partition table sector followed by the boot sector.
// `first` is taken by value, so the caller's copy stays as it was.
Bytes Concatenated(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Recognisable test data: seed 33h gives 33h, 3Ah, 41h and so on, cut to 8 bits. The odd step
// keeps 256 successive bytes different, and two patterns with different seeds differ at every
// position.
Bytes Pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t index = 0; index < size; ++index) bytes[index] = static_cast<uint8_t>(seed + index * 7);
    return bytes;
}

// Returns the keyboard section, such as keys = ["x", "y"]. An empty list is valid and leaves a
// question without an answer, which ends the run as a break. The names are put between quotes
// without escaping.
std::string Keys(const std::vector<std::string>& keys) {
    std::string list = "[keyboard]\nkeys = [";
    for (size_t index = 0; index < keys.size(); ++index) list += (index ? ", \"" : "\"") + keys[index] + "\"";
    return list + "]\n";
}

// FloppyInA and HardDiskIn both create a disk image and return the section that describes its
// drive. A test joins these sections with keys and faults into one machine text and passes it to
// Run. As the images exist only after those calls, a test has to make them before it reads or
// patches a sector. Image() is the file that secstore is asked to write.
class SecstoreRun : public testing::Test {
protected:
    fs::path Floppy() const { return dir / "floppy.img"; }
    fs::path HardDisk() const { return dir / "hd.img"; }
    fs::path SecondHardDisk() const { return dir / "hd2.img"; }
    fs::path Image() const { return dir / "BOOT.IMG"; }

    std::string FloppyInA() {
        MakeFloppy(Floppy(), 1440);
        return "[drives.A]\nimage = " + TomlPath(Floppy()) + "\n";
    }

    std::string HardDiskIn(char letter, const fs::path& image, const std::string& layout) {
        MakeHardDisk(image, 16, layout);
        // The std::string in front makes `letter` append as a character; a literal plus a char
        // would only move a pointer. The 255 heads match ChsOf, so expected and actual addresses
        // use the same geometry.
        return std::string("[drives.") + letter + "]\nimage = " + TomlPath(image) + "\nheads = 255\n";
    }

    ToolRun Run(const std::vector<std::string>& arguments, const std::string& machine) {
        RunOptions options;
        options.workDir = dir.Path();
        options.machine = machine;
        ToolRun run = RunTool("secstore", arguments, options);
        // The checks are EXPECT because a function with a return value cannot use ASSERT; the test
        // goes on with what the run gave.
        EXPECT_FALSE(run.timedOut);
        EXPECT_FALSE(run.dump.is_null()) << run.standardError;
        return run;
    }

    TempDir dir;
};

TEST_F(SecstoreRun, DisketteImageIsItsBootSector) {
    const std::string machine = FloppyInA();
    // The drive letter is typed in lower case here, but shown as a capital on the screen.
    const ToolRun run = Run({"a:", "BOOT.IMG"}, machine);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(ReadBytes(Image()), ReadImageSector(Floppy(), 0));
    ExpectRows(run, {Banner, "The bootsector of disk in drive A  --> file BOOT.IMG", ""});
    EXPECT_EQ(run.CursorColumn(), 1);
    EXPECT_EQ(run.CursorRow(), 3);
    EXPECT_EQ(run.standardOutput, "");
    ASSERT_EQ(run.DiskCalls().size(), 1u);
    // Drive 0 is A, and 0/0/1 is the boot sector. One call in all means that a successful read is
    // not repeated.
    ExpectDiskCall(run.DiskCalls()[0], 0, {0, 0, 1});
}

TEST_F(SecstoreRun, HardDiskImageIsPartitionTableThenActiveBootSector) {
    const std::string machine = HardDiskIn('C', HardDisk(), OneActivePartition);
    // The file name comes first and the drive second, the reverse of the diskette test: secstore
    // takes its two arguments in either order.
    const ToolRun run = Run({"HD.IMG", "c:"}, machine);
    EXPECT_EQ(run.exitCode, 0);
    const uint64_t start = PartitionStart(HardDisk(), 1);
    EXPECT_EQ(ReadBytes(dir / "HD.IMG"),
              Concatenated(ReadImageSector(HardDisk(), 0), ReadImageSector(HardDisk(), start)));
    ExpectRows(run, {Banner, "The bootsector  + partitiontable of harddisk 0  --> file HD.IMG", ""});
    EXPECT_EQ(run.CursorRow(), 3);
    const auto calls = run.DiskCalls();
    ASSERT_EQ(calls.size(), 2u);
    // Hard disks count from 128 (80h). The partition table must be read first, since it tells
    // where the boot sector lies: start 2048 is expected as 0/32/33.
    ExpectDiskCall(calls[0], 128, {0, 0, 1});
    ExpectDiskCall(calls[1], 128, ChsOf(start));
}

TEST_F(SecstoreRun, LastActiveEntryWins) {
    const std::string machine = HardDiskIn('C', HardDisk(), FirstAndThirdActive);
    const uint64_t third = PartitionStart(HardDisk(), 3);
    // Gives the third partition a boot sector of its own, so that an image built from the first
    // active partition would not match.
    WriteImageSector(HardDisk(), third, Pattern(512, 0x33));
    // "1:" names the first hard disk, just as "C:" does, and so leads to drive 128.
    const ToolRun run = Run({"1:", "HD.IMG"}, machine);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(ReadBytes(dir / "HD.IMG"), Concatenated(ReadImageSector(HardDisk(), 0), Pattern(512, 0x33)));
    const auto calls = run.DiskCalls();
    ASSERT_EQ(calls.size(), 2u);
    ExpectDiskCall(calls[1], 128, ChsOf(third));
}

// Start sector byte C1h: sector 1 with cylinder bits 8 and 9 set, so the
// boot sector lies on cylinder 768 of a one-head disk.
TEST_F(SecstoreRun, TenBitCylinderReachesTheDiskWhole) {
    // One more than the cylinder wanted, which makes 768 the last cylinder of the disk.
    constexpr int cylinders = 769;
    // With one head a cylinder is 63 sectors, so sector 1 of cylinder 768 is LBA 48384.
    constexpr uint64_t bootSectorLba = 768 * 63;
    // The file is created empty and then stretched to 769 * 63 * 512 = 24804864 bytes, as
    // resize_file needs an existing file. The new bytes read as zeros.
    WriteBytes(HardDisk(), {});
    fs::resize_file(HardDisk(), uint64_t(cylinders) * 63 * 512);
    Bytes table(512, 0);
    // The first partition entry starts at offset 446: 80h for active, then head, sector and
    // cylinder. In C1h the low six bits are sector 1 and the top two are cylinder bits 8 and 9,
    // which gives 300h = 768. Code that dropped them would read cylinder 0.
    table[446] = 0x80;
    table[447] = 0x00;
    table[448] = 0xC1;
    table[449] = 0x00;
    table[510] = 0x55;
    table[511] = 0xAA;
    WriteImageSector(HardDisk(), 0, table);
    WriteImageSector(HardDisk(), bootSectorLba, Pattern(512, 0x68));
    // The geometry is written out because this disk has one head, unlike those from HardDiskIn.
    const std::string machine = "[drives.C]\nimage = " + TomlPath(HardDisk()) +
                                "\ncylinders = " + std::to_string(cylinders) + "\nheads = 1\nsectors = 63\n";
    const ToolRun run = Run({"C:", "HD.IMG"}, machine);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(ReadBytes(dir / "HD.IMG"), Concatenated(table, Pattern(512, 0x68)));
    const auto calls = run.DiskCalls();
    ASSERT_EQ(calls.size(), 2u);
    ExpectDiskCall(calls[1], 128, {768, 0, 1});
}

TEST_F(SecstoreRun, SecondHardDiskGivesBothSectorsFromDrive81h) {
    // The two disks get different layouts, so a sector read from the first one by mistake would
    // not fit the expected image.
    const std::string machine = HardDiskIn('C', HardDisk(), OneActivePartition) +
                                HardDiskIn('D', SecondHardDisk(), FirstAndThirdActive);
    const ToolRun run = Run({"2:", "HD2.IMG"}, machine);
    EXPECT_EQ(run.exitCode, 0);
    const uint64_t third = PartitionStart(SecondHardDisk(), 3);
    EXPECT_EQ(ReadBytes(dir / "HD2.IMG"),
              Concatenated(ReadImageSector(SecondHardDisk(), 0), ReadImageSector(SecondHardDisk(), third)));
    ExpectRows(run, {Banner, "The bootsector  + partitiontable of harddisk 1  --> file HD2.IMG"});
    const auto calls = run.DiskCalls();
    ASSERT_EQ(calls.size(), 2u);
    // Both reads must go to drive 129 (81h); a table from one disk and a boot sector from the
    // other would be worthless.
    ExpectDiskCall(calls[0], 129, {0, 0, 1});
    ExpectDiskCall(calls[1], 129, ChsOf(third));
}

// "3:" is not refused as an argument. It becomes drive 242, shown as hard disk 242 - 128 = 114,
// and the first read fails because the machine has no such drive. The run stops there, with no
// second read and no image file.
TEST_F(SecstoreRun, DriveThreeTakesTheHardDiskRoadAsDrive242) {
    const std::string machine = HardDiskIn('C', HardDisk(), OneActivePartition);
    const ToolRun run = Run({"BOOT.IMG", "3:"}, machine);
    EXPECT_EQ(run.exitCode, 255);
    ExpectRows(run, {Banner, "The bootsector  + partitiontable of harddisk 114  --> file BOOT.IMG", "",
                     "Disk read error", ""});
    const auto calls = run.DiskCalls();
    ASSERT_EQ(calls.size(), 1u);
    ExpectDiskCall(calls[0], 242, {0, 0, 1});
    EXPECT_FALSE(fs::exists(Image()));
}

// The overwrite question comes before any disk is read.
struct QuestionCase {
    const char* name;
    std::vector<std::string> keys;
    const char* answerShown;  // what follows the prompt on row 3
    const char* row4;
    int exitCode;
    bool replaced;
};

// Keys other than y and n are skipped without an echo, and capitals count as well. A break shows
// ^C and leaves row 4 blank, while a plain No is followed by "SECSTORE not executed".
const QuestionCase QuestionCases[] = {
    {"OtherKeysIgnoredThenNo", {"x", "Enter", "F1", "n"}, "N", "SECSTORE not executed", 255, false},
    {"UpperCaseNo", {"N"}, "N", "SECSTORE not executed", 255, false},
    {"YesReplaces", {"x", "y"}, "Y", "", 0, true},
    {"BreakAtQuestion", {"Break"}, "^C", "", 255, false},
    {"NoKeyboardEndsAsBreak", {}, "^C", "", 255, false},
};

void PrintTo(const QuestionCase& question, std::ostream* out) { *out << question.name; }

class SecstoreQuestion : public SecstoreRun, public testing::WithParamInterface<QuestionCase> {};

TEST_P(SecstoreQuestion, AnswersTheOverwriteQuestion) {
    const QuestionCase& question = GetParam();
    const std::string machine = FloppyInA() + Keys(question.keys);
    // The old file is twice as long as a boot sector, so a replacement that did not cut it off
    // would leave 512 old bytes at the end.
    const Bytes old = Pattern(1024, 0x5A);
    WriteBytes(Image(), old);
    const ToolRun run = Run({"A:", "BOOT.IMG"}, machine);
    EXPECT_EQ(run.exitCode, question.exitCode);
    const std::string prompt = "File BOOT.IMG already exists. Overwrite it? (Y/N) ";
    ExpectRows(run, {Banner, "The bootsector of disk in drive A  --> file BOOT.IMG",
                     prompt + question.answerShown, question.row4, ""});
    EXPECT_EQ(run.dump["bells"].get<int>(), 1);
    EXPECT_EQ(ReadBytes(Image()), question.replaced ? ReadImageSector(Floppy(), 0) : old);
    // No disk call at all after a refusal proves that the question comes before the reading.
    EXPECT_EQ(run.DiskCalls().size(), question.replaced ? 1u : 0u);
}

TEST_F(SecstoreRun, YesLeavesTheCursorAfterTheEchoedAnswer) {
    const std::string machine = FloppyInA() + Keys({"y"});
    WriteBytes(Image(), Pattern(512, 1));
    const ToolRun run = Run({"A:", "BOOT.IMG"}, machine);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.CursorRow(), 3);
    // The text includes the echoed Y, so its length + 1 is the column right behind the answer. The
    // cursor stays on the row of the question.
    EXPECT_EQ(
        run.CursorColumn(),
        static_cast<int>(std::string("File BOOT.IMG already exists. Overwrite it? (Y/N) Y").size()) + 1);
}

INSTANTIATE_TEST_SUITE_P(Keys, SecstoreQuestion, testing::ValuesIn(QuestionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SecstoreRun, ReadOnlyImageFailsWithAccessDeniedAndNoQuestion) {
    const std::string machine = FloppyInA() + Keys({"y"});
    const Bytes old = Pattern(512, 9);
    WriteBytes(Image(), old);
    // Comes after the file is filled, as it could not be written afterwards.
    fs::permissions(Image(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const ToolRun run = Run({"A:", "BOOT.IMG"}, machine);
    // The missing permission ends the run with DOS error 5 before the question: no bell sounds,
    // row 3 stays blank and the waiting y is not used.
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(run.standardOutput.rfind("Runtime error 005 at ", 0), 0u) << run.standardOutput;
    ExpectRows(run, {Banner, "The bootsector of disk in drive A  --> file BOOT.IMG", ""});
    EXPECT_EQ(run.dump["bells"].get<int>(), 0);
    EXPECT_EQ(ReadBytes(Image()), old);
}

// File calls that the run does not test itself end it with their number.
struct FileFailureCase {
    const char* name;
    // Only the settings of the fault; the test puts the [[fault]] heading in front.
    const char* fault;
    ImageBefore before;
    int exitCode;
    int imageSize;  // the diskette boot sector's first bytes the file holds afterwards; -1: no file
};

// A dos_error is passed on as the exit code, while a `critical` number comes out with 150 added: 2
// gives 152 and 0 gives 150. A short write has a number of its own, 101, and leaves the 100 bytes
// stored so far. When the final close fails, all 512 bytes are already in the file.
const FileFailureCase FileFailureCases[] = {
    {"ShortWrite", "on = 'file-write'\nstored = 100\n", ImageBefore::Absent, 101, 100},
    {"WriteFindsDriveNotReady", "on = 'file-write'\ncritical = 2\n", ImageBefore::Absent, 152, 0},
    {"CreateFailsOnMissingPath", "on = 'file-create'\ndos_error = 3\n", ImageBefore::Absent, 3, -1},
    {"CreateOnWriteProtectedDisk", "on = 'file-create'\ncritical = 0\n", ImageBefore::Absent, 150, -1},
    {"FinalCloseFails", "on = 'file-close'\ndos_error = 6\n", ImageBefore::Absent, 6, 512},
    {"ExistenceTestCloseFails", "on = 'file-close'\ndos_error = 6\n", ImageBefore::Existing, 6, 0},
};

void PrintTo(const FileFailureCase& failure, std::ostream* out) { *out << failure.name; }

class SecstoreFileFailures : public SecstoreRun, public testing::WithParamInterface<FileFailureCase> {};

TEST_P(SecstoreFileFailures, EndsWithTheFailureNumber) {
    const FileFailureCase& failure = GetParam();
    // [[fault]] opens a new table, so it has to follow the drive and keyboard sections and not
    // split them.
    const std::string machine = FloppyInA() + Keys({"y"}) + "[[fault]]\n" + failure.fault;
    const Bytes old = Pattern(1024, 0x77);
    if (failure.before == ImageBefore::Existing) WriteBytes(Image(), old);
    const ToolRun run = Run({"A:", "BOOT.IMG"}, machine);
    EXPECT_EQ(run.exitCode, failure.exitCode);
    char report[32];
    std::snprintf(report, sizeof report, "Runtime error %03d at ", failure.exitCode);
    EXPECT_EQ(run.standardOutput.rfind(report, 0), 0u) << run.standardOutput;
    // With a file already there, the first close is that of the existence test. It fails before
    // any disk is read, so the old content survives and `imageSize` is not looked at.
    if (failure.before == ImageBefore::Existing) {
        EXPECT_EQ(ReadBytes(Image()), old);
        EXPECT_EQ(run.DiskCalls().size(), 0u);
        return;
    }
    if (failure.imageSize < 0) {
        EXPECT_FALSE(fs::exists(Image()));
        return;
    }
    const Bytes sector = ReadImageSector(Floppy(), 0);
    // An `imageSize` of 0 stands for a file that was created but holds nothing, other than -1,
    // where no file may exist.
    EXPECT_EQ(ReadBytes(Image()), Bytes(sector.begin(), sector.begin() + failure.imageSize));
}

INSTANTIATE_TEST_SUITE_P(Faults, SecstoreFileFailures, testing::ValuesIn(FileFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A break during the last disk and file steps is noticed only when the run
// ends: the image is complete, but the run still ends as a break.
struct LateBreakCase {
    const char* name;
    bool hardDisk;
    const char* operation;
    // Which occurrence of the operation the break strikes, counted from 1.
    int nth;
};

// A hard disk takes two reads and two writes, the table first and then the boot sector, so the
// second of each is the last. The diskette has only one of each.
const LateBreakCase LateBreakCases[] = {
    {"DisketteWrite", false, "file-write", 1},        {"DisketteClose", false, "file-close", 1},
    {"HardDiskBootSectorRead", true, "disk-read", 2}, {"HardDiskSecondWrite", true, "file-write", 2},
    {"HardDiskClose", true, "file-close", 1},
};

void PrintTo(const LateBreakCase& late, std::ostream* out) { *out << late.name; }

class SecstoreLateBreak : public SecstoreRun, public testing::WithParamInterface<LateBreakCase> {};

TEST_P(SecstoreLateBreak, EndsWithBreakAfterTheImageIsComplete) {
    const LateBreakCase& late = GetParam();
    const std::string disk = late.hardDisk ? HardDiskIn('C', HardDisk(), OneActivePartition) : FloppyInA();
    const std::string machine = disk + "[[fault]]\non = '" + late.operation +
                                "'\nnth = " + std::to_string(late.nth) + "\nbreak = true\n";
    const ToolRun run = Run({late.hardDisk ? "C:" : "A:", "BOOT.IMG"}, machine);
    EXPECT_EQ(run.exitCode, 255);
    // Row 3 is where the cursor stood after the two opening lines, so the mark shows that nothing
    // else was printed before the run ended.
    EXPECT_EQ(run.TrimmedRow(3), "^C");
    const Bytes expected = late.hardDisk
                               ? Concatenated(ReadImageSector(HardDisk(), 0),
                                              ReadImageSector(HardDisk(), PartitionStart(HardDisk(), 1)))
                               : ReadImageSector(Floppy(), 0);
    EXPECT_EQ(ReadBytes(Image()), expected);
}

INSTANTIATE_TEST_SUITE_P(LastSteps, SecstoreLateBreak, testing::ValuesIn(LateBreakCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every read failure, and a hard disk without an active partition, is found
// before the image file is touched.
enum class DiskSetup { EmptyDriveA, Diskette, ActiveHardDisk, InactiveHardDisk, Indicator81h };

// Here `fault` is a complete section with its heading, or empty when the disk itself causes the
// failure.
struct ReadFailureCase {
    const char* name;
    const char* driveArgument;
    DiskSetup disk;
    const char* fault;
    const char* message;
};

// On a hard disk, read 1 is the partition table and read 2 the active boot sector; both give the
// plain message, while a diskette failure also asks whether a disk is in the drive. An indicator
// of 81h counts as not active: only the exact value 80h does, not just its top bit.
const ReadFailureCase ReadFailureCases[] = {
    {"EmptyDriveA", "A:", DiskSetup::EmptyDriveA, "", "Disk read error: disk in drive?"},
    {"UnreadableDisketteBootSector", "A:", DiskSetup::Diskette,
     "[[fault]]\non = 'disk-read'\nnth = 1\nstatus = 0x04\n", "Disk read error: disk in drive?"},
    {"UnreadablePartitionTable", "C:", DiskSetup::ActiveHardDisk,
     "[[fault]]\non = 'disk-read'\nnth = 1\nstatus = 0x04\n", "Disk read error"},
    {"UnreadableActiveBootSector", "C:", DiskSetup::ActiveHardDisk,
     "[[fault]]\non = 'disk-read'\nnth = 2\nstatus = 0x04\n", "Disk read error"},
    {"NoSuchDrive242", "3:", DiskSetup::ActiveHardDisk, "", "Disk read error"},
    {"NoActiveEntry", "C:", DiskSetup::InactiveHardDisk, "", "No active bootsector found for harddisk 0"},
    {"Indicator81hIsNotActive", "C:", DiskSetup::Indicator81h, "",
     "No active bootsector found for harddisk 0"},
};

void PrintTo(const ReadFailureCase& failure, std::ostream* out) { *out << failure.name; }

// The parameter is a tuple whose parts are printed one by one, so this enum needs its own overload
// to appear as words.
void PrintTo(ImageBefore before, std::ostream* out) {
    *out << (before == ImageBefore::Existing ? "existing image" : "no image");
}

class SecstoreReadFailures : public SecstoreRun,
                             public testing::WithParamInterface<std::tuple<ReadFailureCase, ImageBefore>> {
protected:
    std::string Disk(DiskSetup disk) {
        switch (disk) {
            case DiskSetup::EmptyDriveA: return "[drives.A]\n";
            case DiskSetup::Diskette: return FloppyInA();
            case DiskSetup::ActiveHardDisk: return HardDiskIn('C', HardDisk(), OneActivePartition);
            case DiskSetup::InactiveHardDisk: return HardDiskIn('C', HardDisk(), NoActivePartition);
            case DiskSetup::Indicator81h: {
                // The image has to be made before its table can be patched. Only the indicator of
                // the first entry is changed, so the partition stays valid in every other way.
                const std::string machine = HardDiskIn('C', HardDisk(), OneActivePartition);
                Bytes table = ReadImageSector(HardDisk(), 0);
                table[446] = 0x81;
                WriteImageSector(HardDisk(), 0, table);
                return machine;
            }
        }
        // Not reached with the enumerators above, as each case returns; it gives the function a
        // value on the remaining path.
        return {};
    }
};

TEST_P(SecstoreReadFailures, LeavesTheImageFileAsItWas) {
    const auto& [failure, before] = GetParam();
    const std::string machine = Disk(failure.disk) + Keys({"y"}) + failure.fault;
    const Bytes old = Pattern(1024, 0xC3);
    // The old file is made before the run, so secstore asks its question and the waiting y lets it
    // go on to the reading. Without a file the y is never used.
    if (before == ImageBefore::Existing) WriteBytes(Image(), old);
    const ToolRun run = Run({failure.driveArgument, "BOOT.IMG"}, machine);
    EXPECT_EQ(run.exitCode, 255);
    const bool existing = before == ImageBefore::Existing;
    // Row 3 holds either the answered question or nothing, but the message is on row 4 in both
    // cases.
    EXPECT_EQ(run.TrimmedRow(3), existing ? "File BOOT.IMG already exists. Overwrite it? (Y/N) Y" : "");
    EXPECT_EQ(run.TrimmedRow(4), failure.message);
    EXPECT_EQ(run.TrimmedRow(5), "");
    EXPECT_EQ(run.standardOutput, "");
    // Even after Y the old file must be whole: secstore may only create or empty it once all reads
    // have succeeded.
    if (existing) EXPECT_EQ(ReadBytes(Image()), old);
    else EXPECT_FALSE(fs::exists(Image()));
}

// Each failure runs with and without an old image, so the 7 cases give 14 tests.
INSTANTIATE_TEST_SUITE_P(Failures, SecstoreReadFailures,
                         testing::Combine(testing::ValuesIn(ReadFailureCases),
                                          testing::Values(ImageBefore::Absent, ImageBefore::Existing)),
                         [](const auto& info) {
                             // The suffix keeps the names of the two runs of one failure apart,
                             // since GoogleTest demands unique names.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == ImageBefore::Existing ? "_Existing"
                                                                                      : "_Absent");
                         });

}  // namespace
}  // namespace bootward::test
