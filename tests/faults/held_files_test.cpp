// SPDX-License-Identifier: MIT
// No file a run holds is written by any way a run can write: a drive's disk
// and every file it is made of (a parent, an extent, the file behind a loop
// device), the machine file, the running program and the file the program
// itself writes, against a DOS create, a DOS open for writing, the screen
// dump and the installer, each reached by every kind of name; and two runs
// saving into one file at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/run_tool.h"

namespace bootward::test {
namespace {

namespace fs = std::filesystem;

constexpr double Patience = 20.0;  // a guard against a hang, not a timing

enum class Held : uint8_t { Disk, Parent, Extent, DataFile, LoopBacking, MachineFile, Program, DosOutput };
enum class Way : uint8_t { DosCreate, DosWriteOpen, ScreenDump, ScreenVariable, Installer };
enum class Name : uint8_t { Same, Symlink, HardLink, ProcFd, LoopDevice };

constexpr const char* HeldNames[] = {"Disk",        "Parent",      "Extent",  "DataFile",
                                     "LoopBacking", "MachineFile", "Program", "DosOutput"};
constexpr const char* WayNames[] = {"DosCreate", "DosWriteOpen", "ScreenDump", "ScreenVariable", "Installer"};
constexpr const char* NameNames[] = {"SameName", "Symlink", "HardLink", "ProcFd", "LoopDevice"};

struct HeldCase {
    Held held;
    Way way;
    Name name;
};

std::string CaseName(const HeldCase& heldCase) {
    return std::string(HeldNames[static_cast<int>(heldCase.held)]) + "_" +
           WayNames[static_cast<int>(heldCase.way)] + "_" + NameNames[static_cast<int>(heldCase.name)];
}

void PrintTo(const HeldCase& heldCase, std::ostream* out) { *out << CaseName(heldCase); }

bool Loops(Held held) { return held == Held::LoopBacking; }
bool Dumps(Way way) { return way == Way::ScreenDump || way == Way::ScreenVariable; }

// Every held file against every way, by every name that can reach it: the
// file the program writes only meets the dump (the program may write its
// own file), and another loop device only stands for a disk's file.
std::vector<HeldCase> Cases() {
    std::vector<HeldCase> cases;
    for (int held = 0; held <= static_cast<int>(Held::DosOutput); ++held)
        for (int way = 0; way <= static_cast<int>(Way::Installer); ++way)
            for (int name = 0; name <= static_cast<int>(Name::LoopDevice); ++name) {
                const HeldCase heldCase{static_cast<Held>(held), static_cast<Way>(way),
                                        static_cast<Name>(name)};
                if (heldCase.held == Held::DosOutput && !Dumps(heldCase.way)) continue;
                if (heldCase.name == Name::LoopDevice && heldCase.held != Held::Disk && !Loops(heldCase.held))
                    continue;
                cases.push_back(heldCase);
            }
    return cases;
}

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

std::string Checksum(const fs::path& file) {
    const std::string line = ShellOutput("sha256sum " + Quote(file));
    return line.substr(0, line.find(' '));
}

// The program each way runs: the save tool creates, the put tool opens for
// writing, the save tool dumps, the installer installs.
const char* ToolOf(Way way) {
    switch (way) {
        case Way::DosCreate: return "secstore";
        case Way::DosWriteOpen: return "secback";
        case Way::ScreenDump: return "secstore";
        case Way::ScreenVariable: return "secstore";
        case Way::Installer: return "secinst";
    }
    return "secstore";
}

class HeldFileTable : public testing::TestWithParam<HeldCase> {
protected:
    fs::path operator/(const std::string& name) const { return folder_ / name; }

    void SetUp() override {
        const HeldCase& heldCase = GetParam();
        program_ = ToolPath(ToolOf(heldCase.way));
        MakeFloppy(*this / "floppy.img", 360);
        std::string drives = "[drives.A]\nimage = 'floppy.img'\n";
        switch (heldCase.held) {
            case Held::Disk: held_ = *this / "floppy.img"; break;
            case Held::Parent:
                MakeHardDisk(*this / "raw.img", 8, "start=2048, type=6, bootable\n");
                ASSERT_TRUE(Shell("cd " + Quote(folder_.Path()) +
                                  " && qemu-img convert -O qcow2 raw.img base.qcow2" +
                                  " && qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 top.qcow2"));
                drives += "[drives.C]\nimage = 'top.qcow2'\n";
                held_ = *this / "base.qcow2";
                break;
            case Held::Extent:
                MakeHardDisk(*this / "raw.img", 8, "start=2048, type=6, bootable\n");
                ASSERT_TRUE(Shell("qemu-img convert -O vmdk -o subformat=monolithicFlat " +
                                  Quote(*this / "raw.img") + " " + Quote(*this / "c.vmdk")));
                drives += "[drives.C]\nimage = 'c.vmdk'\n";
                held_ = *this / "c-flat.vmdk";
                break;
            case Held::DataFile:
                MakeHardDisk(*this / "raw.img", 8, "start=2048, type=6, bootable\n");
                ASSERT_TRUE(Shell("cd " + Quote(folder_.Path()) +
                                  " && qemu-img convert -O qcow2 -o data_file=c.data raw.img c.qcow2"));
                drives += "[drives.C]\nimage = 'c.qcow2'\n";
                held_ = *this / "c.data";
                break;
            case Held::LoopBacking:
                MakeFloppy(*this / "behind.img", 360);
                driveLoop_ = std::make_unique<LoopDevice>(*this / "behind.img", false);
                if (driveLoop_->Device().empty()) GTEST_SKIP() << LoopDevice::Missing;
                drives = "[drives.A]\nimage = '" + driveLoop_->Device() + "'\n";
                held_ = *this / "behind.img";
                break;
            case Held::MachineFile: held_ = *this / "machine.toml"; break;
            case Held::Program:
                program_ = *this / ToolOf(heldCase.way);
                fs::copy_file(ToolPath(ToolOf(heldCase.way)), program_);
                held_ = program_;
                break;
            case Held::DosOutput:
                WriteBytes(*this / "OUT.IMG", Bytes(512, 0xE5));
                held_ = *this / "OUT.IMG";
                break;
        }
        std::ofstream(*this / "machine.toml") << drives << "[keyboard]\nkeys = ['y']\n";
        GiveName(heldCase.name);
        if (IsSkipped() || HasFatalFailure()) return;
        before_ = Checksum(held_);
        floppy_ = Checksum(*this / "floppy.img");
    }

    void TearDown() override {
        if (descriptor_ >= 0) close(descriptor_);
    }

    // The name the way is given for the held file.
    void GiveName(Name name) {
        switch (name) {
            case Name::Same: name_ = held_.filename().string(); break;
            case Name::Symlink:
                fs::create_symlink(held_.filename(), *this / "link");
                name_ = "link";
                break;
            case Name::HardLink:
                fs::create_hard_link(held_, *this / "hard");
                name_ = "hard";
                break;
            case Name::ProcFd:
                descriptor_ = open(held_.c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(descriptor_, 0);
                name_ = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(descriptor_);
                break;
            case Name::LoopDevice:
                nameLoop_ = std::make_unique<LoopDevice>(held_, false);
                if (nameLoop_->Device().empty()) GTEST_SKIP() << LoopDevice::Missing;
                name_ = nameLoop_->Device();
                break;
        }
    }

    ToolRun Run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
        return RunProgram(program_, arguments, folder_.Path(), Patience, environment);
    }

    // The dump named by --screen or by BOOTWARD_SCREEN, as the case asks.
    ToolRun Dump(const std::string& imageFile) {
        if (GetParam().way == Way::ScreenVariable)
            return Run({"A:", imageFile}, {"BOOTWARD_SCREEN=" + name_});
        return Run({"--screen", name_, "A:", imageFile});
    }

    TempDir folder_;
    fs::path program_;
    fs::path held_;
    std::string name_;
    std::string before_;
    std::string floppy_;
    int descriptor_ = -1;
    std::unique_ptr<LoopDevice> driveLoop_;
    std::unique_ptr<LoopDevice> nameLoop_;
};

TEST_P(HeldFileTable, IsNeverWritten) {
    const HeldCase& heldCase = GetParam();
    switch (heldCase.way) {
        case Way::DosCreate: {
            const ToolRun run = Run({"A:", name_});
            EXPECT_EQ(run.exitCode, 5) << run.ScreenText();
            EXPECT_TRUE(run.standardOutput.starts_with("Runtime error 005 at ")) << run.standardOutput;
            break;
        }
        case Way::DosWriteOpen: {
            const ToolRun run = Run({name_});
            EXPECT_EQ(run.exitCode, 255);
            EXPECT_NE(run.ScreenText().find("The file " + name_ + " is not found"), std::string::npos)
                << run.ScreenText();
            break;
        }
        case Way::ScreenDump:
        case Way::ScreenVariable: {
            if (heldCase.held == Held::DosOutput) {
                // Only the end of the run knows it: the file is the program's own
                // output, kept as the program wrote it, and the run's status stands.
                const ToolRun run = Dump("OUT.IMG");
                EXPECT_EQ(run.exitCode, 0) << run.standardError;
                EXPECT_TRUE(
                    run.standardError.starts_with("bootward: screen dump " + name_ + ": not written: it is "))
                    << run.standardError;
                EXPECT_EQ(ReadBytes(held_), ReadImageSector(*this / "floppy.img", 0));
                EXPECT_EQ(Checksum(*this / "floppy.img"), floppy_);
                return;
            }
            const ToolRun run = Dump("SAVED.IMG");
            const std::string option =
                heldCase.way == Way::ScreenVariable ? "BOOTWARD_SCREEN=" + name_ : "--screen " + name_;
            EXPECT_EQ(run.exitCode, 64);
            EXPECT_TRUE(run.standardError.starts_with("secstore: " + option + " names "))
                << run.standardError;
            EXPECT_EQ(run.standardError.find('\n'), run.standardError.size() - 1) << run.standardError;
            EXPECT_FALSE(fs::exists(*this / "SAVED.IMG")) << "the run went on";
            break;
        }
        case Way::Installer: {
            const ToolRun run = Run({name_});
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_NE(run.standardError.find("secinst: " + name_ + " cannot be written"), std::string::npos)
                << run.standardError;
            break;
        }
    }
    EXPECT_EQ(Checksum(held_), before_);
    EXPECT_EQ(Checksum(*this / "floppy.img"), floppy_);
}

INSTANTIATE_TEST_SUITE_P(EveryWayByEveryName, HeldFileTable, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<HeldCase>& info) { return CaseName(info.param); });

// A partition of a loop device, as a hard disk: the file behind the loop
// device is the drive's disk, whichever node of it a writer names.
TEST(LoopPartition, HoldsTheFileBehindItsLoopDevice) {
    TempDir folder;
    MakeHardDisk(folder / "c.img", 8, "start=2048, type=6, bootable\n");
    const LoopDevice loop(folder / "c.img", false, LoopDevice::Partitions::Scanned);
    if (loop.Device().empty()) GTEST_SKIP() << LoopDevice::Missing;
    const std::string partition = loop.Device() + "p1";
    if (!fs::exists(partition)) GTEST_SKIP() << "the kernel made no node for the loop device's partition";
    std::ofstream(folder / "machine.toml") << "[drives.C]\nimage = '" << partition << "'\n";
    const std::string before = Checksum(folder / "c.img");
    for (const std::string& name : {std::string("c.img"), loop.Device()}) {
        const ToolRun dumped =
            RunProgram(ToolPath("secstore"), {"--screen", name, "C:", "SAVED.IMG"}, folder.Path(), Patience);
        EXPECT_EQ(dumped.exitCode, 64) << dumped.standardError;
        EXPECT_NE(dumped.standardError.find("the file behind " + partition), std::string::npos)
            << dumped.standardError;
    }
    const ToolRun put = RunProgram(ToolPath("secback"), {"c.img"}, folder.Path(), Patience);
    EXPECT_EQ(put.exitCode, 255);
    EXPECT_NE(put.ScreenText().find("The file c.img is not found"), std::string::npos) << put.ScreenText();
    EXPECT_EQ(Checksum(folder / "c.img"), before);
}

// --- Two runs writing one file ---

// A run that is writing the file, as another run's create leaves it: the
// file taken for writing until it is let go.
class WritingRun {
public:
    explicit WritingRun(const fs::path& file) : fd_(open(file.c_str(), O_RDWR | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(flock(fd_, LOCK_EX), 0);
    }
    ~WritingRun() { Close(); }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

class TwoRuns : public testing::Test {
protected:
    fs::path operator/(const std::string& name) const { return folder_ / name; }

    void SetUp() override {
        MakeFloppy(*this / "floppy.img", 360);
        MakeHardDisk(*this / "c.img", 8, "start=2048, type=6, bootable\n");
        std::ofstream(*this / "machine.toml")
            << "[drives.A]\nimage = 'floppy.img'\n[drives.C]\nimage = 'c.img'\n"
            << "[keyboard]\nkeys = ['y']\n";
        WriteBytes(*this / "OUT.IMG", Bytes(512, 0xE5));
    }

    ToolRun Run(const std::string& tool, const std::vector<std::string>& arguments) {
        return RunProgram(ToolPath(tool), arguments, folder_.Path(), Patience);
    }

    TempDir folder_;
};

TEST_F(TwoRuns, ASaveWaitsForTheRunWritingItsFileThenWritesItWhole) {
    WritingRun other(*this / "OUT.IMG");
    ToolRun run;
    std::thread saving([&] { run = Run("secstore", {"A:", "OUT.IMG"}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ReadBytes(*this / "OUT.IMG"), Bytes(512, 0xE5)) << "the save did not wait";
    other.Close();
    saving.join();
    EXPECT_EQ(run.exitCode, 0) << run.ScreenText();
    EXPECT_EQ(ReadBytes(*this / "OUT.IMG"), ReadImageSector(*this / "floppy.img", 0));
}

TEST_F(TwoRuns, ASaveThatWaitsTooLongEndsWith005AndChangesNothing) {
    WritingRun other(*this / "OUT.IMG");
    const ToolRun run = Run("secstore", {"A:", "OUT.IMG"});
    EXPECT_EQ(run.exitCode, 5) << run.ScreenText();
    EXPECT_TRUE(run.standardOutput.starts_with("Runtime error 005 at ")) << run.standardOutput;
    EXPECT_EQ(ReadBytes(*this / "OUT.IMG"), Bytes(512, 0xE5));
}

// The compare and put tools open their image for reading and writing and
// never write it: they wait for nobody.
TEST_F(TwoRuns, ToolsThatOnlyReadTheirImageDoNotWait) {
    ASSERT_EQ(Run("secstore", {"A:", "SAVED.IMG"}).exitCode, 0);
    const fs::path program = *this / "secwatch";
    fs::copy_file(ToolPath("secwatch"), program);
    ASSERT_EQ(RunProgram(ToolPath("secinst"), {program.string()}, folder_.Path(), Patience).exitCode, 0);
    WritingRun other(*this / "SAVED.IMG");
    const ToolRun watched = RunProgram(program, {"A:", "SAVED.IMG"}, folder_.Path(), 5.0);
    EXPECT_FALSE(watched.timedOut);
    EXPECT_EQ(watched.exitCode, 0) << watched.ScreenText();
    const ToolRun put = RunProgram(ToolPath("secback"), {"SAVED.IMG"}, folder_.Path(), 5.0);
    EXPECT_FALSE(put.timedOut);
    EXPECT_EQ(put.exitCode, 0) << put.ScreenText();
}

// The diskette and the hard disk saved into one file at once, again and
// again: the file always holds one whole image, never sectors of both.
TEST_F(TwoRuns, SavesIntoOneFileAtOnceNeverMix) {
    const Bytes floppy = ReadImageSector(*this / "floppy.img", 0);
    Bytes hardDisk = ReadImageSector(*this / "c.img", 0);
    const Bytes boot = ReadImageSector(*this / "c.img", 2048);
    hardDisk.insert(hardDisk.end(), boot.begin(), boot.end());
    for (int round = 0; round < 25; ++round) {
        ToolRun first;
        ToolRun second;
        std::thread diskette([&] { first = Run("secstore", {"A:", "OUT.IMG"}); });
        std::thread disk([&] { second = Run("secstore", {"C:", "OUT.IMG"}); });
        diskette.join();
        disk.join();
        EXPECT_EQ(first.exitCode, 0) << first.ScreenText();
        EXPECT_EQ(second.exitCode, 0) << second.ScreenText();
        const Bytes saved = ReadBytes(*this / "OUT.IMG");
        EXPECT_TRUE(saved == floppy || saved == hardDisk)
            << "round " << round << ": " << saved.size() << " bytes";
    }
}

}  // namespace
}  // namespace bootward::test
