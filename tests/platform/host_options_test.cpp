// SPDX-License-Identifier: MIT
// The host options: taken off the arguments before the DOS command tail is
// formed, so the program never sees them; refused with one line and status
// 64; --help and --version answered for every program.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/run/host_options.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_tool.h"

namespace bootward::test {
namespace {

using vpc::HostOptions;
using vpc::ParseHostOptions;

// The program name is put in front as a real argv has it, so index 1 is the first argument a user
// types. The array has no closing null pointer, so the parser has to go by the count, and the
// array is gone when this returns, so the result may not point into it.
vpc::Refusable<HostOptions> Parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "secwatch");
    return ParseHostOptions(static_cast<int>(arguments.size()), arguments.data());
}

struct OptionCase {
    const char* name;
    std::vector<const char*> arguments;
    int firstDosArgument;      // where the DOS command line begins; -1: refused
    const char* refusalNames;  // a part of the refusal line, when refused
};

const OptionCase OptionCases[] = {
    {"NoArguments", {}, 1, ""},
    {"DosArgumentsOnly", {"A:", "SAVE.IMG"}, 1, ""},
    {"DriveThenDos", {"--drive", "A=f.img", "A:", "X"}, 3, ""},
    {"DriveWithEquals", {"--drive=c=disk.img", "C:", "X"}, 2, ""},
    {"EveryOption",
     {"--machine", "m.toml", "--screen=s.json", "--keys", "y,Enter", "--drive", "D=d.img", "2:", "X"},
     8,
     ""},
    {"DoubleDashEndsOptions", {"--", "--help"}, 2, ""},
    {"DoubleDashAfterOptions", {"--keys", "y", "--", "A:"}, 4, ""},
    {"OptionAfterDosArgumentIsDos", {"A:", "--help"}, 1, ""},
    {"LoneDashIsDos", {"-", "A:"}, 1, ""},
    {"HelpShort", {"-h"}, 2, ""},
    {"EmptyKeysIsAnEmptyScript", {"--keys", "", "A:"}, 3, ""},
    {"Unknown", {"--bogus", "A:"}, -1, "unknown option '--bogus'"},
    {"UnknownShort", {"-x"}, -1, "unknown option '-x'"},
    {"UnknownAfterGoodOne", {"--keys", "y", "--drives", "A=f"}, -1, "'--drives'"},
    {"ValueMissing", {"--machine"}, -1, "--machine needs a value"},
    {"EmptyFileName", {"--screen="}, -1, "--screen needs a file name"},
    {"HelpTakesNoValue", {"--help=yes"}, -1, "--help takes no value"},
    {"DriveLetterOutOfRange", {"--drive", "E=f.img"}, -1, "--drive 'E=f.img'"},
    {"DriveWithoutEquals", {"--drive", "A:f.img"}, -1, "--drive 'A:f.img'"},
    {"DriveWithoutPath", {"--drive", "A="}, -1, "--drive 'A='"},
    {"DriveTwice", {"--drive", "A=f.img", "--drive", "a=g.img"}, -1, "--drive A is given twice"},
    {"HardDisksByTheirDosNames", {"--drive", "1=c.img", "--drive=2=d.img", "D:", "X"}, 4, ""},
    {"DriveTwiceByItsDosName",
     {"--drive", "C=a.img", "--drive", "1=b.img"},
     -1,
     "--drive 1 names drive C, which is given twice"},
    {"DosNameOfNoHardDisk", {"--drive", "3=f.img"}, -1, "--drive '3=f.img'"},
    {"DosNameWithoutPath", {"--drive", "2="}, -1, "--drive '2='"},
    {"DriveFormatUnknown", {"--drive", "C:qcow3=d.img"}, -1, "unknown format 'qcow3'"},
    {"NoKeyName", {"--keys", "y,Foo"}, -1, "'Foo' is no key name"},
    {"EmptyKeyBetweenCommas", {"--keys", "y,,n"}, -1, "'' is no key name"},
};

class Options : public testing::TestWithParam<OptionCase> {};

// A refusal has to name what was wrong, stay on one line and close with the pointer to --help.
TEST_P(Options, AreTakenBeforeTheDosCommandLine) {
    const OptionCase& option = GetParam();
    const vpc::Refusable<HostOptions> parsed = Parse(option.arguments);
    if (option.firstDosArgument < 0) {
        ASSERT_TRUE(parsed.Refused());
        EXPECT_NE(parsed.Why().find(option.refusalNames), std::string::npos) << parsed.Why();
        EXPECT_EQ(parsed.Why().find('\n'), std::string::npos);
        EXPECT_NE(parsed.Why().find("--help)"), std::string::npos) << parsed.Why();
        // A refused result is not asked for its value, so the index is compared only for accepted
        // arguments.
        return;
    }
    ASSERT_FALSE(parsed.Refused()) << parsed.Why();
    EXPECT_EQ(parsed.Value().firstDosArgument, option.firstDosArgument);
}

INSTANTIATE_TEST_SUITE_P(Host, Options, testing::ValuesIn(OptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Goes beyond where the options end: each value has to arrive in the right field and, for drives,
// in the right slot, 0 to 3 for A to D.
TEST(HostOptionValues, LandWhereTheMachineTakesThem) {
    const vpc::Refusable<HostOptions> options =
        Parse({"--machine", "m.toml", "--screen=s.json", "--keys", "y,Enter,Break", "--drive", "b=f.img",
               "--drive", "C=dir/d=1.img", "C:"});
    ASSERT_FALSE(options.Refused()) << options.Why();
    const HostOptions& parsed = options.Value();
    EXPECT_EQ(parsed.machine, "m.toml");
    EXPECT_EQ(parsed.screen, "s.json");
    EXPECT_EQ(parsed.keys, (std::vector<std::string>{"y", "Enter", "Break"}));
    // Each word is what the PC's keyboard BIOS delivers, the scan code in the high byte and the
    // character in the low one: y is 0x15 with 0x79, Enter 0x1C with 0x0D. Break is the zero word
    // that the BIOS puts in the buffer for Ctrl-Break.
    EXPECT_EQ(parsed.keyWords, (std::vector<uint16_t>{0x1579, 0x1C0D, 0x0000}));
    EXPECT_FALSE(parsed.drives[0]);
    // The lower-case b lands in the slot of drive B. Below, the path of C has an equals sign of
    // its own, so only the first one separates the drive from the path.
    EXPECT_EQ(parsed.drives[1], "f.img");
    EXPECT_EQ(parsed.drives[2], "dir/d=1.img");
    EXPECT_FALSE(parsed.drives[3]);

    // The DOS numbers pick the slot, not the order given: 1 is the first hard disk in slot 2, and
    // 2 is the second in slot 3.
    const vpc::Refusable<HostOptions> numbered =
        Parse({"--drive", "2=second.img", "--drive", "1=first.img", "D:"});
    ASSERT_FALSE(numbered.Refused()) << numbered.Why();
    EXPECT_EQ(numbered.Value().drives[2], "first.img");
    EXPECT_EQ(numbered.Value().drives[3], "second.img");

    // A format named, and auto: the probe's rule decides, as with none.
    const vpc::Refusable<HostOptions> formats =
        Parse({"--drive", "C:vdi=c.img", "--drive", "2:auto=d.img", "C:"});
    ASSERT_FALSE(formats.Refused()) << formats.Why();
    // The format stands between the drive and the equals sign, after a colon. It is kept both as a
    // parsed value and as the name the user typed, and with auto both stay empty.
    EXPECT_EQ(formats.Value().driveFormats[2], vpc::ImageFormat::Vdi);
    EXPECT_EQ(formats.Value().driveFormatNames[2], "vdi");
    EXPECT_EQ(formats.Value().drives[3], "d.img");
    EXPECT_FALSE(formats.Value().driveFormats[3]);
    EXPECT_EQ(formats.Value().driveFormatNames[3], "");
}

// The real programs, as a user calls them.
struct AnswerCase {
    const char* tool;
    const char* option;
    // Only the beginning is compared, so the rest of a help text can change without touching the
    // table.
    const char* startOfOutput;
};

const AnswerCase AnswerCases[] = {
    {"secwatch", "--version", "secwatch (bootward) 1.0\n"},
    {"secstore", "--version", "secstore (bootward) 1.0\n"},
    {"secback", "--version", "secback (bootward) 1.0\n"},
    {"secinst", "--version", "secinst (bootward) 1.0\n"},
    {"secwatch", "--help", "Usage: secwatch [OPTION]... [--] DRIVE FILE\n"},
    {"secstore", "-h", "Usage: secstore [OPTION]... [--] DRIVE FILE\n"},
    {"secback", "--help", "Usage: secback [OPTION]... [--] FILE\n"},
    {"secinst", "--help", "Usage: secinst [OPTION]... [--] [PROGRAM]\n"},
};

class Answers : public testing::TestWithParam<AnswerCase> {};

// A null dump and an empty stderr show that the program answered without running the virtual
// machine.
TEST_P(Answers, OnStandardOutputWithStatusZero) {
    const AnswerCase& answer = GetParam();
    TempDir folder;
    // A broken machine file does not matter: the answer comes before it.
    std::ofstream(folder / "machine.toml") << "bios = 1\n";
    const ToolRun run = RunProgram(ToolPath(answer.tool), {answer.option}, folder.Path(), 10.0);
    EXPECT_EQ(run.exitCode, 0);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(run.standardOutput.rfind(answer.startOfOutput, 0), 0u) << run.standardOutput;
    EXPECT_EQ(run.standardError, "");
    EXPECT_TRUE(run.dump.is_null());
    // The longer list applies to the help text alone. The spaces around 64 and 78 tie them to
    // their rows in the exit status list instead of any place where the digits occur.
    if (std::string(answer.option) != "--version") {
        for (const char* part : {"--drive L[:FORMAT]=PATH", "--machine FILE", "--screen FILE",
                                 "--keys K,K,...", "BOOTWARD_PC", "NO_COLOR", "Exit status:", "  64 ",
                                 "  78 ", "man ", "named 1 and 2", "a Linux", "case-sensitive"})
            EXPECT_NE(run.standardOutput.find(part), std::string::npos) << part;
    }
}

// Every tool's --help fits a terminal of 80 columns (a long path goes on a
// line of its own).
TEST(Help, FitsIn80Columns) {
    // Goes through the shared list of tools rather than the table above, so a tool added to that
    // list is measured too.
    for (const std::string_view tool : Tools) {
        TempDir folder;
        const ToolRun run = RunProgram(ToolPath(std::string(tool)), {"--help"}, folder.Path(), 10.0);
        EXPECT_EQ(run.exitCode, 0) << tool;
        std::istringstream lines(run.standardOutput);
        // The size counts bytes, which equals columns for plain ASCII without tabs; a letter of
        // several bytes counts as more than one.
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 80u) << tool << ": " << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Host, Answers, testing::ValuesIn(AnswerCases), [](const auto& info) {
    // GoogleTest allows only letters, digits and underscores in these names and wants them unique,
    // so the dashes go: secwatch with --version becomes secwatchversion.
    std::string name = std::string(info.param.tool) + info.param.option;
    std::erase(name, '-');
    return name;
});

// Every run of one test works in the same temporary folder, so relative names land there and a
// file saved by one program can be read by the next.
class HostRun : public testing::Test {
protected:
    ToolRun Run(const std::string& tool, const std::vector<std::string>& arguments) {
        return RunProgram(ToolPath(tool), arguments, folder_.Path(), 10.0);
    }
    TempDir folder_;
};

// 64 is the usage error of sysexits.h. The missing dump and the missing SAVE.IMG together show
// that the program itself never started.
TEST_F(HostRun, UnknownOptionIsOneLineAndStatus64AndNothingRuns) {
    const ToolRun run = Run("secstore", {"--bogus", "A:", "SAVE.IMG"});
    EXPECT_EQ(run.exitCode, 64);
    EXPECT_EQ(run.standardError, "secstore: unknown option '--bogus' (see secstore --help)\n");
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_TRUE(run.dump.is_null());
    EXPECT_FALSE(std::filesystem::exists(folder_ / "SAVE.IMG"));
}

// The options and the double dash are gone from the command line the program shows, while --help
// after the dashes arrives as plain text and is not answered by the host side.
TEST_F(HostRun, ArgumentsAfterTheOptionsReachTheProgramWhole) {
    const ToolRun run = Run("vpc_probe", {"--keys", "y", "--", "5", "--help", "-x"});
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(run.TrimmedRow(1), "5 --help -x");
}

// The dump goes to the file named and not to the place where the test harness picks it up, so
// run.dump stays null although the program ran.
TEST_F(HostRun, ScreenOptionNamesTheDump) {
    const ToolRun run = Run("vpc_probe", {"--screen", (folder_ / "other.json").string(), "3"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_TRUE(run.dump.is_null());
    EXPECT_TRUE(std::filesystem::exists(folder_ / "other.json"));
}

// 78 is the configuration error of sysexits.h: the command line is well formed, but a file it
// names is absent. It must not be mixed up with 64.
TEST_F(HostRun, MissingMachineFileOrDiskIsStatus78) {
    const ToolRun machine = Run("secstore", {"--machine", "absent.toml", "A:", "X"});
    EXPECT_EQ(machine.exitCode, 78);
    EXPECT_NE(machine.standardError.find("absent.toml"), std::string::npos);
    const ToolRun disk = Run("secstore", {"--drive", "A=absent.img", "A:", "X"});
    EXPECT_EQ(disk.exitCode, 78);
    EXPECT_EQ(disk.standardError, "secstore: --drive A=absent.img: no such file\n");
}

// Without a machine file, a save, a check and a put-back of a diskette, the
// disk named by --drive alone; the installed copy of the compare tool too.
TEST_F(HostRun, DriveOptionAloneSavesChecksAndPutsBack) {
    MakeFloppy(folder_ / "floppy.img", 1440);
    // Read straight from the image before any program runs, this sector is the reference for both
    // the save and the put-back.
    const Bytes boot = ReadImageSector(folder_ / "floppy.img", 0);
    const ToolRun saved = Run("secstore", {"--drive", "A=floppy.img", "A:", "FLOPPY.SAV"});
    ASSERT_EQ(saved.exitCode, 0) << saved.standardError;
    EXPECT_EQ(ReadBytes(folder_ / "FLOPPY.SAV"), boot);

    std::filesystem::copy_file(ToolPath("secwatch"), folder_ / "secwatch");
    // The copy has to be installed before it can check anything; one that is not installed ends
    // with 255. Working on a copy also leaves the built tool as it is for the other tests.
    ASSERT_EQ(Run("secinst", {(folder_ / "secwatch").string()}).exitCode, 0);
    const ToolRun checked = RunProgram(folder_ / "secwatch", {"--drive", "A=floppy.img", "A:", "FLOPPY.SAV"},
                                       folder_.Path(), 10.0);
    EXPECT_EQ(checked.exitCode, 0) << checked.standardError;
    EXPECT_NE(checked.ScreenText().find("OK."), std::string::npos) << checked.ScreenText();

    Bytes damaged = boot;
    // Flipping all eight bits changes the byte whatever it was. Without the damage the last
    // comparison would hold even if secback wrote nothing.
    damaged[100] ^= 0xFF;
    WriteImageSector(folder_ / "floppy.img", 0, damaged);
    const ToolRun back = Run("secback", {"--drive", "A=floppy.img", "--keys", "y", "FLOPPY.SAV"});
    EXPECT_EQ(back.exitCode, 0) << back.ScreenText();
    EXPECT_EQ(ReadImageSector(folder_ / "floppy.img", 0), boot);
}

// The first hard disk by its DOS name: --drive 1= is drive C, which the DOS
// command line's D: names.
TEST_F(HostRun, FirstHardDiskByItsDosName) {
    // The partition must be marked bootable, as secstore ends with 255 on a disk without an active
    // one.
    MakeHardDisk(folder_ / "hd.img", 4, "type=6, bootable");
    const ToolRun run = Run("secstore", {"--drive", "1=hd.img", "D:", "D.SAV"});
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    // A hard disk's save is two sectors of 512 bytes, where a diskette's is one.
    EXPECT_EQ(ReadBytes(folder_ / "D.SAV").size(), 1024u);
    // C and 1 are the same drive, so giving both is a usage error even though the path is the
    // same.
    EXPECT_EQ(Run("secstore", {"--drive", "C=hd.img", "--drive", "1=hd.img", "D:", "D.SAV"}).exitCode, 64);
}

// The machine file is valid and gives drive A another, smaller diskette. The saved sector must
// come from the image on the command line, which shows that the option wins over the file.
TEST_F(HostRun, DriveOptionReplacesTheMachineFilesDisk) {
    MakeFloppy(folder_ / "floppy.img", 1440);
    MakeFloppy(folder_ / "other.img", 360);
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the program is started.
    std::ofstream(folder_ / "machine.toml") << "[drives.A]\nimage = \"other.img\"\ncylinders = 40\n";
    const ToolRun run = Run("secstore", {"--drive", "A=floppy.img", "A:", "FLOPPY.SAV"});
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_EQ(ReadBytes(folder_ / "FLOPPY.SAV"), ReadImageSector(folder_ / "floppy.img", 0));
}

struct HintCase {
    const char* name;
    const char* machine;  // empty: no machine file
    std::vector<std::string> arguments;
    const char* hint;  // empty: no hint
};

// The last two cases turn on two ways of naming drives. On the DOS command line D: is the first
// hard disk, like C: and 1:, while --drive D= is the second. So a disk given as D leaves D:
// without one, and the hint must offer C or 1; in the same way 2: looks for drive D when the disk
// was given as C.
const HintCase HintCases[] = {
    {"BuiltInDiskette",
     "",
     {"A:", "X.IMG"},
     "secstore: drive A: has no disk (no machine file gives one); give one with --drive A=floppy.img\n"},
    {"BuiltInHardDisk",
     "",
     {"C:", "X.IMG"},
     "secstore: drive C: has no disk (no machine file gives one); give one with --drive C=harddisk.img\n"},
    {"BuiltInWithAnotherDrive",
     "",
     {"--drive", "A=floppy.img", "2:", "X.IMG"},
     "secstore: drive D: has no disk (no machine file gives one); give one with --drive D=harddisk.img\n"},
    {"MachineFileWithAnEmptyDrive", "[drives.A]\n", {"A:", "X.IMG"}, ""},
    {"BuiltInDiskThere", "", {"--drive", "A=floppy.img", "A:", "X.IMG"}, ""},
    {"FirstHardDiskGivenAsD",
     "",
     {"--drive", "D=floppy.img", "D:", "X.IMG"},
     "secstore: drive C: has no disk; D: on the DOS command line is the first hard disk (as are C:, 1: and "
     "every "
     "letter after B:): give it with --drive C=floppy.img or --drive 1=floppy.img (--drive D= is the second "
     "hard "
     "disk, 2:)\n"},
    {"SecondHardDiskGivenAsC",
     "",
     {"--drive", "C=floppy.img", "X.IMG", "2:"},
     "secstore: drive D: has no disk; 2: on the DOS command line is the second hard disk: give it with "
     "--drive "
     "D=floppy.img or --drive 2=floppy.img (--drive C= is the first hard disk, C: or 1:)\n"},
};

class NoDiskHint : public testing::TestWithParam<HintCase> {};

TEST_P(NoDiskHint, SaysWhatIsMissingOnlyOnTheBuiltInMachine) {
    const HintCase& hint = GetParam();
    TempDir folder;
    MakeFloppy(folder / "floppy.img", 1440);
    // The file is written only when the case has text for it. Its mere presence counts: even a
    // table for drive A without an image turns the hint off.
    if (*hint.machine != '\0') std::ofstream(folder / "machine.toml") << hint.machine;
    const ToolRun run = RunProgram(ToolPath("secstore"), hint.arguments, folder.Path(), 10.0);
    const std::string& error = run.standardError;
    const size_t at = error.find("has no disk");
    if (*hint.hint == '\0') {
        EXPECT_EQ(at, std::string::npos) << error;
        return;
    }
    EXPECT_EQ(run.exitCode, 255);
    // Finds the start of the line that holds the message: just after the line break before it, or
    // 0 when it is the first line. Were the message missing, the search would run from the end of
    // the text and the comparison would fail instead of reading out of range.
    const size_t start = error.rfind('\n', at) == std::string::npos ? 0 : error.rfind('\n', at) + 1;
    // The comparison runs to the end of stderr, so the hint must also be the last thing printed.
    EXPECT_EQ(error.substr(start), hint.hint);
}

INSTANTIATE_TEST_SUITE_P(Host, NoDiskHint, testing::ValuesIn(HintCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bootward::test
