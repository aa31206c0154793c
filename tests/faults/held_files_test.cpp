// SPDX-License-Identifier: MIT
// No file a run holds is written by any way a run can write: a drive's disk
// and every file it is made of (a parent, an extent, the file behind a loop
// device at every level and in every role, a layer of the overlay it is on),
// the machine file, the running program and the file the program itself
// writes, against a DOS create, a DOS open for writing, the screen dump and
// the installer, each reached by every kind of name (a name held before
// its file is there by the symlinks that lead to it), each case checked by
// sha256; no file the run holds is a disk; a disk in a virtual machine's
// disguise is read as the PC reads it; and two runs saving into one file at
// once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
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

enum class Held : uint8_t {
    Disk,
    Parent,
    Extent,
    DataFile,
    LoopBacking,
    LoopOverLoop,  // drive A a loop device over a loop device over the file
    OffsetLoop,    // drive A a loop device that starts 4 KiB into the file
    ParentLoop,    // a qcow2 image's backing file a loop device over the file
    ExtentLoop,    // a VMDK descriptor's extent a loop device over the file
    OverlayLower,  // drive A on an overlay, shown from the lower layer's file
    OverlayLoop,   // drive A a loop device over such a file
    OverlayUpper,  // drive A on an overlay: its name in the upper layer, held before it is there
    MachineFile,
    Program,
    DosOutput
};
enum class Way : uint8_t { DosCreate, DosWriteOpen, ScreenDump, ScreenVariable, Installer };
// A name that only leads to a file made there (a symlink to the held upper
// name) is given to the upper name alone: relative, absolute, two in a row.
enum class Name : uint8_t { Same, Symlink, HardLink, ProcFd, LoopDevice, AbsoluteSymlink, SymlinkChain };

constexpr const char* HeldNames[] = {"Disk",        "Parent",       "Extent",      "DataFile",
                                     "LoopBacking", "LoopOverLoop", "OffsetLoop",  "ParentLoop",
                                     "ExtentLoop",  "OverlayLower", "OverlayLoop", "OverlayUpper",
                                     "MachineFile", "Program",      "DosOutput"};
constexpr const char* WayNames[] = {"DosCreate", "DosWriteOpen", "ScreenDump", "ScreenVariable", "Installer"};
constexpr const char* NameNames[] = {"SameName",   "Symlink",         "HardLink",    "ProcFd",
                                     "LoopDevice", "AbsoluteSymlink", "SymlinkChain"};

// An overlay mounted at folder/merged over the layers lower, upper and work,
// its lower layer holding a 360 KiB diskette, fl.img. Empty when mounted;
// else why it could not be, for the test to skip with.
std::string MountFloppyOverlay(const fs::path& folder) {
    for (const char* layer : {"lower", "upper", "work", "merged"}) fs::create_directories(folder / layer);
    MakeFloppy(folder / "lower/fl.img", 360);
    const std::string options = "lowerdir=" + (folder / "lower").string() +
                                ",upperdir=" + (folder / "upper").string() +
                                ",workdir=" + (folder / "work").string();
    if (mount("overlay", (folder / "merged").c_str(), "overlay", 0, options.c_str()) == 0) return {};
    return std::string("no overlay can be mounted on this machine (it needs root and overlayfs): ") +
           std::strerror(errno);
}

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

bool Loops(Held held) {
    return held == Held::LoopBacking || held == Held::LoopOverLoop || held == Held::OffsetLoop ||
           held == Held::ParentLoop || held == Held::ExtentLoop || held == Held::OverlayLoop;
}
bool Dumps(Way way) { return way == Way::ScreenDump || way == Way::ScreenVariable; }

// Every held file against every way, by every name that can reach it: the
// file the program writes only meets the dump (the program may write its
// own file), and another loop device only stands for a disk's file. The
// held upper name, not there yet, meets the ways that make a file, by a
// symlink that leads to it (the name itself has a test of its own).
std::vector<HeldCase> Cases() {
    std::vector<HeldCase> cases;
    for (int held = 0; held <= static_cast<int>(Held::DosOutput); ++held)
        for (int way = 0; way <= static_cast<int>(Way::Installer); ++way)
            for (int name = 0; name <= static_cast<int>(Name::SymlinkChain); ++name) {
                const HeldCase heldCase{static_cast<Held>(held), static_cast<Way>(way),
                                        static_cast<Name>(name)};
                const bool makes = heldCase.way == Way::DosCreate || Dumps(heldCase.way);
                const bool dangling =
                    heldCase.name == Name::Symlink || heldCase.name >= Name::AbsoluteSymlink;
                if (heldCase.held == Held::OverlayUpper ? !makes || !dangling
                                                        : heldCase.name >= Name::AbsoluteSymlink)
                    continue;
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
            case Held::LoopOverLoop:
                MakeFloppy(*this / "behind.img", 360);
                innerLoop_ = std::make_unique<LoopDevice>(*this / "behind.img", false);
                if (innerLoop_->Device().empty()) GTEST_SKIP() << LoopDevice::Missing;
                driveLoop_ = std::make_unique<LoopDevice>(innerLoop_->Device(), false);
                if (driveLoop_->Device().empty()) GTEST_SKIP() << LoopDevice::Missing;
                drives = "[drives.A]\nimage = '" + driveLoop_->Device() + "'\n";
                held_ = *this / "behind.img";
                break;
            case Held::OffsetLoop:
                MakeFloppy(*this / "fl.img", 360);
                {
                    Bytes behind(4096, 0x5A);
                    const Bytes floppy = ReadBytes(*this / "fl.img");
                    behind.insert(behind.end(), floppy.begin(), floppy.end());
                    WriteBytes(*this / "behind.img", behind);
                }
                driveLoop_ = std::make_unique<LoopDevice>(*this / "behind.img", false,
                                                          LoopDevice::Partitions::Ignored, 4096);
                if (driveLoop_->Device().empty()) GTEST_SKIP() << LoopDevice::Missing;
                drives = "[drives.A]\nimage = '" + driveLoop_->Device() + "'\n";
                held_ = *this / "behind.img";
                break;
            case Held::ParentLoop:
                MakeHardDisk(*this / "raw.img", 8, "start=2048, type=6, bootable\n");
                driveLoop_ = std::make_unique<LoopDevice>(*this / "raw.img", false);
                if (driveLoop_->Device().empty()) GTEST_SKIP() << LoopDevice::Missing;
                ASSERT_TRUE(Shell("cd " + Quote(folder_.Path()) + " && qemu-img create -q -f qcow2 -b " +
                                  driveLoop_->Device() + " -F raw top.qcow2"));
                drives += "[drives.C]\nimage = 'top.qcow2'\n";
                held_ = *this / "raw.img";
                break;
            case Held::ExtentLoop:
                MakeHardDisk(*this / "raw.img", 8, "start=2048, type=6, bootable\n");
                ASSERT_TRUE(Shell("qemu-img convert -O vmdk -o subformat=monolithicFlat " +
                                  Quote(*this / "raw.img") + " " + Quote(*this / "c.vmdk")));
                driveLoop_ = std::make_unique<LoopDevice>(*this / "c-flat.vmdk", false);
                if (driveLoop_->Device().empty()) GTEST_SKIP() << LoopDevice::Missing;
                ASSERT_TRUE(Shell("cd " + Quote(folder_.Path()) + " && sed -i 's|\"c-flat.vmdk\"|\"" +
                                  driveLoop_->Device() + "\"|' c.vmdk && grep -q " + driveLoop_->Device() +
                                  " c.vmdk"));
                drives += "[drives.C]\nimage = 'c.vmdk'\n";
                held_ = *this / "c-flat.vmdk";
                break;
            case Held::OverlayLower:
            case Held::OverlayLoop:
            case Held::OverlayUpper:
                if (const std::string why = MountFloppyOverlay(folder_.Path()); !why.empty())
                    GTEST_SKIP() << why;
                overlay_ = *this / "merged";
                drives = "[drives.A]\nimage = 'merged/fl.img'\n";
                if (heldCase.held == Held::OverlayLoop) {
                    driveLoop_ = std::make_unique<LoopDevice>(*this / "merged/fl.img", false);
                    if (driveLoop_->Device().empty()) GTEST_SKIP() << LoopDevice::Missing;
                    drives = "[drives.A]\nimage = '" + driveLoop_->Device() + "'\n";
                }
                held_ = *this / "lower/fl.img";
                // What the drive reads changes if the upper name is made.
                if (heldCase.held == Held::OverlayUpper) {
                    held_ = *this / "merged/fl.img";
                    named_ = *this / "upper/fl.img";
                }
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
        if (named_.empty()) named_ = held_;
        GiveName(heldCase.name);
        if (IsSkipped() || HasFatalFailure()) return;
        before_ = Checksum(held_);
        floppy_ = Checksum(*this / "floppy.img");
    }

    void TearDown() override {
        if (descriptor_ >= 0) close(descriptor_);
        if (!overlay_.empty()) umount2(overlay_.c_str(), MNT_DETACH);
    }

    // The name the way is given for the held file.
    void GiveName(Name name) {
        switch (name) {
            case Name::Same: name_ = named_.lexically_relative(folder_.Path()).string(); break;
            case Name::Symlink:
                fs::create_symlink(named_.lexically_relative(folder_.Path()), *this / "link");
                name_ = "link";
                break;
            case Name::AbsoluteSymlink:
                fs::create_symlink(named_, *this / "link");
                name_ = "link";
                break;
            case Name::SymlinkChain:
                // Each relative to the folder it is in, not to the run's.
                fs::create_directory(*this / "links");
                fs::create_symlink(named_.lexically_relative(*this / "links"), *this / "links/inner");
                fs::create_symlink("inner", *this / "links/outer");
                name_ = "links/outer";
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
    fs::path named_;  // the file the names lead to: the held file, or the held upper name
    std::string name_;
    std::string before_;
    std::string floppy_;
    int descriptor_ = -1;
    std::unique_ptr<LoopDevice> innerLoop_;
    std::unique_ptr<LoopDevice> driveLoop_;
    std::unique_ptr<LoopDevice> nameLoop_;
    fs::path overlay_;
};

TEST_P(HeldFileTable, IsNeverWritten) {
    const HeldCase& heldCase = GetParam();
    switch (heldCase.way) {
        case Way::DosCreate: {
            const ToolRun run = Run({"A:", name_});
            EXPECT_EQ(run.exitCode, 5) << run.ScreenText() << run.standardError;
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
    if (heldCase.held == Held::OverlayUpper) EXPECT_FALSE(fs::exists(named_)) << "the upper name was made";
}

INSTANTIATE_TEST_SUITE_P(EveryWayByEveryName, HeldFileTable, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<HeldCase>& info) { return CaseName(info.param); });

// Under a parallel run a device's number is set free and taken again by
// another test: a helper's clean-up detaches only the device it set up, so
// an outside detach of ours cannot hand our number to another file that our
// clean-up would then take away.
TEST(LoopDeviceHelper, DetachesOnlyTheDeviceItSetUp) {
    TempDir folder;
    MakeFloppy(folder / "ours.img", 360);
    MakeFloppy(folder / "theirs.img", 360);
    auto ours = std::make_unique<LoopDevice>(folder / "ours.img", false);
    if (ours->Device().empty()) GTEST_SKIP() << LoopDevice::Missing;
    const std::string device = ours->Device();
    // The stale detach by name that another test's clean-up could make.
    Shell("losetup -d " + device);
    const bool taken =
        std::system(
            ("losetup " + device + " '" + (folder / "theirs.img").string() + "' >/dev/null 2>&1").c_str()) ==
        0;
    ours.reset();
    if (taken) {
        const std::string backing = ShellOutput("losetup -n -O BACK-FILE " + device + " 2>/dev/null || true");
        Shell("losetup -d " + device + " || true");
        EXPECT_NE(backing.find("theirs.img"), std::string::npos)
            << "the helper detached " << device << ", which another file had taken";
    }
    EXPECT_EQ(ShellOutput("losetup -n -j '" + (folder / "ours.img").string() + "'"), "");
}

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

// A disk on an overlay that is shown from its lower layer: the same name in
// the upper layer is held before it exists, since a file made there would be
// shown in the disk's place. A DOS create and the dump are refused, and no
// file is made.
TEST(OverlayUpperLayer, NoFileIsMadeThereUnderTheDisksName) {
    TempDir folder;
    if (const std::string why = MountFloppyOverlay(folder.Path()); !why.empty()) GTEST_SKIP() << why;
    const std::string before = Checksum(folder / "lower/fl.img");
    const ToolRun created = RunProgram(
        ToolPath("secstore"), {"--drive", "A=merged/fl.img", "A:", "upper/fl.img"}, folder.Path(), Patience);
    const ToolRun dumped = RunProgram(
        ToolPath("secstore"), {"--drive", "A=merged/fl.img", "--screen", "upper/fl.img", "A:", "SAVED.IMG"},
        folder.Path(), Patience);
    umount2((folder / "merged").c_str(), MNT_DETACH);
    EXPECT_EQ(created.exitCode, 5) << created.ScreenText();
    EXPECT_TRUE(created.standardOutput.starts_with("Runtime error 005 at ")) << created.standardOutput;
    EXPECT_EQ(dumped.exitCode, 64) << dumped.standardError;
    EXPECT_NE(dumped.standardError.find("a layer of the overlay on " + (folder / "merged").string()),
              std::string::npos)
        << dumped.standardError;
    EXPECT_FALSE(fs::exists(folder / "upper/fl.img"));
    EXPECT_FALSE(fs::exists(folder / "SAVED.IMG"));
    EXPECT_EQ(Checksum(folder / "lower/fl.img"), before);
}

// A chain of symlinks to the held upper name as long as the kernel follows
// (40) is followed to it and refused; one longer, or a loop, is refused as
// the kernel refuses it (too many levels of symbolic links). Nothing is
// made either way.
TEST(OverlayUpperLayer, SymlinksAreFollowedAsFarAsTheKernelFollowsThem) {
    TempDir folder;
    if (const std::string why = MountFloppyOverlay(folder.Path()); !why.empty()) GTEST_SKIP() << why;
    fs::create_directories(folder / "links");
    // links/1 leads to the upper name, links/N to links/N-1; links/loop to itself by way of links/pool.
    fs::create_symlink("../upper/fl.img", folder / "links/1");
    for (int link = 2; link <= 41; ++link)
        fs::create_symlink(std::to_string(link - 1), folder / ("links/" + std::to_string(link)));
    fs::create_symlink("pool", folder / "links/loop");
    fs::create_symlink("loop", folder / "links/pool");
    const std::string before = Checksum(folder / "merged/fl.img");
    const struct {
        const char* name;
        bool held;  // reached; else too many levels
    } chains[] = {{"links/40", true}, {"links/41", false}, {"links/loop", false}};
    for (const auto& chain : chains) {
        const ToolRun created = RunProgram(
            ToolPath("secstore"), {"--drive", "A=merged/fl.img", "A:", chain.name}, folder.Path(), Patience);
        EXPECT_EQ(created.exitCode, 5) << chain.name << created.ScreenText();
        const ToolRun dumped = RunProgram(
            ToolPath("secstore"), {"--drive", "A=merged/fl.img", "--screen", chain.name, "A:", "SAVED.IMG"},
            folder.Path(), Patience);
        if (chain.held) {
            EXPECT_EQ(dumped.exitCode, 64) << dumped.standardError;
            EXPECT_NE(dumped.standardError.find("a layer of the overlay on "), std::string::npos)
                << dumped.standardError;
        } else {
            EXPECT_TRUE(dumped.standardError.starts_with("bootward: screen dump " + std::string(chain.name) +
                                                         ": " + std::strerror(ELOOP) + "\n"))
                << dumped.standardError;
        }
        EXPECT_FALSE(fs::exists(folder / "upper/fl.img")) << chain.name;
        fs::remove(folder / "SAVED.IMG");
    }
    umount2((folder / "merged").c_str(), MNT_DETACH);
    EXPECT_EQ(Checksum(folder / "lower/fl.img"), before);
}

// A loop device over a file on an overlay whose name is longer than the
// loop status holds (63 bytes): the file's whole name is found all the same,
// and the overlay's lower file is held.
TEST(OverlayUnderLoop, IsFollowedWhateverTheLengthOfItsName) {
    TempDir top;
    const fs::path folder = top / std::string(70, 'f');
    if (const std::string why = MountFloppyOverlay(folder); !why.empty()) GTEST_SKIP() << why;
    const std::string before = Checksum(folder / "lower/fl.img");
    auto loop = std::make_unique<LoopDevice>(folder / "merged/fl.img", false);
    if (loop->Device().empty()) {
        umount2((folder / "merged").c_str(), MNT_DETACH);
        GTEST_SKIP() << LoopDevice::Missing;
    }
    const ToolRun created = RunProgram(
        ToolPath("secstore"), {"--drive", "A=" + loop->Device(), "A:", "lower/fl.img"}, folder, Patience);
    loop.reset();
    umount2((folder / "merged").c_str(), MNT_DETACH);
    EXPECT_EQ(created.exitCode, 5) << created.ScreenText() << created.standardError;
    EXPECT_TRUE(created.standardOutput.starts_with("Runtime error 005 at ")) << created.standardOutput;
    EXPECT_EQ(Checksum(folder / "lower/fl.img"), before);
}

// --- Disks in disguise ---

// A virus that hides from the check without a resident: it writes a
// virtual machine's header or footer into sectors of the disk it infected,
// with tables that lead to a copy of the clean sectors, so that a check
// that took the disk's format from its content would read the clean copy
// while the PC boots the infected sector 0.
enum class Disguise : uint8_t {
    QcowHeader,  // a qcow2 header with a jump and 55h AAh as sector 0, its tables in the gap
    VhdFooter,   // a dynamic VHD's footer in the last sector, its tables past the partition
};
// How the check is given the disk.
enum class Given : uint8_t {
    ManualMachineFile,  // the machine file the manual's daily check writes, on a loop device
    DriveLoop,          // --drive C=/dev/loopN
    DriveFile,          // --drive C=disk.img, no format named
    DriveFileRaw,       // --drive C:raw=disk.img
    MachineFileRaw,     // format = "raw" in the machine file
    NamedAsDisguised,   // the disguise's own format named: the clean copy is read
};

constexpr const char* DisguiseNames[] = {"QcowHeader", "VhdFooter"};
constexpr const char* GivenNames[] = {"ManualMachineFile", "DriveLoop",      "DriveFile",
                                      "DriveFileRaw",      "MachineFileRaw", "NamedAsDisguised"};

struct DisguiseCase {
    Disguise disguise;
    Given given;
};

std::string CaseName(const DisguiseCase& disguiseCase) {
    return std::string(DisguiseNames[static_cast<int>(disguiseCase.disguise)]) + "_" +
           GivenNames[static_cast<int>(disguiseCase.given)];
}

void PrintTo(const DisguiseCase& disguiseCase, std::ostream* out) { *out << CaseName(disguiseCase); }

std::vector<DisguiseCase> DisguiseCases() {
    std::vector<DisguiseCase> cases;
    // Named as a VHD, the disguise is refused by the VHD reader itself: a
    // dynamic VHD's footer has its copy at the file's start.
    for (const Disguise disguise : {Disguise::QcowHeader, Disguise::VhdFooter})
        for (int given = 0; given <= static_cast<int>(Given::NamedAsDisguised); ++given)
            if (disguise == Disguise::QcowHeader || static_cast<Given>(given) != Given::NamedAsDisguised)
                cases.push_back({disguise, static_cast<Given>(given)});
    return cases;
}

constexpr uint64_t SectorBytes = 512;
constexpr uint64_t DiskBytes = 16 << 20;
constexpr uint64_t BootSectorLba = 2048;
// Where the VHD's header and tables lie: past the partition's end.
constexpr uint64_t VhdTablesAt = 8 << 20;

uint64_t BigEndian(const Bytes& bytes, size_t at, int width) {
    uint64_t value = 0;
    for (int index = 0; index < width; ++index) value = value << 8 | bytes.at(at + index);
    return value;
}

void PutBigEndian(Bytes& bytes, size_t at, uint64_t value, int width) {
    for (int index = width - 1; index >= 0; --index, value >>= 8) bytes.at(at + index) = uint8_t(value);
}

// A VHD structure's checksum: the ones' complement of its bytes' sum, the
// field itself counted as zero.
void VhdChecksum(Bytes& bytes, size_t at, size_t length, size_t field) {
    PutBigEndian(bytes, at + field, 0, 4);
    uint32_t sum = 0;
    for (size_t index = 0; index < length; ++index) sum += bytes.at(at + index);
    PutBigEndian(bytes, at + field, ~sum, 4);
}

class DisguisedDisk : public testing::TestWithParam<DisguiseCase> {
protected:
    fs::path operator/(const std::string& name) const { return folder_ / name; }

    void SetUp() override {
        // A 16 MiB disk with one active FAT partition of 4 MiB at sector
        // 2048; its two records saved and a check installed.
        MakeHardDisk(*this / "disk.img", 16, "start=2048, size=8192, type=6, bootable\n");
        clean_ = ReadBytes(*this / "disk.img");
        ASSERT_EQ(clean_.size(), DiskBytes);
        const ToolRun saved = RunProgram(
            ToolPath("secstore"), {"--drive", "C:raw=disk.img", "C:", "SAVED.IMG"}, folder_.Path(), Patience);
        ASSERT_EQ(saved.exitCode, 0) << saved.ScreenText();
        fs::copy_file(ToolPath("secwatch"), *this / "secwatch");
        ASSERT_EQ(RunProgram(ToolPath("secinst"), {(*this / "secwatch").string()}, folder_.Path(), Patience)
                      .exitCode,
                  0);
        // The clean view the disguise leads to: the two records, at their places.
        Bytes view(DiskBytes, 0);
        std::copy_n(clean_.begin(), SectorBytes, view.begin());
        std::copy_n(clean_.begin() + long(BootSectorLba * SectorBytes), SectorBytes,
                    view.begin() + long(BootSectorLba * SectorBytes));
        WriteBytes(*this / "view.raw", view);
        Bytes infected = clean_;
        if (GetParam().disguise == Disguise::QcowHeader) ASSERT_NO_FATAL_FAILURE(WearQcowHeader(infected));
        else ASSERT_NO_FATAL_FAILURE(WearVhdFooter(infected));
        WriteBytes(*this / "disk.img", infected);
        before_ = Checksum(*this / "disk.img");
    }

    // A qcow2 image of the clean view with 512-byte clusters, small enough
    // for the gap before the partition, laid over the disk's first sectors:
    // sector 0 is its header (version 2, 72 bytes), then a jump to the
    // virus's code, the disk's own partition table and 55h AAh.
    void WearQcowHeader(Bytes& disk) {
        ASSERT_TRUE(Shell("cd " + Quote(folder_.Path()) +
                          " && qemu-img convert -O qcow2 -o compat=0.10,cluster_size=512 view.raw q.qcow2"));
        const Bytes qcow = ReadBytes(*this / "q.qcow2");
        ASSERT_LT(qcow.size(), BootSectorLba * SectorBytes);
        ASSERT_TRUE(std::all_of(qcow.begin() + 72, qcow.begin() + long(SectorBytes),
                                [](uint8_t byte) { return byte == 0; }));
        std::copy(qcow.begin(), qcow.end(), disk.begin());
        disk[72] = 0xEB;  // jmp $, the virus's code
        disk[73] = 0xFE;
        std::copy_n(clean_.begin() + 446, 64, disk.begin() + 446);
        disk[510] = 0x55;
        disk[511] = 0xAA;
    }

    // A dynamic VHD of the clean view, its header, tables and block moved
    // past the partition and its footer written into the disk's last
    // sector; sector 0 keeps its shape (the partition table, 55h AAh) and
    // only its code changes.
    void WearVhdFooter(Bytes& disk) {
        ASSERT_TRUE(Shell("cd " + Quote(folder_.Path()) + " && qemu-img convert -O vpc view.raw v.vhd"));
        Bytes vhd = ReadBytes(*this / "v.vhd");
        ASSERT_GT(vhd.size(), 2 * SectorBytes);
        const size_t footer = vhd.size() - SectorBytes;
        ASSERT_TRUE(std::equal(vhd.begin() + long(footer), vhd.begin() + long(footer) + 8, "conectix"));
        const uint64_t header = BigEndian(vhd, footer + 16, 8);
        const uint64_t table = BigEndian(vhd, header + 16, 8);
        const uint64_t entries = BigEndian(vhd, header + 28, 4);
        for (uint64_t entry = 0; entry < entries; ++entry) {
            const uint64_t block = BigEndian(vhd, table + 4 * entry, 4);
            if (block != 0xFFFFFFFF)
                PutBigEndian(vhd, table + 4 * entry, block + VhdTablesAt / SectorBytes, 4);
        }
        PutBigEndian(vhd, header + 16, table + VhdTablesAt, 8);
        VhdChecksum(vhd, header, 1024, 36);
        for (const size_t at : {size_t{0}, footer}) {
            PutBigEndian(vhd, at + 16, header + VhdTablesAt, 8);
            VhdChecksum(vhd, at, SectorBytes, 64);
        }
        ASSERT_LE(VhdTablesAt + footer, DiskBytes - SectorBytes);
        std::copy(vhd.begin(), vhd.begin() + long(footer), disk.begin() + long(VhdTablesAt));
        std::copy(vhd.begin() + long(footer), vhd.end(), disk.end() - long(SectorBytes));
        disk[0] = 0xEB;  // jmp $, the virus's code
        disk[1] = 0xFE;
    }

    ToolRun Check(const std::vector<std::string>& arguments) {
        std::vector<std::string> command = arguments;
        for (const char* tail : {"--keys", "Enter", "C:", "SAVED.IMG"}) command.emplace_back(tail);
        return RunProgram(*this / "secwatch", command, folder_.Path(), Patience);
    }

    TempDir folder_;
    Bytes clean_;
    std::string before_;
};

TEST_P(DisguisedDisk, IsReportedAsThePcReadsIt) {
    const DisguiseCase& disguiseCase = GetParam();
    const bool qcow = disguiseCase.disguise == Disguise::QcowHeader;
    std::unique_ptr<LoopDevice> loop;
    if (disguiseCase.given == Given::ManualMachineFile || disguiseCase.given == Given::DriveLoop) {
        loop = std::make_unique<LoopDevice>(*this / "disk.img", true);
        if (loop->Device().empty()) GTEST_SKIP() << LoopDevice::Missing;
    }
    ToolRun run;
    switch (disguiseCase.given) {
        case Given::ManualMachineFile:
            // As the manual's daily check writes it, and as its service runs it.
            std::ofstream(*this / "sda.toml") << "[drives.C]\nimage = \"" << loop->Device()
                                              << "\"\nformat = \"raw\"\nwrite_protected = true\n";
            run = Check({"--require-formats", "--machine", "sda.toml"});
            break;
        case Given::DriveLoop: run = Check({"--drive", "C=" + loop->Device()}); break;
        case Given::DriveFile: run = Check({"--drive", "C=disk.img"}); break;
        case Given::DriveFileRaw: run = Check({"--drive", "C:raw=disk.img"}); break;
        case Given::MachineFileRaw:
            std::ofstream(*this / "m.toml") << "[drives.C]\nimage = 'disk.img'\nformat = 'raw'\n";
            run = Check({"--machine", "m.toml"});
            break;
        case Given::NamedAsDisguised:
            run = Check({"--drive", std::string("C:") + (qcow ? "qcow2" : "vhd") + "=disk.img"});
            break;
    }
    if (disguiseCase.given == Given::NamedAsDisguised) {
        // The disguise is a real one: read in its format, the clean copy is what is seen.
        EXPECT_EQ(run.exitCode, 0) << run.ScreenText() << run.standardError;
        EXPECT_NE(run.ScreenText().find("Partition-table ...OK."), std::string::npos) << run.ScreenText();
    } else if (disguiseCase.given == Given::DriveFile && qcow) {
        EXPECT_EQ(run.exitCode, 78) << run.ScreenText();
        EXPECT_EQ(
            run.standardError,
            "secwatch: --drive C=disk.img: 'disk.img' is both a boot sector and a qcow2 header: name its "
            "format\n");
    } else {
        EXPECT_EQ(run.exitCode, 255) << run.ScreenText() << run.standardError;
        EXPECT_NE(run.ScreenText().find("The partitiontable differs from the saved one."), std::string::npos)
            << run.ScreenText();
        // Only a format the content told is said so on stderr.
        const bool told = disguiseCase.given == Given::DriveFile;
        EXPECT_EQ(run.standardError.find("is read as a fixed VHD (its data as raw bytes), as its last sector "
                                         "tells") != std::string::npos,
                  told)
            << run.standardError;
    }
    EXPECT_EQ(Checksum(*this / "disk.img"), before_);
}

INSTANTIATE_TEST_SUITE_P(EveryWayTheCheckIsGiven, DisguisedDisk, testing::ValuesIn(DisguiseCases()),
                         [](const testing::TestParamInfo<DisguiseCase>& info) {
                             return CaseName(info.param);
                         });

// --- A file the run holds is never a disk ---

enum class RunFile : uint8_t { MachineFile, Program };
// What the run file is named as: a drive's image, a qcow2 image's backing
// file, a VMDK descriptor's extent.
enum class AsPart : uint8_t { Image, Parent, Extent };
// Who names it: the machine file (78) or --drive (64).
enum class NamedBy : uint8_t { MachineFile, DriveOption };

constexpr const char* RunFileNames[] = {"MachineFile", "Program"};
constexpr const char* AsPartNames[] = {"Image", "Parent", "Extent"};
constexpr const char* NamedByNames[] = {"ByMachineFile", "ByDriveOption"};

struct RunFileCase {
    RunFile file;
    AsPart as;
    NamedBy by;
};

std::string CaseName(const RunFileCase& runFileCase) {
    return std::string(RunFileNames[static_cast<int>(runFileCase.file)]) + "_As" +
           AsPartNames[static_cast<int>(runFileCase.as)] + "_" +
           NamedByNames[static_cast<int>(runFileCase.by)];
}

void PrintTo(const RunFileCase& runFileCase, std::ostream* out) { *out << CaseName(runFileCase); }

std::vector<RunFileCase> RunFileCases() {
    std::vector<RunFileCase> cases;
    for (const RunFile file : {RunFile::MachineFile, RunFile::Program})
        for (const AsPart as : {AsPart::Image, AsPart::Parent, AsPart::Extent})
            for (const NamedBy by : {NamedBy::MachineFile, NamedBy::DriveOption})
                cases.push_back({file, as, by});
    return cases;
}

// A VMDK descriptor whose one flat extent of 2048 sectors is `extent`.
std::string FlatDescriptor(const std::string& extent) {
    return "# Disk "
           "DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\ncreateType=\"monolithicFlat\"\n\n"
           "RW 2048 FLAT \"" +
           extent +
           "\" 0\n\nddb.virtualHWVersion = \"4\"\nddb.geometry.cylinders = \"2\"\n"
           "ddb.geometry.heads = \"16\"\nddb.geometry.sectors = \"63\"\nddb.adapterType = \"ide\"\n";
}

class RunFileAsDisk : public testing::TestWithParam<RunFileCase> {
protected:
    fs::path operator/(const std::string& name) const { return folder_ / name; }

    TempDir folder_;
};

// SECBACK, answered Y, would write the boot sector into the file; the run
// is refused before it starts, naming the file, and the file is as it was.
TEST_P(RunFileAsDisk, IsRefusedWhenTheMachineIsBuilt) {
    const RunFileCase& runFileCase = GetParam();
    const fs::path program = *this / "secback";
    fs::copy_file(ToolPath("secback"), program);
    WriteBytes(*this / "SAVED.IMG", Bytes(512, 0xF6));
    const std::string held = runFileCase.file == RunFile::MachineFile ? "m.toml" : "secback";
    std::string disk = held;
    const std::string drive = runFileCase.as == AsPart::Image ? "A" : "C";
    switch (runFileCase.as) {
        case AsPart::Image: break;
        case AsPart::Parent:
            std::ofstream(*this / "m.toml") << "\n";
            ASSERT_TRUE(Shell("cd " + Quote(folder_.Path()) + " && qemu-img create -q -f qcow2 -b " + held +
                              " -F raw top.qcow2 1M"));
            disk = "top.qcow2";
            break;
        case AsPart::Extent:
            std::ofstream(*this / "c.vmdk") << FlatDescriptor(held);
            disk = "c.vmdk";
            break;
    }
    std::vector<std::string> arguments = {"--keys", "y", "--machine", "m.toml"};
    if (runFileCase.by == NamedBy::MachineFile) {
        std::ofstream(*this / "m.toml")
            << "[drives." << drive << "]\nimage = '" << disk << "'\ncylinders = 1\nheads = 1\nsectors = 1\n";
    } else {
        std::ofstream(*this / "m.toml") << "[keyboard]\nkeys = ['y']\n";
        arguments.push_back("--drive");
        arguments.push_back(drive + "=" + disk);
    }
    arguments.push_back("SAVED.IMG");
    const std::string before = Checksum(*this / held);
    const ToolRun run = RunProgram(program, arguments, folder_.Path(), Patience);
    EXPECT_EQ(run.exitCode, runFileCase.by == NamedBy::MachineFile ? 78 : 64) << run.standardError;
    const std::string what = runFileCase.file == RunFile::MachineFile
                                 ? "is the machine file m.toml, which is never a disk"
                                 : "is the running program ";
    EXPECT_NE(run.standardError.find(what), std::string::npos) << run.standardError;
    EXPECT_NE(run.standardError.find("which is never a disk"), std::string::npos) << run.standardError;
    EXPECT_EQ(run.standardError.find('\n'), run.standardError.size() - 1) << run.standardError;
    EXPECT_EQ(Checksum(*this / held), before);
}

INSTANTIATE_TEST_SUITE_P(EveryPartByEitherName, RunFileAsDisk, testing::ValuesIn(RunFileCases()),
                         [](const testing::TestParamInfo<RunFileCase>& info) {
                             return CaseName(info.param);
                         });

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
