// SPDX-License-Identifier: MIT
// SECBACK on the virtual PC: the saved sector written onto a real diskette
// image, the system-name line, and every way out that leaves the disk alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shared/frame.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_tool.h"

namespace bootward::test {
namespace {

namespace fs = std::filesystem;

// Row 1 of each screen checked through ExpectRows in these tests. The notice comes from
// MakersNotice, so a changed notice needs no edit here.
const std::string Banner =
    "SECBACK 1.0 -  Put bootsector on floppy in drive A  - " + std::string(MakersNotice);
// Row 2 when the argument typed was DISK.IMG. SecbackNameLines builds this row itself because its
// file names differ.
const std::string EchoOfDiskImage = "file DISK.IMG ---> bootsector of disk in drive A";
// The two trailing blanks count: the tests append the echoed answer directly to this text and
// derive the cursor column from its length.
const std::string Question = "Do you wish to save this file on the bootsector of drive A?  ";
// "System name to save", 8 + 9 blanks for DISK.IMG, ": ".
const std::string NameLineOfDiskImage = "System name to save                 : ";

// The whole diskette image in one read (the image is 1.44 MB).
Bytes DisketteBytes(const fs::path& image) {
    // The size is taken first, so the read below fills the vector exactly. A missing image makes
    // file_size throw, which fails the test instead of comparing empty data.
    Bytes bytes(fs::file_size(image));
    // The stream is a temporary that closes at the end of this statement, so the image is not held
    // open while a tool runs.
    std::ifstream(image, std::ios::binary)
        .read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Test data in which neighbouring bytes differ: with seed 21h it runs 21h, 2Eh, 3Bh and so on. The
// step 13 is odd, so 256 successive bytes are all different, and data written shifted or cut short
// shows up in a comparison.
Bytes Pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    // The cast keeps the low 8 bits, so the values wrap: with seed 21h, index 18 gives 33 + 234 =
    // 267, stored as 11.
    for (size_t index = 0; index < size; ++index) bytes[index] = static_cast<uint8_t>(seed + index * 13);
    return bytes;
}

// A sector whose system name is `name` (8 bytes) and whose other bytes are
// printable, so only the name can act on the screen.
Bytes SectorNamed(const std::string& name) {
    Bytes sector(512, 'x');
    // The name fills offsets 3 to 10, behind the three jump bytes of a FAT boot sector. The loop
    // reads eight characters whatever the length of `name`, so a caller must not pass a shorter
    // one.
    for (size_t index = 0; index < 8; ++index) sector[3 + index] = static_cast<uint8_t>(name[index]);
    return sector;
}

// Returns the keyboard section of a machine description: Keys({"x", "y"}) gives the line keys =
// ["x", "y"], and an empty list gives keys = []. Key names are not escaped, so they must not hold
// quotes or backslashes.
std::string Keys(const std::vector<std::string>& keys) {
    std::string list = "[keyboard]\nkeys = [";
    // The first key gets only its opening quote, each later one a comma in front, so no comma is
    // left over at the end.
    for (size_t index = 0; index < keys.size(); ++index) list += (index ? ", \"" : "\"") + keys[index] + "\"";
    return list + "]\n";
}

// Exactly one request was made, the write of drive A's boot sector.
void ExpectOnlyBootSectorWrite(const ToolRun& run, bool carry) {
    const auto calls = run.DiskCalls();
    // ASSERT_EQ leaves this helper at once, which keeps calls[0] from being read out of an empty
    // list. The test that called the helper still goes on.
    ASSERT_EQ(calls.size(), 1u);
    // Function 3 of the BIOS disk interrupt writes sectors. Drive 0 is A, and since sectors count
    // from 1 while cylinders and heads count from 0, the address 0/0/1 is the first sector.
    EXPECT_EQ(calls[0].function, 3);
    EXPECT_EQ(calls[0].drive, 0);
    EXPECT_EQ(calls[0].cylinder, 0);
    EXPECT_EQ(calls[0].head, 0);
    EXPECT_EQ(calls[0].sector, 1);
    // The BIOS reports a failed request by setting the carry flag, so `carry` is true where the
    // write is expected to be refused.
    EXPECT_EQ(calls[0].carry, carry);
}

// Compares just the rows given, from row 1 down. A list that ends in "" therefore also demands a
// blank row after the last text; without it, extra output below would go unnoticed.
void ExpectRows(const ToolRun& run, const std::vector<std::string>& rows) {
    for (size_t index = 0; index < rows.size(); ++index)
        EXPECT_EQ(run.TrimmedRow(static_cast<int>(index + 1)), rows[index]) << "row " << index + 1;
}

// The attribute of the cell at `column` (from 1) of `row`, from the dump.
std::string AttributeAt(const ToolRun& run, int row, int column) {
    // Each cell takes two hex digits in the row's string, so column 37 starts at offset 72. Rows
    // and columns count from 1 as on the screen, hence the two subtractions.
    return run.dump["attrs"][row - 1].get<std::string>().substr(2 * (column - 1), 2);
}

// Each test gets a new folder with a fresh diskette image. It then builds a machine description as
// TOML text, hands it with the command line to Run, and checks the exit code, the screen, the
// recorded disk calls and the diskette. Diskette checks compare against `original`, so a test that
// changes the image on purpose before running secback must take that copy again.
class SecbackRun : public testing::Test {
protected:
    void SetUp() override {
        MakeFloppy(Floppy(), 1440);
        // Taken after the image is made, and of the whole image instead of the boot sector alone,
        // so that a write to any other sector is caught too.
        original = DisketteBytes(Floppy());
    }

    fs::path Floppy() const { return dir / "floppy.img"; }
    fs::path DiskImage() const { return dir / "DISK.IMG"; }
    // `extra` follows the image line directly, so plain settings at its start still belong to
    // drive A. Once it opens a section of its own, such as [keyboard], later settings belong to
    // that section.
    std::string FloppyInA(const std::string& extra = "") const {
        return "[drives.A]\nimage = " + TomlPath(Floppy()) + "\n" + extra;
    }

    ToolRun Run(const std::string& tool, const std::vector<std::string>& arguments,
                const std::string& machine) {
        RunOptions options;
        // The tool works in the test's folder, so a bare name such as DISK.IMG means the file the
        // test wrote there.
        options.workDir = dir.Path();
        options.machine = machine;
        ToolRun run = RunTool(tool, arguments, options);
        // EXPECT is needed here because the ASSERT macros return without a value and do not
        // compile in a function that returns one. A test therefore goes on after a timeout or a
        // missing dump.
        EXPECT_FALSE(run.timedOut);
        EXPECT_FALSE(run.dump.is_null()) << run.standardError;
        return run;
    }
    // The short form for secback itself. The form that takes a tool name lets a test run secstore
    // in the same folder on the same machine.
    ToolRun Run(const std::vector<std::string>& arguments, const std::string& machine) {
        return Run("secback", arguments, machine);
    }

    // The diskette image holds `sector` as its boot sector and is otherwise
    // as it was made.
    void ExpectBootSectorOnDiskette(const Bytes& sector) {
        Bytes expected = original;
        // Only as many bytes as `sector` holds are replaced, the rest being expected from the old
        // image. A file shorter than a sector must thus be filled up to 512 bytes by the caller.
        std::copy(sector.begin(), sector.end(), expected.begin());
        EXPECT_EQ(DisketteBytes(Floppy()), expected);
    }

    TempDir dir;
    // What the diskette must still hold wherever secback has not written.
    Bytes original;
};

// The full successful run: an ignored key, then y, which is echoed as a capital Y. It pins down
// the screen, the colours, the cursor, the single disk request and the resulting image.
TEST_F(SecbackRun, WritesTheSavedBootSectorAfterYes) {
    const fs::path source = dir / "source.img";
    MakeFloppy(source, 720);
    const Bytes saved = ReadImageSector(source, 0);
    // The 720 KB format must give a boot sector different from that of the 1.44 MB diskette in A,
    // or the test would pass even if nothing were written.
    ASSERT_NE(saved, ReadImageSector(Floppy(), 0));
    WriteBytes(DiskImage(), saved);
    const ToolRun run = Run({"DISK.IMG"}, FloppyInA(Keys({"x", "y"})));
    EXPECT_EQ(run.exitCode, 0);
    ExpectRows(run, {Banner, EchoOfDiskImage, "", NameLineOfDiskImage + "mkfs.fat", Question + "Y", ""});
    // The label is 19 characters long and 8 + 9 = 17 blanks follow it, so the colon stands at
    // index 36, which is column 37.
    EXPECT_EQ(run.Row(4)[36], ':');
    // The label and its colon are in normal grey (07), while the name is in bright white (0F) over
    // its full width, columns 39 to 46. On the next row the colour must be back to normal.
    EXPECT_EQ(AttributeAt(run, 4, 37), "07");
    EXPECT_EQ(AttributeAt(run, 4, 39), "0F");
    EXPECT_EQ(AttributeAt(run, 4, 46), "0F");
    EXPECT_EQ(AttributeAt(run, 5, 1), "07");
    EXPECT_EQ(run.CursorRow(), 5);
    // The echoed Y stands in the column after the question and the cursor one further, hence the
    // 2.
    EXPECT_EQ(run.CursorColumn(), static_cast<int>(Question.size()) + 2);
    EXPECT_EQ(run.standardOutput, "");
    ExpectOnlyBootSectorWrite(run, false);
    ExpectBootSectorOnDiskette(saved);
}

// A user's diskette with a file on it: saved, its boot sector overwritten,
// put back, and its file readable again through the file system.
TEST_F(SecbackRun, PutsBackWhatSecstoreSaved) {
    const fs::path letter = dir / "letter.txt";
    WriteBytes(letter, Bytes{'c', 'l', 'e', 'a', 'n'});
    // Makes mtools skip its own plausibility checks of the disk format, which could otherwise
    // refuse the image.
    const std::string mtools = "MTOOLS_SKIP_CHECK=1 ";
    ASSERT_TRUE(Shell(mtools + "mcopy -i " + TomlPath(Floppy()) + " " + TomlPath(letter) + " ::LETTER.TXT"));
    // Copying the letter changed the FAT, the directory and the data area, so the copy taken in
    // SetUp no longer describes the diskette.
    original = DisketteBytes(Floppy());
    const std::string machine = FloppyInA(Keys({"y"}));
    // SAVED.IMG does not exist yet, so secstore has no overwrite question to ask. The y in the
    // machine text is there for secback.
    ASSERT_EQ(Run("secstore", {"A:", "SAVED.IMG"}, machine).exitCode, 0);
    // Must come after secstore has saved the good sector. It makes sure that the later match with
    // `original` can only come from secback's write.
    WriteImageSector(Floppy(), 0, Pattern(512, 0xE9));
    const ToolRun run = Run({"SAVED.IMG"}, machine);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(DisketteBytes(Floppy()), original);
    const fs::path back = dir / "back.txt";
    ASSERT_TRUE(Shell(mtools + "mcopy -i " + TomlPath(Floppy()) + " ::LETTER.TXT " + TomlPath(back)));
    EXPECT_EQ(ReadBytes(back), ReadBytes(letter));
}

// A file length and whether secback takes a file of that length.
struct SizeCase {
    int size;
    bool accepted;
};

// Both sides of each limit are tried, 99 and 100, then 512 and 513, besides the empty file. 1024
// bytes is the length of a hard-disk image made by secstore, a partition table and a boot sector,
// which has no place on a diskette.
const SizeCase SizeCases[] = {
    {0, false}, {99, false}, {100, true}, {511, true}, {512, true}, {513, false}, {1024, false},
};

// GoogleTest finds this overload by the type's namespace and uses it when it prints a parameter;
// otherwise it would show the raw bytes of the struct.
void PrintTo(const SizeCase& size, std::ostream* out) { *out << size.size << " bytes"; }

class SecbackSizes : public SecbackRun, public testing::WithParamInterface<SizeCase> {};

TEST_P(SecbackSizes, AcceptsOnlyImagesOf100To512Bytes) {
    const SizeCase& size = GetParam();
    const Bytes file = Pattern(static_cast<size_t>(size.size), 0x21);
    WriteBytes(DiskImage(), file);
    const ToolRun run = Run({"DISK.IMG"}, FloppyInA(Keys({"y"})));
    // A refusal comes before the question: row 4 holds the message, the waiting y is of no use,
    // and no disk request is made.
    if (!size.accepted) {
        EXPECT_EQ(run.exitCode, 255);
        ExpectRows(run, {Banner, EchoOfDiskImage, "", "Wrong filename given.", ""});
        EXPECT_TRUE(run.DiskCalls().empty());
        EXPECT_EQ(DisketteBytes(Floppy()), original);
        return;
    }
    EXPECT_EQ(run.exitCode, 0);
    ExpectOnlyBootSectorWrite(run, false);
    Bytes sector = file;
    // A short file is filled up with zeros and does not keep the tail of the old sector: for 100
    // bytes, the other 412 bytes on the diskette become 0.
    sector.resize(512, 0);
    ExpectBootSectorOnDiskette(sector);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SecbackSizes, testing::ValuesIn(SizeCases),
                         [](const auto& info) { return std::to_string(info.param.size); });

// The blanks before the colon are the name's length plus nine, drive and
// path included, and the name is echoed as typed.
class SecbackNameLines : public SecbackRun, public testing::WithParamInterface<const char*> {};

TEST_P(SecbackNameLines, PadsTheSystemNameByTheFileNameLength) {
    const std::string name = GetParam();
    // Two of the names lie in this folder, and it must exist before a file can be written into it.
    fs::create_directories(dir / "sub");
    // On a POSIX file system the backslash and colon of a:\disk.img are ordinary characters, so
    // this makes one file with that literal name in the test's folder.
    WriteBytes(dir / name, SectorNamed("MSDOS5.0"));
    const ToolRun run = Run({name}, FloppyInA(Keys({"n"})));
    EXPECT_EQ(run.exitCode, 255);
    // For X.SAV the label is followed by 5 + 9 = 14 blanks, for ./sub/../sub/Disk.Img by 21 + 9 =
    // 30. The path is neither shortened nor put in capitals.
    ExpectRows(run, {Banner, "file " + name + " ---> bootsector of disk in drive A", "",
                     "System name to save" + std::string(name.size() + 9, ' ') + ": MSDOS5.0", Question + "N",
                     "bootsector NOT overwritten", ""});
}

// No name generator is given because test names allow only letters, digits and underscores, which
// these paths break. The tests are numbered instead.
INSTANTIATE_TEST_SUITE_P(Names, SecbackNameLines,
                         testing::Values("DISK.IMG", "X.SAV", "a:\\disk.img", "sub/Disk.Img",
                                         "./sub/../sub/Disk.Img"));

// The system name's bytes are written through the console as they are.
struct ControlNameCase {
    const char* name;
    const char* systemName;  // 8 bytes
    const char* row4;
    int bells;
};

// In AB\bC\aXYZ the backspace moves back over B, C takes its place and the bell prints nothing,
// which leaves ACXYZ. In \rNAMEXYZ the return goes to column 1, where seven letters replace
// "System " and the rest of the label stays.
const ControlNameCase ControlNameCases[] = {
    {"Printable", "IBM  3.3", "System name to save                 : IBM  3.3", 0},
    {"BackspaceOverwritesAndBellBeeps", "AB\bC\aXYZ", "System name to save                 : ACXYZ", 1},
    {"CarriageReturnGoesToColumnOne", "\rNAMEXYZ", "NAMEXYZname to save                 :", 0},
};

void PrintTo(const ControlNameCase& control, std::ostream* out) { *out << control.name; }

class SecbackControlNames : public SecbackRun, public testing::WithParamInterface<ControlNameCase> {};

TEST_P(SecbackControlNames, ControlBytesActOnTheScreen) {
    const ControlNameCase& control = GetParam();
    WriteBytes(DiskImage(), SectorNamed(control.systemName));
    const ToolRun run = Run({"DISK.IMG"}, FloppyInA(Keys({"n"})));
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.TrimmedRow(4), control.row4);
    // Whatever the name did to row 4, the question still starts at the left of row 5.
    EXPECT_EQ(run.TrimmedRow(5), Question + "N");
    EXPECT_EQ(run.dump["bells"].get<int>(), control.bells);
}

INSTANTIATE_TEST_SUITE_P(SystemNames, SecbackControlNames, testing::ValuesIn(ControlNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every way out before a successful write leaves the diskette as it was; the
// disk is asked to write only after Y.
enum class Setup { Normal, AbsentImage, ReadOnlyImage, FolderName, WriteProtected, EmptyDrive };

// One way out. `rowsFrom4` continues the three rows that all cases share, and `writeAsked` tells
// whether secback got as far as a disk request, which then has to fail.
struct UntouchedCase {
    const char* name;
    Setup setup;
    std::vector<std::string> keys;
    std::vector<std::string> rowsFrom4;
    bool writeAsked;
};

// The cases without a usable file still have a y waiting, which shows that the question is never
// reached. A read-only file and a folder get the same message as an absent file. Break at the
// question shows ^C without the line "bootsector NOT overwritten", and an empty key list ends the
// same way.
const UntouchedCase UntouchedCases[] = {
    {"AnswerNo",
     Setup::Normal,
     {"x", "n"},
     {NameLineOfDiskImage + "OEMNAME1", Question + "N", "bootsector NOT overwritten", ""},
     false},
    {"BreakAtQuestion",
     Setup::Normal,
     {"Break"},
     {NameLineOfDiskImage + "OEMNAME1", Question + "^C", ""},
     false},
    {"NoKeyboardEndsAsBreak",
     Setup::Normal,
     {},
     {NameLineOfDiskImage + "OEMNAME1", Question + "^C", ""},
     false},
    {"AbsentFile", Setup::AbsentImage, {"y"}, {"The file DISK.IMG is not found", ""}, false},
    {"ReadOnlyFile", Setup::ReadOnlyImage, {"y"}, {"The file DISK.IMG is not found", ""}, false},
    {"FolderName", Setup::FolderName, {"y"}, {"The file DISK.IMG is not found", ""}, false},
    {"WriteProtectedDiskette",
     Setup::WriteProtected,
     {"y"},
     {NameLineOfDiskImage + "OEMNAME1", Question + "Y", "Disk read error: disk in drive?", ""},
     true},
    {"EmptyDrive",
     Setup::EmptyDrive,
     {"y"},
     {NameLineOfDiskImage + "OEMNAME1", Question + "Y", "Disk read error: disk in drive?", ""},
     true},
};

void PrintTo(const UntouchedCase& untouched, std::ostream* out) { *out << untouched.name; }

class SecbackUntouched : public SecbackRun, public testing::WithParamInterface<UntouchedCase> {
protected:
    std::string Machine(const UntouchedCase& untouched) {
        const std::string keys = Keys(untouched.keys);
        // A drive section without an image line is a drive with no diskette in it.
        if (untouched.setup == Setup::EmptyDrive) return "[drives.A]\n" + keys;
        // The write protection has to stand before the keys, because Keys opens the [keyboard]
        // section and would draw the setting into it.
        if (untouched.setup == Setup::WriteProtected) return FloppyInA("write_protected = true\n" + keys);
        return FloppyInA(keys);
    }
};

TEST_P(SecbackUntouched, LeavesTheDisketteAsItWas) {
    const UntouchedCase& untouched = GetParam();
    if (untouched.setup == Setup::FolderName) fs::create_directory(DiskImage());
    // An absent file must stay absent, and in the folder case the name is already taken by a
    // directory.
    if (untouched.setup != Setup::AbsentImage && untouched.setup != Setup::FolderName)
        WriteBytes(DiskImage(), SectorNamed("OEMNAME1"));
    // The write permission can only be taken away after the file has been filled.
    if (untouched.setup == Setup::ReadOnlyImage)
        fs::permissions(DiskImage(),
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    const ToolRun run = Run({"DISK.IMG"}, Machine(untouched));
    EXPECT_EQ(run.exitCode, 255);
    std::vector<std::string> rows = {Banner, EchoOfDiskImage, ""};
    rows.insert(rows.end(), untouched.rowsFrom4.begin(), untouched.rowsFrom4.end());
    ExpectRows(run, rows);
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_EQ(DisketteBytes(Floppy()), original);
    // A protected or empty drive sees exactly one write, which fails with carry set and is not
    // repeated. The other cases must not reach the disk at all.
    if (untouched.writeAsked) ExpectOnlyBootSectorWrite(run, true);
    else EXPECT_TRUE(run.DiskCalls().empty());
}

INSTANTIATE_TEST_SUITE_P(WaysOut, SecbackUntouched, testing::ValuesIn(UntouchedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One argument only, and it is always a file name.
struct ArgumentCase {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> rowsFrom2;
};

// With a wrong number of arguments row 2 stays blank, as there is no file name to echo. A: is not
// treated as a drive: it is echoed and looked up like any other name.
const ArgumentCase ArgumentCases[] = {
    {"NoArgument", {}, {"", "Not enough parameters specified.", "Call: SECBACK [filenaam] - see manual", ""}},
    {"TwoArguments",
     {"A:", "DISK.IMG"},
     {"", "Too many parameters specified.", "Call: SECBACK [filenaam] - see manual", ""}},
    {"DriveLikeArgumentIsAFileName",
     {"A:"},
     {"file A: ---> bootsector of disk in drive A", "", "The file A: is not found", ""}},
};

void PrintTo(const ArgumentCase& argument, std::ostream* out) { *out << argument.name; }

class SecbackArguments : public SecbackRun, public testing::WithParamInterface<ArgumentCase> {};

TEST_P(SecbackArguments, TakesOneFileName) {
    const ArgumentCase& argument = GetParam();
    // The file is there in each case, so a refusal cannot come from a missing DISK.IMG.
    WriteBytes(DiskImage(), SectorNamed("OEMNAME1"));
    const ToolRun run = Run(argument.arguments, FloppyInA(Keys({"y"})));
    EXPECT_EQ(run.exitCode, 255);
    std::vector<std::string> rows = {Banner};
    rows.insert(rows.end(), argument.rowsFrom2.begin(), argument.rowsFrom2.end());
    ExpectRows(run, rows);
    EXPECT_TRUE(run.DiskCalls().empty());
    EXPECT_EQ(DisketteBytes(Floppy()), original);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, SecbackArguments, testing::ValuesIn(ArgumentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The injected error makes the read of the saved sector fail. Its number becomes both the exit
// code and the three digits of the runtime error, and the diskette is not touched because the
// write would come later.
TEST_F(SecbackRun, FailedFileReadEndsWithItsNumber) {
    WriteBytes(DiskImage(), SectorNamed("OEMNAME1"));
    const ToolRun run =
        Run({"DISK.IMG"}, FloppyInA(Keys({"y"}) + "[[fault]]\non = 'file-read'\ndos_error = 6\n"));
    EXPECT_EQ(run.exitCode, 6);
    // rfind with position 0 tests only the start of the text; the address after "at" is left open,
    // as it may change with each build.
    EXPECT_EQ(run.standardOutput.rfind("Runtime error 006 at ", 0), 0u) << run.standardOutput;
    EXPECT_TRUE(run.DiskCalls().empty());
    EXPECT_EQ(DisketteBytes(Floppy()), original);
}

// The file is closed only after the disk write, so a failing close gives an error exit although
// the new boot sector is already on the diskette.
TEST_F(SecbackRun, FailedCloseAfterTheWriteEndsWithItsNumber) {
    const Bytes saved = SectorNamed("OEMNAME1");
    WriteBytes(DiskImage(), saved);
    const ToolRun run =
        Run({"DISK.IMG"}, FloppyInA(Keys({"y"}) + "[[fault]]\non = 'file-close'\ndos_error = 6\n"));
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_EQ(run.standardOutput.rfind("Runtime error 006 at ", 0), 0u) << run.standardOutput;
    ExpectBootSectorOnDiskette(saved);
}

}  // namespace
}  // namespace bootward::test
