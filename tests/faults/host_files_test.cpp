// SPDX-License-Identifier: MIT
// Where a tool expects a file, the host may hand it something else: a pipe,
// a device that never ends, a folder, a file too large for DOS to size. Each
// ends at once, as its tool ends on a file it cannot use, and no disk
// image changes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/run_tool.h"

namespace bootward::test {
namespace {

namespace fs = std::filesystem;

constexpr double Patience = 5.0;  // a guard against a hang, not a timing
constexpr uint64_t FourGiB = 0x100000000ull;

enum class Tool : uint8_t { Secwatch, Secstore, Secback };

// What stands at the name the tool is given.
enum class Thing : uint8_t { Pipe, EndlessDevice, Huge };

struct FileCase {
    const char* name;
    Tool tool;
    Thing thing;
    uint64_t hugeSize;  // for Thing::Huge
    std::vector<std::string> keys;
    int exitCode;
    const char* lastRow;  // the last row of text on the screen
};

void PrintTo(const FileCase& fileCase, std::ostream* out) { *out << fileCase.name; }

const FileCase FileCases[] = {
    {"WatchPipe", Tool::Secwatch, Thing::Pipe, 0, {}, 255, "The file X.IMG is not found"},
    {"WatchEndlessDevice", Tool::Secwatch, Thing::EndlessDevice, 0, {}, 255, "The file X.IMG is not found"},
    {"WatchFourGiBAnd1024", Tool::Secwatch, Thing::Huge, FourGiB + 1024, {}, 255, "Wrong filename given."},
    {"WatchFourGiBAnd512", Tool::Secwatch, Thing::Huge, FourGiB + 512, {}, 255, "Wrong filename given."},
    {"BackPipe", Tool::Secback, Thing::Pipe, 0, {"y"}, 255, "The file X.IMG is not found"},
    {"BackEndlessDevice", Tool::Secback, Thing::EndlessDevice, 0, {"y"}, 255, "The file X.IMG is not found"},
    {"BackFourGiBAnd100", Tool::Secback, Thing::Huge, FourGiB + 100, {"y"}, 255, "Wrong filename given."},
    {"BackFourGiBAnd512", Tool::Secback, Thing::Huge, FourGiB + 512, {"y"}, 255, "Wrong filename given."},
    // The save tool's existence test fails, so the file counts as absent;
    // its create is then refused as DOS refuses a directory's name.
    {"StorePipe",
     Tool::Secstore,
     Thing::Pipe,
     0,
     {"y"},
     5,
     "The bootsector of disk in drive A  --> file X.IMG"},
    {"StoreEndlessDevice",
     Tool::Secstore,
     Thing::EndlessDevice,
     0,
     {"y"},
     5,
     "The bootsector of disk in drive A  --> file X.IMG"},
    // A huge file exists like any other: it is replaced only after Y.
    {"StoreOverFourGiBKeptOnN",
     Tool::Secstore,
     Thing::Huge,
     FourGiB + 1,
     {"n"},
     255,
     "SECSTORE not executed"},
    {"StoreOverFourGiBReplacedOnY",
     Tool::Secstore,
     Thing::Huge,
     FourGiB + 1,
     {"y"},
     0,
     "File X.IMG already exists. Overwrite it? (Y/N) Y"},
};

std::string MachineText(const std::vector<std::string>& keys) {
    std::string text = "[drives.A]\nimage = \"floppy.img\"\n[keyboard]\nkeys = [";
    for (size_t index = 0; index < keys.size(); ++index)
        text += (index == 0 ? "\"" : ", \"") + keys[index] + "\"";
    return text + "]\n";
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The compare tool runs only where it was installed: a copy, installed here.
fs::path InstalledSecwatch(const fs::path& folder) {
    const fs::path program = folder / "secwatch";
    fs::copy_file(ToolPath("secwatch"), program);
    const ToolRun installed = RunProgram(ToolPath("secinst"), {program.string()}, folder, Patience);
    EXPECT_EQ(installed.exitCode, 0) << installed.standardError;
    return program;
}

class FileOfTheWrongKind : public testing::TestWithParam<FileCase> {};

TEST_P(FileOfTheWrongKind, EndsAtOnceAndLeavesDisksAlone) {
    const FileCase& fileCase = GetParam();
    TempDir folder;
    MakeFloppy(folder / "floppy.img", 360);
    const Bytes diskette = ReadBytes(folder / "floppy.img");
    WriteText(folder / "machine.toml", MachineText(fileCase.keys));
    const fs::path file = folder / "X.IMG";
    switch (fileCase.thing) {
        case Thing::Pipe: ASSERT_EQ(mkfifo(file.c_str(), 0644), 0); break;
        case Thing::EndlessDevice: fs::create_symlink("/dev/zero", file); break;
        case Thing::Huge:
            WriteText(file, "");
            fs::resize_file(file, fileCase.hugeSize);
            break;
    }
    fs::path program;
    std::vector<std::string> arguments{"A:", "X.IMG"};
    switch (fileCase.tool) {
        case Tool::Secwatch: program = InstalledSecwatch(folder.Path()); break;
        case Tool::Secstore: program = ToolPath("secstore"); break;
        case Tool::Secback: program = ToolPath("secback"), arguments = {"X.IMG"}; break;
    }

    const ToolRun run = RunProgram(program, arguments, folder.Path(), Patience);
    ASSERT_FALSE(run.timedOut) << "the run hung";
    EXPECT_EQ(run.exitCode, fileCase.exitCode) << run.ScreenText();
    const std::string screen = run.ScreenText();
    EXPECT_EQ(screen.substr(screen.rfind('\n') + 1), fileCase.lastRow) << screen;
    EXPECT_EQ(ReadBytes(folder / "floppy.img"), diskette);
    switch (fileCase.thing) {
        case Thing::Pipe: EXPECT_TRUE(fs::is_fifo(file)); break;
        case Thing::EndlessDevice: EXPECT_TRUE(fs::is_symlink(file)); break;
        case Thing::Huge:
            if (fileCase.exitCode == 0) {
                EXPECT_EQ(ReadBytes(file), ReadImageSector(folder / "floppy.img", 0));
            } else {
                EXPECT_EQ(fs::file_size(file), fileCase.hugeSize);
            }
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, FileOfTheWrongKind, testing::ValuesIn(FileCases),
                         [](const testing::TestParamInfo<FileCase>& info) { return info.param.name; });

// A screen dump that cannot be written: one line on stderr naming the file
// and the reason, and the run's own exit status and files stand.
struct DumpCase {
    const char* name;
    void (*prepare)(const fs::path& path);
    std::string (*where)(const fs::path& folder);
    const char* reason;
};

void PrepareNothing(const fs::path&) {}
void PreparePipe(const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }
void PrepareFolder(const fs::path& path) { fs::create_directory(path); }

const DumpCase DumpCases[] = {
    {"PipeWithoutReader", PreparePipe, [](const fs::path& folder) { return (folder / "dump").string(); },
     "No such device or address"},
    {"Folder", PrepareFolder, [](const fs::path& folder) { return (folder / "dump").string(); },
     "Is a directory"},
    {"FullDevice", PrepareNothing, [](const fs::path&) { return std::string("/dev/full"); },
     "No space left on device"},
    {"MissingFolder", PrepareNothing,
     [](const fs::path& folder) { return (folder / "none" / "dump").string(); }, "No such file or directory"},
};

void PrintTo(const DumpCase& dumpCase, std::ostream* out) { *out << dumpCase.name; }

class UnwritableDump : public testing::TestWithParam<DumpCase> {};

TEST_P(UnwritableDump, SaysSoAndKeepsTheExitStatus) {
    const DumpCase& dumpCase = GetParam();
    TempDir folder;
    MakeFloppy(folder / "floppy.img", 360);
    WriteText(folder / "machine.toml", MachineText({"n"}));
    WriteBytes(folder / "OLD.IMG", Bytes(512, 0xA5));
    const std::string dump = dumpCase.where(folder.Path());
    dumpCase.prepare(dump);
    const std::vector<std::string> environment = {"BOOTWARD_SCREEN=" + dump};

    const ToolRun saved =
        RunProgram(ToolPath("secstore"), {"A:", "NEW.IMG"}, folder.Path(), Patience, environment);
    ASSERT_FALSE(saved.timedOut) << "the run hung";
    EXPECT_EQ(saved.exitCode, 0);
    EXPECT_EQ(ReadBytes(folder / "NEW.IMG"), ReadImageSector(folder / "floppy.img", 0));
    const std::string line = "bootward: screen dump " + dump + ": " + dumpCase.reason + "\n";
    EXPECT_TRUE(saved.standardError.starts_with(line)) << saved.standardError;

    const ToolRun declined =
        RunProgram(ToolPath("secstore"), {"A:", "OLD.IMG"}, folder.Path(), Patience, environment);
    ASSERT_FALSE(declined.timedOut) << "the run hung";
    EXPECT_EQ(declined.exitCode, 255);
    EXPECT_EQ(ReadBytes(folder / "OLD.IMG"), Bytes(512, 0xA5));
    EXPECT_TRUE(declined.standardError.starts_with(line)) << declined.standardError;
}

INSTANTIATE_TEST_SUITE_P(Dumps, UnwritableDump, testing::ValuesIn(DumpCases),
                         [](const testing::TestParamInfo<DumpCase>& info) { return info.param.name; });

// The saved images kept on a read-only medium, as the manual advises: a
// folder bind-mounted read-only (where this machine allows a mount). A file
// there opens for reading and writing as on a write-protected diskette:
// the open succeeds and reads work, and a write or a create fails with the
// write-protect critical error, as DOS fails them there.
class ReadOnlyMedium : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(source_);
        fs::create_directories(medium_);
        MakeFloppy(folder_ / "floppy.img", 360);
        WriteText(folder_ / "machine.toml", MachineText({"y"}));
        WriteBytes(source_ / "BOOT.IMG", ReadImageSector(folder_ / "floppy.img", 0));
        if (geteuid() != 0) GTEST_SKIP() << "a read-only bind mount needs root; skipped";
        if (!Shell("mount --bind '" + source_.string() + "' '" + medium_.string() + "' 2>/dev/null"))
            GTEST_SKIP() << "this machine allows no bind mount; skipped";
        mounted_ = true;
        if (!Shell("mount -o remount,bind,ro '" + medium_.string() + "' 2>/dev/null"))
            GTEST_SKIP() << "this machine allows no read-only remount; skipped";
    }
    void TearDown() override {
        if (mounted_) Shell("umount '" + medium_.string() + "'");
    }

    ToolRun Run(const fs::path& program, const std::vector<std::string>& arguments) {
        const ToolRun run = RunProgram(program, arguments, folder_.Path(), Patience);
        EXPECT_FALSE(run.timedOut) << "the run hung";
        return run;
    }

    TempDir folder_;
    fs::path source_ = folder_ / "images";
    fs::path medium_ = folder_ / "medium";
    bool mounted_ = false;
};

TEST_F(ReadOnlyMedium, ImagesAreReadAndNeverWritten) {
    const std::string image = (medium_ / "BOOT.IMG").string();
    const Bytes saved = ReadBytes(image);

    const ToolRun checked = Run(InstalledSecwatch(folder_.Path()), {"A:", image});
    EXPECT_EQ(checked.exitCode, 0) << checked.ScreenText();
    EXPECT_EQ(checked.TrimmedRow(3), "Bootsector ...OK.") << checked.ScreenText();

    Bytes changed = saved;
    changed[100] ^= 0xFF;
    WriteImageSector(folder_ / "floppy.img", 0, changed);
    const ToolRun back = Run(ToolPath("secback"), {image});
    EXPECT_EQ(back.exitCode, 0) << back.ScreenText();
    EXPECT_EQ(ReadImageSector(folder_ / "floppy.img", 0), saved);

    // Over the image after Y, and as a new file: runtime error 150, the
    // write-protect error, and nothing changes on the medium.
    const ToolRun over = Run(ToolPath("secstore"), {"A:", image});
    EXPECT_EQ(over.exitCode, 150) << over.ScreenText();
    EXPECT_TRUE(over.ScreenText().find("Runtime error 150 at ") != std::string::npos ||
                over.standardOutput.find("Runtime error 150 at ") != std::string::npos)
        << over.ScreenText() << over.standardOutput;
    EXPECT_EQ(ReadBytes(image), saved);
    const ToolRun created = Run(ToolPath("secstore"), {"A:", (medium_ / "NEW.IMG").string()});
    EXPECT_EQ(created.exitCode, 150) << created.ScreenText();
    EXPECT_FALSE(fs::exists(medium_ / "NEW.IMG"));
}

// A file whose permission bits deny writing stays a read-only file (DOS
// error 5), on any medium: the compare tool, which opens its image for
// reading and writing, does not find it.
TEST(ReadOnlyFile, StaysAccessDenied) {
    TempDir folder;
    MakeFloppy(folder / "floppy.img", 360);
    WriteText(folder / "machine.toml", MachineText({"y"}));
    WriteBytes(folder / "BOOT.IMG", ReadImageSector(folder / "floppy.img", 0));
    fs::permissions(folder / "BOOT.IMG",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const ToolRun checked =
        RunProgram(InstalledSecwatch(folder.Path()), {"A:", "BOOT.IMG"}, folder.Path(), Patience);
    EXPECT_EQ(checked.exitCode, 255);
    const std::string screen = checked.ScreenText();
    EXPECT_EQ(screen.substr(screen.rfind('\n') + 1), "The file BOOT.IMG is not found") << screen;
    const ToolRun over = RunProgram(ToolPath("secstore"), {"A:", "BOOT.IMG"}, folder.Path(), Patience);
    EXPECT_EQ(over.exitCode, 5) << over.ScreenText();
}

}  // namespace
}  // namespace bootward::test
