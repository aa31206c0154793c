// SPDX-License-Identifier: MIT
// The lines on stderr that put a DOS message in Linux terms, each after the
// screen's rows: a host option among the DOS arguments, the file and reason
// behind a runtime error, a write refused by the file's permissions or a
// read-only medium, the packaged compare tool that is never installed, and a
// hard disk without an active partition (whose suggested command is run).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/run_tool.h"

namespace bootward::test {
namespace {

// The last line of a text, without its line break.
std::string LastLine(const std::string& text) {
    if (text.empty() || text.back() != '\n') return "(no line: " + text + ")";
    const size_t start = text.rfind('\n', text.size() - 2);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       text.size() - 1 - (start == std::string::npos ? 0 : start + 1));
}

std::string ReadText(const std::filesystem::path& file) {
    const Bytes bytes = ReadBytes(file);
    return {bytes.begin(), bytes.end()};
}

class EndLines : public testing::Test {
protected:
    void SetUp() override {
        MakeFloppy(folder_ / "floppy.img", 1440);
        WriteBytes(folder_ / "FLOPPY.IMG", ReadImageSector(folder_ / "floppy.img", 0));
    }

    ToolRun Run(const std::string& tool, const std::vector<std::string>& arguments) {
        return RunProgram(ToolPath(tool), arguments, folder_.Path(), 10.0);
    }

    TempDir folder_;
};

struct MisplacedCase {
    const char* name;
    const char* tool;
    std::vector<std::string> arguments;
    std::string line;
};

void PrintTo(const MisplacedCase& value, std::ostream* out) { *out << value.name; }

const MisplacedCase MisplacedCases[] = {
    {"DriveAfterTheDriveAndFile",
     "secstore",
     {"A:", "SAVE.IMG", "--drive", "A=floppy.img"},
     "secstore: --drive came after the DOS arguments, so the program took it for one of them: put the "
     "options "
     "before the drive and file (secstore [OPTION]... DRIVE FILE)"},
    {"KeysWithItsValueAfterTheFile",
     "secback",
     {"FLOPPY.IMG", "--keys=y"},
     "secback: --keys=y came after the DOS arguments, so the program took it for one of them: put the "
     "options "
     "before the file (secback [OPTION]... FILE)"},
    {"MachineAfterTheProgramFile",
     "secinst",
     {"secwatch", "--machine", "pc.toml"},
     "secinst: --machine came after the DOS arguments, so the program took it for one of them: put the "
     "options "
     "before the program file (secinst [OPTION]... [PROGRAM])"},
};

class MisplacedOption : public EndLines, public testing::WithParamInterface<MisplacedCase> {};

TEST_P(MisplacedOption, SaysToPutTheOptionsFirst) {
    const ToolRun run = Run(GetParam().tool, GetParam().arguments);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(LastLine(run.standardError), GetParam().line) << run.standardError;
}

INSTANTIATE_TEST_SUITE_P(EndLines, MisplacedOption, testing::ValuesIn(MisplacedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// After "--" the arguments are the program's, whatever they look like.
TEST_F(EndLines, OptionsEndedByTwoDashesAreTheProgramsOwn) {
    const ToolRun run = Run("secstore", {"--drive", "A=floppy.img", "--", "A:", "SAVE.IMG", "--keys"});
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.standardError.find("came after the DOS arguments"), std::string::npos) << run.standardError;
}

// A runtime error: its report on stdout, and after the rows on stderr the
// file call that failed, the file and the system's reason.
TEST_F(EndLines, RuntimeErrorNamesTheFileAndTheReason) {
    const ToolRun missing = Run("secstore", {"--drive", "A=floppy.img", "A:", "no/such/BOOT.IMG"});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_EQ(missing.standardOutput.rfind("Runtime error 003 at ", 0), 0u) << missing.standardOutput;
    EXPECT_EQ(
        missing.standardError,
        missing.ScreenText() +
            "\nsecstore: Runtime error 003: creating no/such/BOOT.IMG failed: No such file or directory\n");

    WriteBytes(folder_ / "RO.IMG", {});
    chmod((folder_ / "RO.IMG").c_str(), 0444);
    const ToolRun readOnly = Run("secstore", {"--drive", "A=floppy.img", "A:", "RO.IMG"});
    EXPECT_EQ(readOnly.exitCode, 5);
    EXPECT_EQ(LastLine(readOnly.standardError),
              "secstore: Runtime error 005: creating RO.IMG failed: its permission bits allow no writing (a "
              "read-only file)");
}

// A diskette image whose permissions allow no writing: SECBACK's write is
// refused as on a write-protected diskette, and a line names the file.
TEST_F(EndLines, RefusedDiskWriteNamesTheFile) {
    chmod((folder_ / "floppy.img").c_str(), 0444);
    const ToolRun run = Run("secback", {"--drive", "A=floppy.img", "--keys", "y", "FLOPPY.IMG"});
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_NE(run.standardError.find("Disk read error: disk in drive?"), std::string::npos)
        << run.standardError;
    EXPECT_NE(
        run.standardError.find("bootward: drive A: 'floppy.img' cannot be written (its permission bits allow "
                               "no writing): the write was refused as on a write-protected diskette and the "
                               "disk is as it was; make the file writable, or copy it where it can be "
                               "written and name the copy\n"),
        std::string::npos)
        << run.standardError;
}

// A file system mounted read-only (a bind mount made read-only in a mount
// namespace of its own): a create is the write-protect error, and the line
// names the file and the reason.
TEST_F(EndLines, ReadOnlyMediumNamesTheFile) {
    if (getuid() != 0 || !Shell("unshare -m true 2>/dev/null"))
        GTEST_SKIP() << "a read-only mount needs root and a mount namespace";
    std::filesystem::create_directory(folder_ / "stick");
    const std::string stick = (folder_ / "stick").string();
    Shell("cd '" + folder_.Path().string() + "' && unshare -m sh -c \"mount --bind '" + stick + "' '" +
          stick + "' && mount -o remount,ro,bind '" + stick + "' && '" + ToolPath("secstore").string() +
          "' --drive A=floppy.img A: stick/A.IMG >out 2>err; echo \\$? >status\"");
    EXPECT_EQ(ReadText(folder_ / "status"), "150\n");
    EXPECT_EQ(LastLine(ReadText(folder_ / "err")),
              "secstore: Runtime error 150: creating stick/A.IMG failed: Read-only file system");
}

// The packaged compare tool, never installed: the line says how to install
// a copy, and the commands it gives install one that checks.
TEST_F(EndLines, PackagedCompareToolSaysHowToInstallACopy) {
    const auto tree = folder_ / "usr";
    std::filesystem::create_directories(tree / "bin");
    std::filesystem::create_directories(tree / "share/doc/bootward");
    WriteBytes(tree / "share/doc/bootward/MANUAL.md", {});
    std::filesystem::copy_file(ToolPath("secwatch"), tree / "bin/secwatch");
    std::filesystem::copy_file(ToolPath("secinst"), tree / "bin/secinst");
    const std::string packaged = (tree / "bin/secwatch").string();
    const ToolRun run = RunProgram(tree / "bin/secwatch", {"--drive", "A=floppy.img", "A:", "FLOPPY.IMG"},
                                   folder_.Path(), 10.0);
    EXPECT_EQ(run.exitCode, 255);
    const std::string line = LastLine(run.standardError);
    const std::string head = "secwatch: " + packaged +
                             " is the packaged secwatch, which is never installed (installed files are never "
                             "changed): install a copy once and check with the copy: ";
    ASSERT_EQ(line.rfind(head, 0), 0u) << line;
    const size_t then = line.find(", then ~/secwatch in place of secwatch");
    ASSERT_NE(then, std::string::npos) << line;
    EXPECT_EQ(line.size(), then + std::string(", then ~/secwatch in place of secwatch").size()) << line;
    const std::string commands = line.substr(head.size(), then - head.size());
    ASSERT_TRUE(Shell("cd '" + folder_.Path().string() + "' && export HOME='" + folder_.Path().string() +
                      "' PATH='" + (tree / "bin").string() + "':\"$PATH\" && " + commands + " >/dev/null"))
        << commands;
    const ToolRun copy = RunProgram(folder_ / "secwatch", {"--drive", "A=floppy.img", "A:", "FLOPPY.IMG"},
                                    folder_.Path(), 10.0);
    EXPECT_EQ(copy.exitCode, 0) << copy.standardError;
}

// Each program that reads through the recorded ROM routine (the compare
// tool, the boot path's check), run from a copy never installed.
TEST_F(EndLines, CopyNotInstalledSaysToInstallIt) {
    for (const std::string tool : {"secwatch", "secpath"}) {
        std::filesystem::copy_file(ToolPath(tool), folder_ / tool);
        const ToolRun run =
            RunProgram(folder_ / tool, {"--drive", "A=floppy.img", "C:", "NONE.SAV"}, folder_.Path(), 10.0);
        EXPECT_EQ(run.exitCode, 255) << tool;
        const std::string self = std::filesystem::canonical(folder_ / tool).string();
        EXPECT_EQ(LastLine(run.standardError),
                  tool + ": " + self +
                      " is not installed for this machine's BIOS: install it once, "
                      "with the machine file it checks with: secinst [--machine "
                      "FILE] " +
                      self);
    }
}

// A hard disk as sfdisk partitions it by default, no partition marked
// active: the line names sfdisk --activate with the disk and the
// partition, and after that command the save works.
TEST_F(EndLines, NoActivePartitionNamesSfdiskActivate) {
    MakeHardDisk(folder_ / "disk.img", 8, "start=2048, type=6\n");
    const ToolRun run = Run("secstore", {"--drive", "C=disk.img", "C:", "DISK.IMG"});
    EXPECT_EQ(run.exitCode, 255);
    const std::string line = LastLine(run.standardError);
    const std::string command = "sfdisk --activate disk.img 1";
    EXPECT_EQ(line,
              "secstore: harddisk 0 (drive C: disk.img) has no partition marked active (bootable): if the "
              "partition the computer starts from lost its mark, set it again with \"" +
                  command +
                  "\" and save the boot records anew; a disk that GRUB starts without an active entry is "
                  "guarded, with its whole boot path, by secpath (secpath --drive C=disk.img /S C: PATH.SAV "
                  "saves it; man secpath)");
    ASSERT_TRUE(Shell("cd '" + folder_.Path().string() + "' && " + command + " >/dev/null 2>&1"));
    EXPECT_EQ(Run("secstore", {"--drive", "C=disk.img", "C:", "DISK.IMG"}).exitCode, 0);
}

TEST_F(EndLines, GptDiskSaysItIsOne) {
    MakeHardDisk(folder_ / "gpt.img", 8, "label: gpt\nstart=2048, type=L\n");
    const ToolRun run = Run("secstore", {"--drive", "C=gpt.img", "C:", "GPT.IMG"});
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(
        LastLine(run.standardError),
        "secstore: harddisk 0 (drive C: gpt.img) is a GPT disk: its protective entry is not marked active; "
        "secpath guards a GPT disk's whole boot path (secpath --drive C=gpt.img /S C: PATH.SAV saves it; man "
        "secpath)");
    // The command it gives saves the disk's boot path.
    EXPECT_EQ(Run("secpath", {"--drive", "C=gpt.img", "/S", "C:", "PATH.SAV"}).exitCode, 0);
}

}  // namespace
}  // namespace bootward::test
