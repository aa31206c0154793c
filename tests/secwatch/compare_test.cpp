// SPDX-License-Identifier: MIT
// The compare run: what is read, what is compared, and every screen it
// leaves, on real diskette and hard-disk images.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/secwatch/watch_bench.h"

namespace bootward::test {
namespace {

// The sfdisk partition at LBA 2048 starts at head 32, sector 33 for 255 heads.
constexpr int BootHead = 32;
// With 63 sectors to a track, LBA 2048 is track 32 with 32 sectors left over (32 * 63 + 32), and
// sectors count from 1, so the boot sector is head 32, sector 33 of cylinder 0.
constexpr int BootSector = 33;
// Offset of the first partition entry's status byte in the MBR, the byte that marks the partition
// active.
constexpr size_t BootIndicator = 446;

// The layouts SaveImage can write: a diskette boot sector alone, 512 filler bytes before it, a
// hard disk's boot sector alone, or the hard-disk image the bench saves.
enum class Image { FloppyBoot, JunkThenFloppyBoot, PartitionBoot, HardDiskPair };

// Fixture with one diskette and one hard-disk image. GoogleTest builds a new object for each test,
// so a test may damage its images without touching the next one's.
class CompareRun : public testing::Test {
protected:
    void SetUp() override {
        floppy_ = bench_.MakeFloppy("a.img");
        disk_ = bench_.MakeHardDisk("c.img");
    }

    // C and D are both backed by disk_, so a change to that image shows on either drive. Extra
    // parts, such as keys or a fault, follow the drives.
    std::string Drives(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> parts = {FloppyDrive('A', floppy_), HardDiskDrive('C', disk_),
                                          HardDiskDrive('D', disk_)};
        parts.insert(parts.end(), extra.begin(), extra.end());
        return Machine("at", parts);
    }

    // The diskette and hard-disk pair layouts are left to the bench; the other two are put
    // together here. The content is read from the disks at the time of the call, so a test that
    // wants image and disk to differ saves first and changes the disk afterwards.
    std::filesystem::path SaveImage(Image kind, const std::string& name) {
        const auto path = bench_ / name;
        if (kind == Image::FloppyBoot) return bench_.SaveFloppyImage(floppy_, name);
        if (kind == Image::HardDiskPair) return bench_.SaveHardDiskImage(disk_, name);
        Bytes bytes = ReadImageSector(disk_, PartitionStart(disk_, 1));
        if (kind == Image::JunkThenFloppyBoot) {
            // The filler matches no record of the disk, so an OK for this image can only come from
            // comparing its second 512 bytes.
            bytes = Bytes(512, 0x5A);
            const Bytes boot = ReadImageSector(floppy_, 0);
            bytes.insert(bytes.end(), boot.begin(), boot.end());
        }
        WriteBytes(path, bytes);
        return path;
    }

    // The image with one byte of its file changed.
    void ChangeImageByte(const std::filesystem::path& image, size_t offset) {
        Bytes bytes = ReadBytes(image);
        // Flipping all eight bits changes the byte whatever its value was. The offset must lie
        // inside the file, as the index is not checked.
        bytes[offset] ^= 0xFF;
        WriteBytes(image, bytes);
    }

    // Alters the disk and not the saved image. Only the first entry is cleared, which is the one
    // SaveImage takes the boot sector from.
    void ClearBootIndicatorOnDisk() {
        Bytes mbr = ReadImageSector(disk_, 0);
        mbr[BootIndicator] = 0x00;
        WriteImageSector(disk_, 0, mbr);
    }

    ToolRun Watch(const std::vector<std::string>& arguments, const std::vector<std::string>& extra = {}) {
        return bench_.Watch(arguments, Drives(extra));
    }

    WatchBench bench_;
    std::filesystem::path floppy_;
    std::filesystem::path disk_;
};

// Puts the banner in front, so the first row given here is screen row 2 when rows are counted from
// 1, as Row and TrimmedRow count them.
std::vector<std::string> Screen(const std::vector<std::string>& rowsAfterBanner) {
    std::vector<std::string> rows = {BannerRow()};
    rows.insert(rows.end(), rowsAfterBanner.begin(), rowsAfterBanner.end());
    return rows;
}

// Checks that the int 13h vector at the end equals the one at the start, and that the disk reads
// went into the ROM.
void ExpectVectorBack(const ToolRun& run) {
    EXPECT_EQ(run.Vector("13"), run.VectorAtStart("13"));
    EXPECT_TRUE(AllReadsEnteredRom(run));
}

struct Outcome {
    const char* name;
    const char* drive;
    Image image;
    std::vector<std::string> rows;
    int reads;
    int bells;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const Outcome& value, std::ostream* out) { *out << value.name; }

// CompareRun already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second testing::Test base.
class Outcomes : public CompareRun, public testing::WithParamInterface<Outcome> {};

TEST_P(Outcomes, MatchingRecordsEndWithOk) {
    const Outcome& outcome = GetParam();
    SaveImage(outcome.image, "BOOT.IMG");
    const ToolRun run = Watch({outcome.drive, "BOOT.IMG"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Rows(run), Screen(outcome.rows));
    // The banner takes one row, so the last row is the row count plus one: two rows after the
    // banner leave the cursor on row 3.
    EXPECT_EQ(run.CursorRow(), static_cast<int>(outcome.rows.size()) + 1);
    // "Bootsector ...OK." is 17 characters long, which puts the next free column at 18.
    EXPECT_EQ(run.CursorColumn(), 18);  // right after "OK."
    EXPECT_EQ(run.dump["bells"], outcome.bells);
    // This one is an ASSERT because the code below indexes the second disk call, which has to
    // exist.
    ASSERT_EQ(DiskReads(run), outcome.reads);
    ExpectVectorBack(run);
    // A diskette run reads its boot sector only. On a hard disk the first read fetches the
    // partition table and the second the boot sector it points to.
    if (outcome.reads < 2) return;
    const auto& boot = run.dump["disk_calls"][1];
    // 128 is 80h, the BIOS number of the first hard disk.
    EXPECT_EQ(boot["drive"], 128);
    EXPECT_EQ(boot["head"], BootHead);
    EXPECT_EQ(boot["sector"], BootSector);
}

// A 512-byte image for a hard disk holds no partition table to compare with, so that case expects
// the warning and its one bell, yet still ends with OK and exit status 0.
const Outcome OutcomeCases[] = {
    {"FloppyWith512",
     "A:",
     Image::FloppyBoot,
     {"Disk A: is tested using file BOOT.IMG", "Bootsector ...OK."},
     1,
     0},
    {"FloppyWith1024",
     "A:",
     Image::JunkThenFloppyBoot,
     {"Disk A: is tested using file BOOT.IMG", "Bootsector ...OK."},
     1,
     0},
    {"HardDiskWith512",
     "C:",
     Image::PartitionBoot,
     {"Disk C: is tested using file BOOT.IMG", "WARNING: the partitiontable will not be tested! - see manual",
      "Bootsector ...OK."},
     2,
     1},
    {"HardDiskWith1024",
     "C:",
     Image::HardDiskPair,
     {"Disk C: is tested using file BOOT.IMG", "Partition-table ...OK.", "Bootsector ...OK."},
     2,
     0},
};
INSTANTIATE_TEST_SUITE_P(ImagesAndDrives, Outcomes, testing::ValuesIn(OutcomeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The arguments come in reverse order and the drive in lower case: the echo raises the drive
// letter but keeps the file name's case. The text is 37 characters long, and Row is used so that
// the 38th, the blank, can be seen.
TEST_F(CompareRun, EchoLineShowsUpperCaseDriveAndEndsInBlank) {
    SaveImage(Image::FloppyBoot, "boot.img");
    const ToolRun run = Watch({"boot.img", "a:"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.Row(2).substr(0, 38), "Disk A: is tested using file boot.img ");
}

struct WindowCase {
    size_t offset;
    bool changed;
};

void PrintTo(const WindowCase& value, std::ostream* out) { *out << "byte " << value.offset; }

class CompareWindow : public CompareRun, public testing::WithParamInterface<WindowCase> {};

// A changed byte outside 30 to 508 goes unnoticed and the run ends with OK. Inside it, row 3 stops
// after the dots and the run exits with 255; the key is there for the report's wait.
TEST_P(CompareWindow, OnlyBytes30To508Count) {
    const auto image = SaveImage(Image::FloppyBoot, "BOOT.IMG");
    ChangeImageByte(image, GetParam().offset);
    const ToolRun run = Watch({"A:", "BOOT.IMG"}, {Keys({"x"})});
    EXPECT_EQ(run.exitCode, GetParam().changed ? 255 : 0);
    EXPECT_EQ(run.TrimmedRow(3), GetParam().changed ? "Bootsector ..." : "Bootsector ...OK.");
}

// Both sides of each limit are tried: 29 and 30 at the low end, 508 and 509 at the high end. Byte
// 3 begins the system name, which does not count as a difference by itself.
const WindowCase WindowEdges[] = {{3, false},  {29, false},  {30, true},
                                  {508, true}, {509, false}, {511, false}};
INSTANTIATE_TEST_SUITE_P(Edges, CompareWindow, testing::ValuesIn(WindowEdges));

// The name lines go between the causes and the closing advice. With the banner the report has 13
// rows without them and 16 with three, the name lines then starting at row 12.
std::vector<std::string> BootSectorReport(const std::vector<std::string>& nameLines) {
    std::vector<std::string> rows = {
        "Disk A: is tested using file BOOT.IMG",
        "Bootsector ...",
        SeparatorRow(),
        "The bootsector differs from the saved one.",
        "This can be caused by the following:",
        "",
        " \u25A0  A new system has been installed",
        " \u25A0  The given filename is not correct",
        " \u25A0  A virus has put itself in the bootsector",
        "",
    };
    rows.insert(rows.end(), nameLines.begin(), nameLines.end());
    rows.push_back("Look in the manual for the actions to take!");
    rows.push_back(SeparatorRow());
    return Screen(rows);
}

// The report waits for a key, then ends through FatalExit with an empty
// message: a bell and an empty line after the frame.
void ExpectReportEnd(const ToolRun& run, int rows) {
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.dump["bells"], 3);
    // The count passed in includes the banner, as the callers take the size of a whole Screen: a
    // report of 13 rows leaves the cursor on row 16.
    EXPECT_EQ(run.CursorRow(), rows + 3);
    EXPECT_EQ(run.CursorColumn(), 1);
    ExpectVectorBack(run);
}

TEST_F(CompareRun, BootSectorReportWithEqualNamesHasNoNameLines) {
    // Byte 100 is inside the compare window and away from the system name, so the sectors differ
    // while both names stay the same.
    ChangeImageByte(SaveImage(Image::FloppyBoot, "BOOT.IMG"), 100);
    const ToolRun run = Watch({"A:", "BOOT.IMG"}, {Keys({"x"})});
    EXPECT_EQ(Rows(run), BootSectorReport({}));
    ExpectReportEnd(run, static_cast<int>(BootSectorReport({}).size()));
    // Without a terminal the rows go to stderr with the report's blank rows
    // in their places, as on the screen; the line that says where the
    // sector differs follows them.
    EXPECT_EQ(run.standardError, run.ScreenText() + "\nsecwatch: the boot sector of drive A: (" +
                                     floppy_.string() + ") at LBA 0 differs in bytes 100\n");
}

// Writes over the system name field, bytes 3 to 10 of a FAT boot sector. The name should be
// exactly eight characters: a shorter one leaves the old name's tail, a longer one runs into the
// fields behind it.
void SetSystemName(const std::filesystem::path& image, const std::string& name) {
    Bytes bytes = ReadBytes(image);
    std::copy(name.begin(), name.end(), bytes.begin() + 3);
    WriteBytes(image, bytes);
}

TEST_F(CompareRun, BootSectorReportNamesBothSystems) {
    const auto image = SaveImage(Image::FloppyBoot, "BOOT.IMG");
    // The name alone lies below the compare window and would bring no report, so a byte inside the
    // window is changed as well.
    ChangeImageByte(image, 100);
    SetSystemName(image, "BOOTWARD");
    const ToolRun run = Watch({"A:", "BOOT.IMG"}, {Keys({"x"})});
    const std::vector<std::string> expected = BootSectorReport({
        "Probably one of the first two hold true, since:",
        "Systemname saved in file BOOT.IMG: BOOTWARD",
        "Actual systemname" + std::string(17, ' ') + ": mkfs.fat",
    });
    EXPECT_EQ(Rows(run), expected);
    ExpectReportEnd(run, static_cast<int>(expected.size()));
    // Only the eight name characters stand in high intensity.
    const std::string highName = "0F0F0F0F0F0F0F0F";
    // The attribute rows count from 0, so index 12 is screen row 13, the saved name, and index 13
    // is row 14, the actual one.
    const std::string saved = run.dump["attrs"][12].get<std::string>();
    const std::string actual = run.dump["attrs"][13].get<std::string>();
    // Each cell takes two hex digits. The colon is at offset 33 (25 characters of text and 8 of
    // file name), and the 11 cells from there are colon, blank, the eight name characters and one
    // cell after them. On the next row all of it starts at 34.
    EXPECT_EQ(saved.substr(2 * 33, 2 * 11), "0707" + highName + "07");
    EXPECT_EQ(actual.substr(2 * 34, 2 * 11), "0707" + highName + "07");
}

class NameLines : public CompareRun, public testing::WithParamInterface<std::string> {};

TEST_P(NameLines, ActualNameColonStandsOneColumnFurtherRight) {
    const std::string& name = GetParam();
    const auto image = SaveImage(Image::FloppyBoot, name);
    ChangeImageByte(image, 300);
    SetSystemName(image, "OTHER OS");
    const ToolRun run = Watch({"A:", name}, {Keys({"x"})});
    EXPECT_EQ(run.TrimmedRow(13), "Systemname saved in file " + name + ": OTHER OS");
    EXPECT_EQ(run.TrimmedRow(14), "Actual systemname" + std::string(name.size() + 9, ' ') + ": mkfs.fat");
}

INSTANTIATE_TEST_SUITE_P(FileNames, NameLines, testing::Values("X", "BOOT.IMG", "SAVED-BOOTSECTOR.IMAGE"));

// The drive and file name are fixed in the text, so a test that expects this report has to run
// with C: and HD.IMG.
std::vector<std::string> PartitionTableReport() {
    return Screen({
        "Disk C: is tested using file HD.IMG",
        "Partition-table ...",
        SeparatorRow(),
        "The partitiontable differs from the saved one.",
        "This can be caused by the following:",
        "",
        " \u25A0  The Partiontable has been manipulated by an other program",
        " \u25A0  The given filename is not correct",
        " \u25A0  A virus has put itself in the partitiontable",
        "",
        "Look in the manual for the actions to take!",
        SeparatorRow(),
    });
}

class PartitionTable : public CompareRun, public testing::WithParamInterface<size_t> {};

// Unlike the boot sector, this record has no window: the first byte and the last two bring the
// report too. The offsets stay below 512, inside the image's first record.
TEST_P(PartitionTable, AnyChangedByteGivesTheReport) {
    ChangeImageByte(SaveImage(Image::HardDiskPair, "HD.IMG"), GetParam());
    const ToolRun run = Watch({"C:", "HD.IMG"}, {Keys({"x"})});
    EXPECT_EQ(Rows(run), PartitionTableReport());
    ExpectReportEnd(run, static_cast<int>(PartitionTableReport().size()));
    // The run ends at the report, before the boot sector is read.
    EXPECT_EQ(DiskReads(run), 1);
}

INSTANTIATE_TEST_SUITE_P(Offsets, PartitionTable, testing::Values(0, 446, 510, 511));

// Clearing the indicator after the save makes two things true at once: the table differs from the
// image, and no entry is active. The screen shows which is tested first.
TEST_F(CompareRun, PartitionTableTestComesBeforeTheActiveEntrySearch) {
    SaveImage(Image::HardDiskPair, "HD.IMG");
    ClearBootIndicatorOnDisk();
    const ToolRun run = Watch({"C:", "HD.IMG"}, {Keys({"x"})});
    EXPECT_EQ(Rows(run), PartitionTableReport());
}

struct NoActiveCase {
    const char* drive;
    const char* message;
};

void PrintTo(const NoActiveCase& value, std::ostream* out) { *out << value.drive; }

class NoActivePartition : public CompareRun, public testing::WithParamInterface<NoActiveCase> {};

// A 512-byte image skips the table comparison, so the run gets as far as looking for an active
// entry. It ends there after one read, and the single bell and the missing row show that the
// warning had not been given yet.
TEST_P(NoActivePartition, NamesTheHardDiskWithoutWarning) {
    SaveImage(Image::PartitionBoot, "BOOT.IMG");
    ClearBootIndicatorOnDisk();
    const ToolRun run = Watch({GetParam().drive, "BOOT.IMG"});
    EXPECT_EQ(run.exitCode, 255);
    const std::string echo = std::string("Disk ") + GetParam().drive + " is tested using file BOOT.IMG";
    EXPECT_EQ(Rows(run), Screen({echo, "", GetParam().message}));
    EXPECT_EQ(run.dump["bells"], 1);
    EXPECT_EQ(DiskReads(run), 1);
    ExpectVectorBack(run);
}

// The number in the message counts hard disks from 0. Both drives show the same cleared table, as
// C and D share one image.
const NoActiveCase NoActiveCases[] = {
    {"C:", "No active bootsector found for harddisk 0"},
    {"2:", "No active bootsector found for harddisk 1"},
};
INSTANTIATE_TEST_SUITE_P(HardDisks, NoActivePartition, testing::ValuesIn(NoActiveCases));

// A read that fails is reported as one: the run never compares what a
// failed read left in the buffer.
struct FailedRead {
    const char* name;
    const char* drive;
    Image image;
    std::string machinePart;
    std::vector<std::string> rows;
};

void PrintTo(const FailedRead& value, std::ostream* out) { *out << value.name; }

class FailedReads : public CompareRun, public testing::WithParamInterface<FailedRead> {};

// The expected rows end with the disk message, so a comparison result or report after the failed
// read would fail the test.
TEST_P(FailedReads, EndWithTheDiskMessage) {
    const FailedRead& failed = GetParam();
    SaveImage(failed.image, "BOOT.IMG");
    const ToolRun run = Watch({failed.drive, "BOOT.IMG"}, {failed.machinePart});
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(Rows(run), Screen(failed.rows));
    EXPECT_EQ(run.dump["bells"], 1);
    ExpectVectorBack(run);
}

// Only the diskette case expects the question about a disk in the drive. In the boot sector case
// the first read succeeds, so the partition table's OK stands before the error. The last case
// needs no fault, as Drives attaches no disk for 3:.
const FailedRead FailedReadCases[] = {
    {"FloppyNotReady",
     "A:",
     Image::FloppyBoot,
     Fault("disk-read", 1, "status = 0x80"),
     {"Disk A: is tested using file BOOT.IMG", "", "Disk read error: disk in drive?"}},
    {"HardDiskFirstSector",
     "C:",
     Image::HardDiskPair,
     Fault("disk-read", 1, "status = 0xAA"),
     {"Disk C: is tested using file BOOT.IMG", "", "Disk read error"}},
    {"HardDiskBootSector",
     "C:",
     Image::HardDiskPair,
     Fault("disk-read", 2, "status = 0x04"),
     {"Disk C: is tested using file BOOT.IMG", "Partition-table ...OK.", "", "Disk read error"}},
    {"DriveNamingNoDisk",
     "3:",
     Image::FloppyBoot,
     "",
     {"Disk 3: is tested using file BOOT.IMG", "", "Disk read error"}},
};
INSTANTIATE_TEST_SUITE_P(Reads, FailedReads, testing::ValuesIn(FailedReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Calls the bench directly because Drives would attach the usual disks. The message is 31
// characters long, and the 32nd compared is the blank that follows it.
TEST_F(CompareRun, EmptyDisketteDriveAsksForADisk) {
    SaveImage(Image::FloppyBoot, "BOOT.IMG");
    const ToolRun run = bench_.Watch({"B:", "BOOT.IMG"}, Machine("at", {EmptyDrive('B')}));
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.Row(4).substr(0, 32), "Disk read error: disk in drive? ");
}

// An imageSize of 0 means that no file is made at all, not that an empty one is.
struct EarlyEnd {
    const char* name;
    int imageSize;
    mode_t mode;
    const char* message;
};

void PrintTo(const EarlyEnd& value, std::ostream* out) { *out << value.name; }

class EarlyEnds : public CompareRun, public testing::WithParamInterface<EarlyEnd> {};

TEST_P(EarlyEnds, ImageProblemsEndBeforeAnyRead) {
    const EarlyEnd& early = GetParam();
    if (early.imageSize > 0) {
        WriteBytes(bench_ / "BOOT.IMG", Bytes(static_cast<size_t>(early.imageSize), 0xF6));
        // The mode is set after the write, since a file already made read-only could refuse it.
        chmod((bench_ / "BOOT.IMG").c_str(), early.mode);
    }
    const ToolRun run = Watch({"A:", "BOOT.IMG"});
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(Rows(run), Screen({"Disk A: is tested using file BOOT.IMG", "", early.message}));
    EXPECT_EQ(DiskReads(run), 0);
    EXPECT_EQ(run.Vector("13"), run.VectorAtStart("13"));
}

// A file that exists but is read-only gets the same message as a missing one. The sizes lie one
// byte to either side of 512 and 1024, the two lengths that the matching runs use.
const EarlyEnd EarlyEndCases[] = {
    {"Missing", 0, 0644, "The file BOOT.IMG is not found"},
    {"ReadOnly", 512, 0444, "The file BOOT.IMG is not found"},
    {"Size511", 511, 0644, "Wrong filename given."},
    {"Size513", 513, 0644, "Wrong filename given."},
    {"Size1023", 1023, 0644, "Wrong filename given."},
    {"Size1025", 1025, 0644, "Wrong filename given."},
};
INSTANTIATE_TEST_SUITE_P(Images, EarlyEnds, testing::ValuesIn(EarlyEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bootward::test
