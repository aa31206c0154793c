// SPDX-License-Identifier: MIT
// The installer and the installation check: a copy of secwatch runs only on
// the computer it was installed on, and only when that computer was clean.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

#include "tests/secwatch/watch_bench.h"

namespace bootward::test {
namespace {

// Ties a program file to one computer and tests that tie from both ends. A test gets a copy of
// secwatch from WatchBench, installed or bare, and runs the installer or the copy under a machine
// described as text. The record inside the file holds the int 40h vector, the disk entry and that
// entry's first four bytes; ReadRecord and PatchRecord reach those words directly. ExpectInstalled
// and ExpectNotInstalled judge the runs. A record has to be written before it is patched, and a
// disk image saved before the copy compares against it.
const std::vector<std::string> NotInstalledRows = {
    "SECWATCH is probably not installed for this computer.",
    "See the manual for more information.",
};

// The check ends right after the banner: message in rows 3 and 4, no usage
// line, a bell, and no disk touched.
void ExpectNotInstalled(const ToolRun& run) {
    EXPECT_EQ(run.exitCode, 255);
    // The whole list of rows is compared, so an added line fails as surely as a missing one.
    const std::vector<std::string> expected = {BannerRow(), "", NotInstalledRows[0], NotInstalledRows[1]};
    EXPECT_EQ(Rows(run), expected);
    EXPECT_EQ(run.dump["bells"], 1);
    EXPECT_EQ(DiskReads(run), 0);
    // An int 13h vector equal to its value at the start shows that the run left no hook behind.
    EXPECT_EQ(run.Vector("13"), run.VectorAtStart("13"));
}

void ExpectInstalled(const ToolRun& run) {
    EXPECT_EQ(run.exitCode, 0) << run.ScreenText();
    // Row 3 holds the boot sector's verdict here, where a refused run shows the first line of its
    // message.
    EXPECT_EQ(run.TrimmedRow(3), "Bootsector ...OK.");
}

struct Computers {
    const char* installedOn;
    const char* runOn;
    bool fits;
};

void PrintTo(const Computers& value, std::ostream* out) {
    *out << "installed on " << value.installedOn << ", run on " << value.runOn;
}

class InstalledComputer : public testing::TestWithParam<Computers> {};

TEST_P(InstalledComputer, RunsOnlyWhereInstalled) {
    const Computers& computers = GetParam();
    // Given a profile, the bench starts with secwatch installed for it; a bench made without one
    // needs CopySecwatch before the copy is used.
    WatchBench bench(computers.installedOn);
    const auto floppy = bench.MakeFloppy("a.img");
    bench.SaveFloppyImage(floppy, "BOOT.IMG");
    const ToolRun run = bench.Watch({"A:", "BOOT.IMG"}, Machine(computers.runOn, {FloppyDrive('A', floppy)}));
    if (computers.fits) ExpectInstalled(run);
    else ExpectNotInstalled(run);
}

// The mismatch is tried in both directions. The matching pairs show that a refusal comes from the
// change of computer and not from the profile.
const Computers ComputerPairs[] = {
    {"at", "at", true},
    {"at", "xt-hdc", false},
    {"xt-hdc", "xt-hdc", true},
    {"xt-hdc", "at", false},
};
INSTANTIATE_TEST_SUITE_P(Profiles, InstalledComputer, testing::ValuesIn(ComputerPairs));

// Without arguments a run could also end in a usage error; the exact rows show that the
// installation check comes before the command line is judged.
TEST(Installation, UninstalledProgramRefusesEmptyCommandLine) {
    WatchBench bench;
    bench.CopySecwatch();
    ExpectNotInstalled(bench.Watch({}, Machine("at", {})));
}

// The installer refuses a file with more than one record, so the built program must hold exactly
// one.
TEST(Installation, ProgramFileHoldsOneRecord) { EXPECT_EQ(CountMarkers(ToolPath("secwatch")), 1); }

TEST(Installation, InstallerRecordsTheMachineItRunsOn) {
    WatchBench bench("xt-hdc");
    const RecordWords words = ReadRecord(bench.Secwatch());
    // In order: int 40h offset and segment, disk entry offset and segment, then the entry's four
    // bytes as two little-endian words. The entry here is C800:07A3, and its bytes FB 1E 52 53
    // read as 1EFBh and 5352h.
    const RecordWords expected = {0xEC59, 0xF000, 0x07A3, 0xC800, 0x1EFB, 0x5352};
    EXPECT_EQ(words, expected);
}

TEST(Installation, InstallerSaysWhatItRecorded) {
    WatchBench bench;
    bench.CopySecwatch();
    const ToolRun run = bench.Install(Machine("at", {}), {bench.Secwatch().string()});
    EXPECT_EQ(run.exitCode, 0);
    // Addresses are printed segment first, though the record stores the offset first.
    EXPECT_EQ(run.standardOutput, "secinst: " + bench.Secwatch().string() +
                                      " installed\r\nsecinst: int 40h F000:EC59, disk entry F000:2E8A, "
                                      "entry bytes FB 80 FA 80\r\n");
    EXPECT_EQ(run.standardError, "");
}

// A program file named by a long path: the lines show the name cut in its
// middle (at most 60 characters), and the file of that whole name is the
// one installed, or named as missing.
TEST(Installation, InstallerCutsALongNameInItsLinesOnly) {
    WatchBench bench;
    const auto folder = bench / "a-folder-whose-name-is-long-enough-to-pass-a-line-of-the-screen";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(ToolPath("secwatch"), folder / "secwatch");
    const std::string name = (folder / "secwatch").string();
    // The folder's name alone has 63 characters, so the cut applies wherever the bench's folder
    // lies.
    ASSERT_GT(name.size(), 60u);
    // 28 characters, three dots and the last 29 make exactly the 60 allowed.
    const std::string shown = name.substr(0, 28) + "..." + name.substr(name.size() - 29);
    const ToolRun run = bench.Install(Machine("at", {}), {name});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.standardOutput.rfind("secinst: " + shown + " installed\r\n", 0), 0u) << run.standardOutput;
    // A record unlike the built program's shows that the write reached the file of the full name.
    EXPECT_NE(ReadRecord(folder / "secwatch"), ReadRecord(ToolPath("secwatch")));
    const ToolRun missing = bench.Install(Machine("at", {}), {name + "-missing"});
    EXPECT_EQ(missing.exitCode, 1);
    // The 8 is the length of "-missing", so the tail again starts 29 characters before the end.
    const std::string cut =
        (name + "-missing").substr(0, 28) + "..." + (name + "-missing").substr(name.size() + 8 - 29);
    EXPECT_EQ(missing.standardError.rfind("secinst: " + cut + " ", 0), 0u) << missing.standardError;
}

TEST(Installation, InstallerDefaultsToTheSecwatchBesideIt) {
    WatchBench bench;
    bench.CopySecwatch();
    const auto installer = bench / "secinst";
    std::filesystem::copy_file(ToolPath("secinst"), installer);
    const ToolRun run = RunTool(installer.string(), {}, InFolder(bench.Folder(), Machine("at", {})));
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    // F000h is the segment of this profile's disk entry; finding it in the record shows that the
    // copy beside the installer was written without being named.
    EXPECT_EQ(ReadRecord(bench.Secwatch())[EntrySegment], 0xF000);
}

TEST(Installation, InstalledUnderResidentRefusesCleanMachine) {
    WatchBench bench;
    bench.CopySecwatch();
    const auto disk = bench.MakeHardDisk("c.img");
    const std::string infected = Machine("at", {HardDiskDrive('C', disk), StealthResident()});
    // The installer writes the record in spite of the resident and exits with 0; the warning on
    // standard error is what tells the user.
    const ToolRun installed = bench.Install(infected, {bench.Secwatch().string()});
    EXPECT_EQ(installed.exitCode, 0);
    EXPECT_NE(installed.standardError.find("Install on a clean computer"), std::string::npos);
    EXPECT_LT(ReadRecord(bench.Secwatch())[EntrySegment], 0xA000);  // the resident's RAM
    bench.SaveHardDiskImage(disk, "HD.IMG");
    // The recorded entry points into RAM that the clean machine does not use for its disk entry,
    // so the file does not fit.
    ExpectNotInstalled(bench.Watch({"C:", "HD.IMG"}, Machine("at", {HardDiskDrive('C', disk)})));
    // Refused here too, although this is the very machine recorded: an entry in a segment that low
    // does not pass, as the BFFFh row of Patches shows.
    ExpectNotInstalled(bench.Watch({"C:", "HD.IMG"}, infected));
}

TEST(Installation, InstallingAgainOnTheCleanMachineRewritesTheRecord) {
    WatchBench bench;
    bench.CopySecwatch();
    const auto floppy = bench.MakeFloppy("a.img");
    bench.SaveFloppyImage(floppy, "BOOT.IMG");
    const std::string clean = Machine("at", {FloppyDrive('A', floppy)});
    // A deliberately wrong installation comes first, so the later success can come only from the
    // rewritten record.
    EXPECT_EQ(bench.Install(Machine("xt-hdc", {}), {bench.Secwatch().string()}).exitCode, 0);
    ExpectNotInstalled(bench.Watch({"A:", "BOOT.IMG"}, clean));
    EXPECT_EQ(bench.Install(clean, {bench.Secwatch().string()}).exitCode, 0);
    ExpectInstalled(bench.Watch({"A:", "BOOT.IMG"}, clean));
}

// Record words patched after a good installation on the XT, whose disk
// entry C800:07A3 can also be named from segments C000h and BFFFh.
struct WordPatch {
    RecordWord word;
    uint16_t value;
};

struct Patch {
    const char* name;
    // Written over a good record; an empty list is the control case.
    std::vector<WordPatch> words;
    bool fits;
};

void PrintTo(const Patch& value, std::ostream* out) { *out << value.name; }

class InstallationCheck : public testing::TestWithParam<Patch> {};

TEST_P(InstallationCheck, FailsOnAnyOneTest) {
    const Patch& patch = GetParam();
    WatchBench bench("xt-hdc");
    for (const WordPatch& word : patch.words) PatchRecord(bench.Secwatch(), word.word, word.value);
    const auto floppy = bench.MakeFloppy("a.img");
    bench.SaveFloppyImage(floppy, "BOOT.IMG");
    const ToolRun run = bench.Watch({"A:", "BOOT.IMG"}, Machine("xt-hdc", {FloppyDrive('A', floppy)}));
    if (patch.fits) ExpectInstalled(run);
    else ExpectNotInstalled(run);
}

// Two rows name the same physical address as C800:07A3 in other ways: C000:87A3 is C0000h + 87A3h
// = C87A3h, and BFFF:87B3 is BFFF0h + 87B3h = C87A3h. The first passes and the second fails, so
// the limit is on the segment as written. The entry byte rows change one byte of a word: 1EFAh
// alters byte 0, 1FFBh byte 1.
const Patch Patches[] = {
    {"Unchanged", {}, true},
    {"Int40OffsetChanged", {{Int40Offset, 0xEC5A}}, false},
    {"Int40SegmentChanged", {{Int40Segment, 0xF001}}, false},
    {"EntrySegmentC000", {{EntrySegment, 0xC000}, {EntryOffset, 0x87A3}}, true},
    {"EntrySegmentBFFF", {{EntrySegment, 0xBFFF}, {EntryOffset, 0x87B3}}, false},
    {"EntryByte0Changed", {{EntryBytes01, 0x1EFA}}, false},
    {"EntryByte1Changed", {{EntryBytes01, 0x1FFB}}, false},
    {"EntryByte2Changed", {{EntryBytes23, 0x5353}}, false},
    {"EntryByte3Changed", {{EntryBytes23, 0x5452}}, false},
};
INSTANTIATE_TEST_SUITE_P(RecordWords, InstallationCheck, testing::ValuesIn(Patches),
                         [](const auto& info) { return std::string(info.param.name); });

// The installer refuses and leaves the file exactly as it was.
struct BadProgram {
    const char* name;
    // Makes the target at a path where nothing exists yet.
    void (*prepare)(const std::filesystem::path& program);
    const char* complaint;
};

void PrintTo(const BadProgram& value, std::ostream* out) { *out << value.name; }

class InstallerRefusal : public testing::TestWithParam<BadProgram> {};

TEST_P(InstallerRefusal, ChangesNothing) {
    const BadProgram& bad = GetParam();
    WatchBench bench;
    const auto program = bench / "target";
    bad.prepare(program);
    const bool exists = std::filesystem::exists(program);
    // Links are followed, so the link to a device counts as not regular. Its contents are then not
    // read: reading a pipe could block, and the device has no end.
    const bool regular = std::filesystem::is_regular_file(program);
    const Bytes before = regular ? ReadBytes(program) : Bytes();
    const ToolRun run = bench.Install(Machine("at", {}), {program.string()});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_NE(run.standardError.find(bad.complaint), std::string::npos) << run.standardError;
    EXPECT_EQ(std::count(run.standardError.begin(), run.standardError.end(), '\n'), 1) << run.standardError;
    EXPECT_EQ(std::filesystem::exists(program), exists);
    EXPECT_EQ(std::filesystem::is_regular_file(program), regular);
    if (regular) {
        EXPECT_EQ(ReadBytes(program), before);
    }
}

void Missing(const std::filesystem::path&) {}

// A real program without the record, so the refusal is about the record and not about a malformed
// file.
void WithoutRecord(const std::filesystem::path& program) {
    std::filesystem::copy_file(ToolPath("secstore"), program);
}

// Appending the program to itself doubles the record and leaves the first one whole.
void WithTwoRecords(const std::filesystem::path& program) {
    Bytes bytes = ReadBytes(ToolPath("secwatch"));
    const Bytes copy = bytes;
    bytes.insert(bytes.end(), copy.begin(), copy.end());
    WriteBytes(program, bytes);
}

void CutInsideRecord(const std::filesystem::path& program) {
    Bytes bytes = ReadBytes(ToolPath("secwatch"));
    const Bytes marker = {0xEB, 'S', 'W', 'R', 'E', 'C', 0x13, 0x40};
    const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
    // Keeps the marker and ten bytes after it, fewer than the twelve that the record's six words
    // take, so the file ends before the record does.
    bytes.erase(at + static_cast<long>(marker.size()) + 10, bytes.end());
    WriteBytes(program, bytes);
}

void ReadOnly(const std::filesystem::path& program) {
    std::filesystem::copy_file(ToolPath("secwatch"), program);
    chmod(program.c_str(), 0444);
}

// Only a regular file is a program file: a pipe would wait for a writer,
// a device never ends.
void Pipe(const std::filesystem::path& program) { ASSERT_EQ(mkfifo(program.c_str(), 0644), 0); }
void EndlessDevice(const std::filesystem::path& program) {
    std::filesystem::create_symlink("/dev/zero", program);
}
void Folder(const std::filesystem::path& program) { std::filesystem::create_directory(program); }

// The last four share one complaint: a protected file and a thing that is no regular file are
// refused alike.
const BadProgram BadPrograms[] = {
    {"Missing", Missing, "does not exist"},
    {"WithoutRecord", WithoutRecord, "holds no installation record"},
    {"WithTwoRecords", WithTwoRecords, "holds more than one installation record"},
    {"CutInsideRecord", CutInsideRecord, "ends inside its installation record"},
    {"ReadOnly", ReadOnly, "cannot be written"},
    {"Pipe", Pipe, "cannot be written"},
    {"EndlessDevice", EndlessDevice, "cannot be written"},
    {"Folder", Folder, "cannot be written"},
};
INSTANTIATE_TEST_SUITE_P(Programs, InstallerRefusal, testing::ValuesIn(BadPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bootward::test
