// SPDX-License-Identifier: MIT
// The genuine DOS programs end to end in DOSBox.
//
// Saves, checks, reports, put-back, residents that hook the disk services,
// Ctrl-Break, injected DOS faults, and the same screens as the host build
// shows for the same disks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "secback/profile.h"
#include "secstore/profile.h"
#include "secwatch/profile.h"
#include "tests/dos/dos_session.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_tool.h"

namespace bootward::test {
namespace {

// Runs the DOS tools in DOSBox against freshly made disk images, then checks exit codes, screens,
// saved files, disk sectors and interrupt vectors. Most tests go on to run the host build on
// copies of the same disks and expect an identical screen, which ties the two builds together.
// Results are indexed by step, so loading a resident or installing SECWATCH shifts the numbers.
// Step order matters: SECWATCH has to be installed before it works, and before a resident is
// loaded that changes what the installer would see.
constexpr int HardDiskCylinders = 10;
constexpr uint64_t HiddenSectorLba = 6;  // C0/H0/S7, where a stealth virus keeps the original

constexpr std::string_view WatchBanner = SecwatchProfile.banner;
constexpr std::string_view StoreBanner = SecstoreProfile.banner;
constexpr std::string_view BackBanner = SecbackProfile.banner;

DosStep Step(const std::string& command, std::vector<std::string> keys = {}) {
    return DosStep{command, std::move(keys), 0, true};
}

// Loading a resident: nothing is captured after it, so that the resident
// meets only the tool's own calls.
DosStep Resident(const std::string& command) { return DosStep{command, {}, 0, false}; }

// The timer ticks about 18.2 times a second, so the 9 ticks used below are roughly half a second,
// time for the tool to reach its question or report.
DosStep BreakStep(const std::string& command, int ticks) { return DosStep{command, {}, ticks, true}; }

// Takes the first block by value, so the caller's bytes stay as they were.
Bytes Concatenated(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Returns a changed copy; the offset must lie inside the bytes.
Bytes WithByte(Bytes bytes, size_t offset, uint8_t value) {
    bytes[offset] = value;
    return bytes;
}

// Gives each test its own folder with a 1440 KB diskette as drive A, a small partitioned hard disk
// and uninstalled copies of the tools. Nothing is shared between tests, so they may overwrite
// sectors and programs freely.
class DosRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The images go into the folder that the session's constructor has already created, and
        // must exist there before DOSBox mounts them by name.
        MakeFloppy(session / "FD.IMG", 1440);
        MakeDosHardDisk(session / "HD.IMG", HardDiskCylinders);
        session.MountFloppy("FD.IMG");
        session.MountHardDisk("HD.IMG", HardDiskCylinders);
        // Every tool of the build's list, as the release diskette holds them.
        for (const std::string_view tool : Tools) session.AddProgram(DosProgramName(tool));
    }

    // Reads the image anew at each call, so a value kept from before a run can be compared with
    // one taken after it.
    Bytes FloppyBootSector() { return ReadImageSector(session / "FD.IMG", 0); }
    // The partition table's sector followed by the boot sector, 1024 bytes in all, the layout of a
    // hard-disk .SAV file.
    Bytes HardDiskRecords() {
        return Concatenated(ReadImageSector(session / "HD.IMG", 0),
                            ReadImageSector(session / "HD.IMG", DosBootSectorLba));
    }

    // The host program on copies of this session's disks and .SAV images as they are now;
    // the compare tool is a copy installed on the virtual PC first.
    ToolRun RunOnHost(const std::string& tool, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& keys = {}, const std::string& extra = "") {
        // Working on copies keeps the host program from changing the disks and images that the
        // test still examines. They are refreshed at each call, so they show the state the DOS run
        // left behind.
        const auto folder = temp / "host";
        std::filesystem::create_directories(folder);
        for (const char* image : {"FD.IMG", "HD.IMG"})
            std::filesystem::copy_file(session / image, folder / image,
                                       std::filesystem::copy_options::overwrite_existing);
        for (const auto& entry : std::filesystem::directory_iterator(session.Folder())) {
            // The comparison respects case: only names ending in capital .SAV are carried over.
            if (entry.path().extension() == ".SAV")
                std::filesystem::copy_file(entry.path(), folder / entry.path().filename(),
                                           std::filesystem::copy_options::overwrite_existing);
        }
        // The machine description, in TOML: both drives, then the keys typed ahead if there are
        // any. Image names are relative to the folder.
        std::string machine = "[drives.A]\nimage = 'FD.IMG'\n[drives.C]\nimage = 'HD.IMG'\n";
        if (!keys.empty()) {
            machine += "[keyboard]\nkeys = [";
            for (size_t index = 0; index < keys.size(); ++index)
                machine += (index > 0 ? ", '" : "'") + keys[index] + "'";
            machine += "]\n";
        }
        // The extra text, such as a resident, goes only into the machine of the tested run, not
        // into the one used for installing.
        const RunOptions options{folder, machine + extra, 10.0, {}};
        if (tool != "secwatch") return RunTool(tool, arguments, options);
        // Installed on the clean machine, before any resident is loaded.
        const auto installed = folder / "secwatch";
        // secinst writes into the program it is given, so it gets a fresh copy and the built tool
        // stays uninstalled.
        std::filesystem::copy_file(ToolPath("secwatch"), installed,
                                   std::filesystem::copy_options::overwrite_existing);
        // With a resident in this machine the installer would record the resident's vector in
        // place of the BIOS's own.
        const RunOptions clean{folder, machine, 10.0, {}};
        const ToolRun install = RunTool("secinst", {installed.string()}, clean);
        EXPECT_EQ(install.exitCode, 0) << install.standardError;
        return RunTool(installed.string(), arguments, options);
    }

    // Must be declared before the session, whose folder lies inside it: members are initialised in
    // this order.
    TempDir temp;
    DosSession session{temp.Path() / "c"};
};

TEST_F(DosRun, SecstoreSavesBothDisksAsTheHostBuildDoes) {
    // The second command is in lower case on purpose; DOS still creates HD.SAV, the name read
    // below.
    const auto results = session.Run({Step("SECSTORE.COM A: FD.SAV"), Step("SECSTORE.COM c: hd.sav")});
    EXPECT_EQ(results[0].exitCode, 0) << results[0].screen.Text();
    EXPECT_EQ(ReadBytes(session / "FD.SAV"), FloppyBootSector());
    EXPECT_EQ(results[1].exitCode, 0) << results[1].screen.Text();
    EXPECT_EQ(ReadBytes(session / "HD.SAV"), HardDiskRecords());
    EXPECT_EQ(results[0].screen.TrimmedRow(1), StoreBanner);
    EXPECT_EQ(results[1].screen.cursorRow, 3);

    // RunOnHost copies .SAV files along, and one that already exists would make secstore ask
    // before overwriting, which changes the screen.
    std::filesystem::remove(session / "FD.SAV");
    std::filesystem::remove(session / "HD.SAV");
    ExpectSameScreen(results[0].screen, RunOnHost("secstore", {"A:", "FD.SAV"}));
    ExpectSameScreen(results[1].screen, RunOnHost("secstore", {"c:", "hd.sav"}));
}

TEST_F(DosRun, InstalledSecwatchFindsBothDisksUnchanged) {
    WriteBytes(session / "FD.SAV", FloppyBootSector());
    WriteBytes(session / "HD.SAV", HardDiskRecords());
    // The first step captures the vectors before any tool has run, as the reference for the later
    // ones. The two SECWATCH steps also give drive and file in opposite order.
    const auto results = session.Run({Step("CAPTURE.COM BEFORE.BIN"), Step("SECINST.COM"),
                                      Step("SECWATCH.COM A: FD.SAV"), Step("SECWATCH.COM HD.SAV c:")});
    EXPECT_EQ(results[1].exitCode, 0) << results[1].screen.Text();
    const DosScreen before = ReadCapture(session / "BEFORE.BIN");
    for (const int step : {2, 3}) {
        const DosScreen& screen = results[step].screen;
        EXPECT_EQ(results[step].exitCode, 0) << screen.Text();
        EXPECT_EQ(screen.TrimmedRow(1), WatchBanner);
        EXPECT_EQ(screen.int13, before.int13) << "the disk vector is put back";
        EXPECT_EQ(screen.int1B, before.int1B) << "the break hook is removed";
    }
    // The whole screen is compared here, so any additional line fails the test too.
    EXPECT_EQ(results[2].screen.Text(),
              std::string(WatchBanner) + "\nDisk A: is tested using file FD.SAV\nBootsector ...OK.");
    EXPECT_EQ(results[3].screen.TrimmedRow(3), "Partition-table ...OK.");
    EXPECT_EQ(results[3].screen.TrimmedRow(4), "Bootsector ...OK.");
    ExpectSameScreen(results[2].screen, RunOnHost("secwatch", {"A:", "FD.SAV"}));
    ExpectSameScreen(results[3].screen, RunOnHost("secwatch", {"HD.SAV", "c:"}));
}

TEST_F(DosRun, SecinstRecordsTheMachineIntoTheNamedProgram) {
    std::filesystem::create_directories(session / "TOOLS");
    std::filesystem::copy_file(session / "SECWATCH.COM", session / "TOOLS" / "SECWATCH.COM");
    WriteBytes(session / "FD.SAV", FloppyBootSector());
    // Read before the run, to show afterwards that the program in the root folder was left alone.
    const Bytes uninstalled = ReadBytes(session / "SECWATCH.COM");
    const auto results =
        session.Run({Step("SECINST.COM TOOLS\\SECWATCH.COM"), Step("TOOLS\\SECWATCH.COM A: FD.SAV"),
                     Step("SECINST.COM MISSING.COM")});
    EXPECT_EQ(results[0].exitCode, 0) << results[0].screen.Text();
    // The record has to match DOSBox's BIOS exactly, so the vectors and code bytes are compared,
    // not only the exit code.
    EXPECT_EQ(RecordIn(ReadBytes(session / "TOOLS" / "SECWATCH.COM")), DosboxRecord);
    EXPECT_EQ(results[1].exitCode, 0) << results[1].screen.Text();
    EXPECT_EQ(results[2].exitCode, 1) << results[2].screen.Text();
    EXPECT_EQ(ReadBytes(session / "SECWATCH.COM"), uninstalled) << "only the named copy changes";
    // A program that was never installed already has the marker and room for the 12 bytes;
    // installing fills them in.
    EXPECT_EQ(RecordIn(uninstalled).size(), 12u);
}

TEST_F(DosRun, UninstalledSecwatchRefusesEveryCommandLine) {
    // The first command lacks arguments and the second names a file that does not exist, yet both
    // get the same message: the installation check comes before either.
    const auto results = session.Run({Step("SECWATCH.COM"), Step("SECWATCH.COM A: FD.SAV")});
    for (const auto& result : results) {
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_EQ(result.screen.Text(), std::string(WatchBanner) +
                                            "\n\nSECWATCH is probably not installed for this computer."
                                            "\nSee the manual for more information.");
    }
}

TEST_F(DosRun, ChangedBootRecordsGiveTheReports) {
    // One changed byte is enough for a report. In the partition table it is byte 0, which the fill
    // pattern of MakeDosHardDisk sets to 1, so EBh is sure to differ.
    WriteBytes(session / "FD.SAV", WithByte(FloppyBootSector(), 100, 0xE9));
    WriteBytes(session / "HD.SAV", WithByte(HardDiskRecords(), 0, 0xEB));
    // Each report waits for a key. "#3B00" is F1, scan code 3Bh with character 0, which the host
    // run below calls "F1".
    const auto results = session.Run({Step("SECINST.COM"), Step("SECWATCH.COM A: FD.SAV", {"x"}),
                                      Step("SECWATCH.COM C: HD.SAV", {"#3B00"})});
    const DosScreen& floppy = results[1].screen;
    EXPECT_EQ(results[1].exitCode, 255);
    EXPECT_EQ(floppy.TrimmedRow(3), "Bootsector ...");
    EXPECT_NE(floppy.Text().find("The bootsector differs from the saved one."), std::string::npos)
        << floppy.Text();
    const DosScreen& hardDisk = results[2].screen;
    EXPECT_EQ(results[2].exitCode, 255);
    EXPECT_EQ(hardDisk.TrimmedRow(3), "Partition-table ...");
    EXPECT_EQ(hardDisk.TrimmedRow(5), "The partitiontable differs from the saved one.");
    ExpectSameScreen(floppy, RunOnHost("secwatch", {"A:", "FD.SAV"}, {"x"}));
    ExpectSameScreen(hardDisk, RunOnHost("secwatch", {"C:", "HD.SAV"}, {"F1"}));
}

// The host's counterpart of STEALTH.COM: a read of sector 1 is answered with sector 7, where the
// test puts the clean table.
constexpr const char* StealthResidentToml = R"([[resident]]
kind = "stealth"
drive = "C"
hide = { cylinder = 0, head = 0, sector = 1 }
from = { cylinder = 0, head = 0, sector = 7 }
)";

// The MBR on disk is infected and the resident shows readers of the int 13h
// vector the clean original it keeps in sector 7.
TEST_F(DosRun, StealthResidentCannotHideAnInfectedPartitionTable) {
    // Taken before the disk is altered; the reference file and the hidden copy both come from
    // these bytes.
    const Bytes clean = HardDiskRecords();
    WriteBytes(session / "CLEAN.SAV", clean);
    const Bytes cleanTable(clean.begin(), clean.begin() + 512);
    WriteImageSector(session / "HD.IMG", HiddenSectorLba, cleanTable);
    // The fill pattern starts with 01h, 08h, so both replaced bytes differ from the clean table.
    WriteImageSector(session / "HD.IMG", 0, WithByte(WithByte(cleanTable, 0, 0xEA), 1, 0x5B));
    session.AddProgram("STEALTH.COM");
    // SECINST runs before the resident and so records the BIOS's own entry. SECSTORE then reads
    // through the hooked vector and is deceived, while SECWATCH must still find the change.
    const auto results =
        session.Run({Step("SECINST.COM"), Resident("STEALTH.COM"), Step("SECSTORE.COM C: VIA13.SAV"),
                     Step("SECWATCH.COM C: CLEAN.SAV", {"x"})});
    EXPECT_EQ(ReadBytes(session / "VIA13.SAV"), clean) << "through the vector the disk looks clean";
    const DosScreen& watch = results[3].screen;
    EXPECT_EQ(results[3].exitCode, 255);
    EXPECT_EQ(watch.TrimmedRow(3), "Partition-table ...");
    EXPECT_EQ(watch.TrimmedRow(5), "The partitiontable differs from the saved one.");
    // The reference is the capture after SECSTORE, when the resident was already loaded; the
    // vector from before it would be the wrong one.
    EXPECT_EQ(watch.int13, results[2].screen.int13) << "the resident's vector is put back";
    // Guards the test itself: if the resident had not hooked int 13h, the vector would still be
    // DOSBox's own and the check above would prove little.
    EXPECT_NE(watch.int13, "F000:1140");
    ExpectSameScreen(watch, RunOnHost("secwatch", {"C:", "CLEAN.SAV"}, {"x"}, StealthResidentToml));
}

TEST_F(DosRun, SecbackWritesOnlyAfterYes) {
    // Byte 3 belongs to the OEM name of a FAT boot sector, so the change leaves the disk's
    // parameters intact.
    const Bytes saved = WithByte(FloppyBootSector(), 3, 'B');
    WriteBytes(session / "BOOT.SAV", saved);
    WriteBytes(session / "OTHER.SAV", WithByte(FloppyBootSector(), 3, 'O'));
    const auto results =
        session.Run({Step("SECBACK.COM BOOT.SAV", {"x", "y"}), Step("SECBACK.COM OTHER.SAV", {"n"})});
    EXPECT_EQ(results[0].exitCode, 0) << results[0].screen.Text();
    EXPECT_EQ(results[1].exitCode, 255);
    // One comparison covers both runs: BOOT.SAV was written, and OTHER.SAV did not replace it.
    EXPECT_EQ(FloppyBootSector(), saved);
    EXPECT_EQ(results[0].screen.TrimmedRow(1), BackBanner);
    EXPECT_EQ(results[0].screen.TrimmedRow(5),
              "Do you wish to save this file on the bootsector of drive A?  Y");
    EXPECT_EQ(results[1].screen.TrimmedRow(6), "bootsector NOT overwritten");
    ExpectSameScreen(results[0].screen, RunOnHost("secback", {"BOOT.SAV"}, {"x", "y"}));
    ExpectSameScreen(results[1].screen, RunOnHost("secback", {"OTHER.SAV"}, {"n"}));
}

TEST_F(DosRun, SecbackReportsAWriteProtectedDiskette) {
    const Bytes original = FloppyBootSector();
    WriteBytes(session / "BOOT.SAV", WithByte(original, 3, 'B'));
    session.AddProgram("WPROTECT.COM");
    // The resident's load is step 0 and is not captured, so the tool's result is at index 1.
    const auto results = session.Run({Resident("WPROTECT.COM"), Step("SECBACK.COM BOOT.SAV", {"y"})});
    EXPECT_EQ(results[1].exitCode, 255);
    EXPECT_EQ(results[1].screen.TrimmedRow(6), "Disk read error: disk in drive?");
    // The message alone would not show that the sector stayed untouched.
    EXPECT_EQ(FloppyBootSector(), original);
}

// Nothing is mounted as drive B or as the second hard disk.
TEST_F(DosRun, DiskReadErrorsNameTheKindOfDrive) {
    // "B:" is a diskette drive and "2:" a hard disk; only the diskette's message asks whether a
    // disk is in the drive.
    const auto results = session.Run({Step("SECSTORE.COM B: B.SAV"), Step("SECSTORE.COM 2: HD2.SAV")});
    EXPECT_EQ(results[0].exitCode, 255);
    EXPECT_EQ(results[0].screen.TrimmedRow(4), "Disk read error: disk in drive?");
    EXPECT_EQ(results[1].exitCode, 255);
    EXPECT_EQ(results[1].screen.TrimmedRow(4), "Disk read error");
    ExpectSameScreen(results[0].screen, RunOnHost("secstore", {"B:", "B.SAV"}));
    ExpectSameScreen(results[1].screen, RunOnHost("secstore", {"2:", "HD2.SAV"}));
}

// A graphics mode left by an earlier program gives way to colour text, and
// a blinking attribute under the cursor loses its blink bit.
TEST_F(DosRun, StartUpTakesTheScreenAsFound) {
    session.AddProgram("SETSCRN.COM");
    // Each SETSCRN step prepares the screen for the tool after it. Without arguments the tools
    // stop at once with a message, so no disk or file takes part.
    const auto results = session.Run(
        {Step("SETSCRN.COM 13"), Step("SECSTORE.COM"), Step("SETSCRN.COM 3 9C"), Step("SECBACK.COM")});
    const DosScreen& graphics = results[1].screen;
    EXPECT_EQ(graphics.mode, 3);
    EXPECT_EQ(graphics.TrimmedRow(1), StoreBanner);
    EXPECT_EQ(graphics.TrimmedRow(3), "Not enough parameters specified.");
    const DosScreen& blinking = results[3].screen;
    EXPECT_EQ(blinking.TrimmedRow(3), "Not enough parameters specified.");
    // 9Ch without its blink bit 80h is 1Ch. That value already has the intensity bit 08h, so
    // banner and text end up with the same attribute.
    EXPECT_EQ(blinking.Attribute(1, 1), 0x1C | 0x08) << "the banner in high intensity";
    EXPECT_EQ(blinking.Attribute(1, 3), 0x1C);
    // The last cell of the screen holds no text; its attribute shows that clearing used the
    // corrected colour everywhere up to the corner.
    EXPECT_EQ(blinking.Attribute(80, 25), 0x1C) << "the cleared screen too";
}

// One wrong command line and its message. The name becomes part of the test's name, so it must be
// unique and made of letters and digits. The tool is in capitals, as the usage line prints it.
struct ArgumentCase {
    const char* name;
    const char* tool;
    const char* arguments;
    const char* message;
};

// The files named here are never created: the arguments are rejected before a file or disk is
// needed.
const ArgumentCase ArgumentCases[] = {
    {"SecstoreWithoutArguments", "SECSTORE", "", "Not enough parameters specified."},
    {"SecstoreWithThree", "SECSTORE", "A: ONE.SAV TWO.SAV", "Too many parameters specified."},
    {"SecstoreWithTwoLetterDrive", "SECSTORE", "BOOT.SAV a1", "Wrong parameters specified"},
    {"SecbackWithoutArguments", "SECBACK", "", "Not enough parameters specified."},
    {"SecbackWithTwo", "SECBACK", "A: BOOT.SAV", "Too many parameters specified."},
    {"SecwatchWithDriveOnly", "SECWATCH", "A:", "Not enough parameters specified."},
    {"SecwatchWithDigitDrive", "SECWATCH", "X.SAV 12", "Wrong parameters specified"},
};

// Makes GoogleTest show the case's name in its output instead of the raw bytes of the struct.
void PrintTo(const ArgumentCase& entry, std::ostream* out) { *out << entry.name; }

class DosArguments : public DosRun, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(DosArguments, ShowsTheMessageAndTheUsageLine) {
    const ArgumentCase& entry = GetParam();
    // SECWATCH would refuse any command line before installation, so SECINST runs first; the other
    // tools do not need it.
    const auto results =
        session.Run({Step("SECINST.COM"), Step(std::string(entry.tool) + ".COM " + entry.arguments)});
    const DosResult& result = results[1];
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(result.screen.TrimmedRow(3), entry.message);
    // rfind with position 0 matches only at the start of the row, so this is a prefix test.
    EXPECT_EQ(result.screen.TrimmedRow(4).rfind(std::string("Call: ") + entry.tool, 0), 0u);
    std::vector<std::string> arguments;
    // Splits at blanks as a command line would; an empty text gives no arguments at all.
    std::istringstream words(entry.arguments);
    for (std::string word; words >> word;) arguments.push_back(word);
    std::string tool = entry.tool;
    // The host programs have lower-case names.
    for (char& character : tool) character = static_cast<char>(std::tolower(character));
    ExpectSameScreen(result.screen, RunOnHost(tool, arguments));
}

INSTANTIATE_TEST_SUITE_P(Tools, DosArguments, ::testing::ValuesIn(ArgumentCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DosRun, CtrlBreakAtAQuestionEndsTheRun) {
    // An existing file makes SECSTORE ask before overwriting, and with no key typed ahead it is
    // still waiting when the break arrives. The 5Ah filling shows later that nothing was written.
    WriteBytes(session / "OLD.SAV", Bytes(512, 0x5A));
    WriteBytes(session / "BOOT.SAV", WithByte(FloppyBootSector(), 3, 'B'));
    const Bytes original = FloppyBootSector();
    // Each step loads its own BRKTIMER.COM, as one copy fires only once.
    const auto results = session.Run({Step("CAPTURE.COM BEFORE.BIN"), BreakStep("SECSTORE.COM A: OLD.SAV", 9),
                                      BreakStep("SECBACK.COM BOOT.SAV", 9)});
    const DosScreen before = ReadCapture(session / "BEFORE.BIN");
    EXPECT_EQ(ReadBytes(session / "OLD.SAV"), Bytes(512, 0x5A));
    EXPECT_EQ(FloppyBootSector(), original);
    for (const int step : {1, 2}) {
        const DosScreen& screen = results[step].screen;
        EXPECT_EQ(results[step].exitCode, 255) << screen.Text();
        EXPECT_EQ(screen.int1B, before.int1B) << "the break hook is removed";
    }
    EXPECT_EQ(results[1].screen.TrimmedRow(3), "File OLD.SAV already exists. Overwrite it? (Y/N) ^C");
    EXPECT_EQ(results[2].screen.TrimmedRow(5),
              "Do you wish to save this file on the bootsector of drive A?  ^C");
    // The host has no timer resident; the break is simply a key in its queue.
    ExpectSameScreen(results[1].screen, RunOnHost("secstore", {"A:", "OLD.SAV"}, {"Break"}));
    ExpectSameScreen(results[2].screen, RunOnHost("secback", {"BOOT.SAV"}, {"Break"}));
}

TEST_F(DosRun, CtrlBreakDuringTheReportPutsTheDiskVectorBack) {
    // The difference brings up the report, which waits for a key that never comes, so the break
    // strikes while it is on the screen.
    WriteBytes(session / "HD.SAV", WithByte(HardDiskRecords(), 0, 0xEB));
    const auto results = session.Run(
        {Step("CAPTURE.COM BEFORE.BIN"), Step("SECINST.COM"), BreakStep("SECWATCH.COM C: HD.SAV", 9)});
    const DosScreen& screen = results[2].screen;
    EXPECT_EQ(results[2].exitCode, 255);
    // The cursor has moved to a new line after the break, so the last output is one row above it.
    EXPECT_EQ(screen.TrimmedRow(screen.cursorRow - 1), "^C") << screen.Text();
    EXPECT_EQ(screen.cursorColumn, 1);
    // Compared with the capture from before SECWATCH ran: a break must not leave int 13h pointing
    // elsewhere.
    EXPECT_EQ(screen.int13, ReadCapture(session / "BEFORE.BIN").int13);
}

// A file DOS cannot create ends the run with the failure's number and the
// place: the segment the program ran in and an offset inside its code.
TEST_F(DosRun, UnexpectedFailureNamesTheProgramsSegment) {
    // The folder NODIR does not exist, so creating the file fails with DOS error 3, path not
    // found. That number is both the exit code and the 003 in the report.
    const auto results = session.Run(
        {Step("SECSTORE.COM A: NODIR\\X.SAV"), Step("SECSTORE.COM A: NODIR\\X.SAV > REPORT.TXT")});
    const DosScreen& screen = results[0].screen;
    EXPECT_EQ(results[0].exitCode, 3) << screen.Text();
    const std::string report = screen.TrimmedRow(screen.cursorRow - 1);
    char segment[5] = {};
    unsigned offset = 0;
    // Both numbers must be read, or the checks below would work on empty values. The segment is
    // kept as text and accepts capital hex digits only.
    ASSERT_EQ(std::sscanf(report.c_str(), "Runtime error 003 at %4[0-9A-F]:%4X.", segment, &offset), 2)
        << screen.Text();
    char expected[5];
    std::snprintf(expected, sizeof expected, "%04X", screen.captureSegment);
    EXPECT_STREQ(segment, expected);
    const Bytes program = ReadBytes(session / "SECSTORE.COM");
    // A .COM program is loaded at offset 100h, and 6 bytes of call come before the reported
    // address. The bound also keeps the subtraction below from wrapping.
    ASSERT_GE(offset, 0x100u + 6);
    ASSERT_LT(offset, 0x100u + program.size());
    // Turns the address into a position in the file: offset 0206h belongs to a call at byte 100h.
    // The call is 66h, E8h and four bytes of displacement.
    const size_t call = offset - 0x100 - 6;
    EXPECT_EQ(program[call], 0x66) << "a 32-bit near call ends right before the offset";
    EXPECT_EQ(program[call + 1], 0xE8);

    // Redirected, the report alone goes to the file; the dialogue stays on the screen.
    const DosScreen& redirected = results[1].screen;
    EXPECT_EQ(results[1].exitCode, 3);
    const Bytes written = ReadBytes(session / "REPORT.TXT");
    // The report is expected to match the first run's to the letter, address included, because DOS
    // loads the program at the same segment both times.
    EXPECT_EQ(std::string(written.begin(), written.end()), report + "\r\n");
    EXPECT_EQ(redirected.TrimmedRow(2), screen.TrimmedRow(2));
    EXPECT_EQ(redirected.Text().find("Runtime error"), std::string::npos) << redirected.Text();
}

// DOSBox never raises int 24h or 23h itself; FAULT.COM does it the way DOS
// does, inside the tool's own file calls.
TEST_F(DosRun, CriticalErrorMakesTheCreateFail) {
    session.AddProgram("FAULT.COM");
    // FAULT.COM strikes at the first call of function 3Ch, create file, with critical error 2. Its
    // load must stay uncaptured: CAPTURE.COM creates a file as well and would use up the count.
    const auto results = session.Run({Resident("FAULT.COM 3C 1 C2"), Step("SECSTORE.COM A: NEW.SAV")});
    const DosScreen& screen = results[1].screen;
    // The exit code reflects the critical error, 2 giving 152, and not the 83 that FAULT.COM
    // returns from the failed call.
    EXPECT_EQ(results[1].exitCode, 152) << screen.Text();
    EXPECT_EQ(screen.TrimmedRow(screen.cursorRow - 1).rfind("Runtime error 152 at ", 0), 0u) << screen.Text();
}

// Faults in SECWATCH's read of the image's second block, while int 13h
// points at the ROM routine: each way out puts the vector back.
struct SecondBlockFault {
    const char* name;
    const char* action;  // FAULT.COM's
    int exitCode;
    const char* lastRow;
};

// The break ends the run quietly, so the partition table's line remains the last output; the
// critical error adds a line of its own.
const SecondBlockFault SecondBlockFaults[] = {
    {"SystemBreak", "B", 255, "Partition-table ...OK."},
    {"CriticalError", "C2", 152, "Runtime error 152 at "},
};

void PrintTo(const SecondBlockFault& fault, std::ostream* out) { *out << fault.name; }

class DosSecondBlock : public DosRun, public ::testing::WithParamInterface<SecondBlockFault> {};

TEST_P(DosSecondBlock, PutsTheDiskVectorBack) {
    const SecondBlockFault& fault = GetParam();
    // The image matches the disk, so the first block passes and SECWATCH goes on to read the
    // second.
    WriteBytes(session / "HD.SAV", HardDiskRecords());
    session.AddProgram("FAULT.COM");
    // Function 3Fh reads a file, and its second call after loading is the one to fail. FAULT.COM
    // is loaded after SECINST so that reads made by the installer are not counted.
    const auto results = session.Run({Step("CAPTURE.COM BEFORE.BIN"), Step("SECINST.COM"),
                                      Resident(std::string("FAULT.COM 3F 2 ") + fault.action),
                                      Step("SECWATCH.COM C: HD.SAV")});
    const DosScreen& screen = results[3].screen;
    EXPECT_EQ(results[3].exitCode, fault.exitCode) << screen.Text();
    // Shows that the first block had been read and compared before the fault struck.
    EXPECT_EQ(screen.TrimmedRow(3), "Partition-table ...OK.");
    EXPECT_EQ(screen.TrimmedRow(screen.cursorRow - 1).rfind(fault.lastRow, 0), 0u) << screen.Text();
    EXPECT_EQ(screen.int13, ReadCapture(session / "BEFORE.BIN").int13);
    EXPECT_EQ(screen.int1B, ReadCapture(session / "BEFORE.BIN").int1B);
}

INSTANTIATE_TEST_SUITE_P(Faults, DosSecondBlock, ::testing::ValuesIn(SecondBlockFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DosRun, ImagesCrossBetweenTheHostAndTheDosBuild) {
    // The host saves first, into its own folder, so the image has to be copied into the session
    // before DOSBox starts.
    const ToolRun hostSave = RunOnHost("secstore", {"C:", "HOSTHD.SAV"});
    ASSERT_EQ(hostSave.exitCode, 0) << hostSave.standardError;
    std::filesystem::copy_file(temp / "host" / "HOSTHD.SAV", session / "HOSTHD.SAV");
    const auto results = session.Run(
        {Step("SECINST.COM"), Step("SECWATCH.COM C: HOSTHD.SAV"), Step("SECSTORE.COM A: DOSFD.SAV")});
    EXPECT_EQ(results[1].exitCode, 0) << results[1].screen.Text();
    EXPECT_EQ(results[1].screen.TrimmedRow(4), "Bootsector ...OK.");
    ASSERT_EQ(results[2].exitCode, 0) << results[2].screen.Text();
    // RunOnHost picks up DOSFD.SAV by its extension, so the image written in DOSBox needs no
    // copying here.
    const ToolRun hostWatch = RunOnHost("secwatch", {"A:", "DOSFD.SAV"});
    EXPECT_EQ(hostWatch.exitCode, 0) << hostWatch.standardError;
    EXPECT_EQ(hostWatch.TrimmedRow(3), "Bootsector ...OK.");
}

// DOSBox 0.74 has no int 13h extensions (41h comes back with the carry
// set). An 8 GB disk whose active entry carries the mark of a start past
// cylinder 1023 fails the read in both tools; no sector is saved in the
// boot sector's place, neither the one at the mark nor any other.
constexpr uint64_t MarkedBootLba = 16000000;
// Cylinder 1023, head 254, sector 63 works out to sector 16450559, the very last of the disk's
// 16450560. The real start, 16000000, lies before it.
constexpr uint64_t MarkSectorLba = (1023ull * 255 + 254) * 63 + 62;  // the last of 1024 cylinders

void MakeMarkedDisk(const std::filesystem::path& image) {
    // truncate only sets the length, so the 8 GB file takes up little real space on file systems
    // that support sparse files.
    Shell("truncate -s " + std::to_string(1024ull * 255 * 63 * 512) + " '" + image.string() + "'");
    Bytes mbr(512, 0);
    for (size_t index = 0; index < 446; ++index) mbr[index] = static_cast<uint8_t>(index * 7 + 1);
    // FE FF FF stands for head 254, sector 63, cylinder 1023, the mark for a start that these
    // fields cannot express. The true start follows as a little-endian sector number, 00 24 F4 00,
    // then a length of 4096 sectors.
    const uint8_t entry[16] = {0x80,
                               0xFE,
                               0xFF,
                               0xFF,
                               0x0C,
                               0xFE,
                               0xFF,
                               0xFF,
                               static_cast<uint8_t>(MarkedBootLba),
                               static_cast<uint8_t>(MarkedBootLba >> 8),
                               static_cast<uint8_t>(MarkedBootLba >> 16),
                               static_cast<uint8_t>(MarkedBootLba >> 24),
                               0x00,
                               0x10,
                               0x00,
                               0x00};
    // The entry goes into the second slot of the table; the first stays empty, so the active
    // partition has to be searched for.
    std::copy(std::begin(entry), std::end(entry), mbr.begin() + 446 + 16);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    WriteImageSector(image, 0, mbr);
    // The real boot sector and the one at the mark get different fillings, so the two cannot be
    // confused.
    WriteImageSector(image, MarkedBootLba, Bytes(512, 0x42));
    WriteImageSector(image, MarkSectorLba, Bytes(512, 0x6D));
}

TEST(DosWithoutExtensions, TheMarkFailsTheReadAndNothingIsSaved) {
    TempDir temp;
    DosSession session{temp.Path() / "c"};
    const auto disk = session / "BIG.DSK";
    MakeMarkedDisk(disk);
    // The geometry must be the one MakeMarkedDisk used, or the mark would point to a different
    // sector.
    session.MountHardDisk("BIG.DSK", 1024, 255);
    for (const char* program : {"SECSTORE.COM", "SECWATCH.COM", "SECINST.COM"}) session.AddProgram(program);
    // Holds exactly what is on the disk, so SECWATCH can fail only because it cannot read the boot
    // sector, not because of a difference.
    WriteBytes(session / "WATCH.SAV",
               Concatenated(ReadImageSector(disk, 0), ReadImageSector(disk, MarkedBootLba)));
    const auto results = session.Run(
        {Step("SECSTORE.COM C: BIG.SAV"), Step("SECINST.COM"), Step("SECWATCH.COM C: WATCH.SAV")});
    EXPECT_EQ(results[0].exitCode, 255) << results[0].screen.Text();
    EXPECT_EQ(results[0].screen.TrimmedRow(4), "Disk read error");
    // The read fails before the file is created, so not even an empty one is left.
    EXPECT_FALSE(std::filesystem::exists(session / "BIG.SAV"));
    EXPECT_EQ(results[1].exitCode, 0) << results[1].screen.Text();
    EXPECT_EQ(results[2].exitCode, 255) << results[2].screen.Text();
    // The partition table lies in sector 0, within reach of the old disk calls, so only the second
    // half of the check fails.
    EXPECT_EQ(results[2].screen.TrimmedRow(3), "Partition-table ...OK.");
    EXPECT_EQ(results[2].screen.TrimmedRow(5), "Disk read error");

    // The host build on a BIOS without the extensions shows the same screen.
    const auto host = temp.Path() / "host";
    std::filesystem::create_directories(host);
    // The big image is named by its path and not copied, unlike the small disks of DosRun.
    const std::string machine =
        "disk_extensions = false\n[drives.C]\nimage = " + TomlPath(disk) + "\nheads = 255\nsectors = 63\n";
    ExpectSameScreen(results[0].screen,
                     RunTool("secstore", {"C:", "BIG.SAV"}, RunOptions{host, machine, 10.0, {}}));
    EXPECT_FALSE(std::filesystem::exists(host / "BIG.SAV"));
}

}  // namespace
}  // namespace bootward::test
