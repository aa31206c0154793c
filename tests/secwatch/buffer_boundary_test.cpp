// SPDX-License-Identifier: MIT
// The three tools on a BIOS that refuses a transfer whose buffer runs across
// a 64 KiB boundary of physical memory (dma_boundary = true), loaded at
// segments that move the boundary across their storage: each save, check and
// put-back leaves the files, the screen, the disk requests and the exit
// status it leaves at segment 1000h.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/secwatch/watch_bench.h"

namespace bootward::test {
namespace {

namespace fs = std::filesystem;

// Where a partitioner puts a partition past cylinder 1023 (10 GiB), read
// through the int 13h extensions.
constexpr uint64_t FarBootLba = 20971520;

// The program's storage is seen from offset 4000h on: from segment 0C00h down
// to 0B00h the boundary at 10000h runs through its first 4 KiB, 64 bytes
// further at each step, so each of its sector buffers is crossed at several.
std::vector<std::string> MovedSegments() {
    std::vector<std::string> segments;
    for (unsigned segment = 0x0B00; segment <= 0x0C00; segment += 4) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%04X", segment);
        segments.emplace_back(text);
    }
    return segments;
}

enum class Disk { Diskette, HardDisk, FarPartition };

// The image file a run is given, saved from its disk before the runs.
enum class Saved { None, DisketteBoot, HardDiskRecords };

// What a run leaves besides its dump: the saved file or the diskette.
enum class Leaves { SavedFile, Diskette, Nothing };

struct BoundaryCase {
    const char* name;
    const char* tool;
    std::vector<std::string> arguments;  // the image file last
    Disk disk;
    Saved saved;
    int changedByte;  // of the image file given, -1 for none
    Leaves leaves;
    int exitCode;  // at segment 1000h
};

void PrintTo(const BoundaryCase& value, std::ostream* out) { *out << value.name; }

constexpr const char* SavedName = "OUT.SAV";

// A changed byte 100 lies in the boot sector's compare window; byte 0 is
// the partition-table sector's.
const BoundaryCase BoundaryCases[] = {
    {"SaveDiskette", "secstore", {"A:", SavedName}, Disk::Diskette, Saved::None, -1, Leaves::SavedFile, 0},
    {"SaveHardDisk", "secstore", {"C:", SavedName}, Disk::HardDisk, Saved::None, -1, Leaves::SavedFile, 0},
    {"SavePartitionPastCylinder1023",
     "secstore",
     {"C:", SavedName},
     Disk::FarPartition,
     Saved::None,
     -1,
     Leaves::SavedFile,
     0},
    {"CheckDiskette",
     "secwatch",
     {"A:", "A.SAV"},
     Disk::Diskette,
     Saved::DisketteBoot,
     -1,
     Leaves::Nothing,
     0},
    {"CheckDisketteChanged",
     "secwatch",
     {"A:", "A.SAV"},
     Disk::Diskette,
     Saved::DisketteBoot,
     100,
     Leaves::Nothing,
     255},
    {"CheckHardDisk",
     "secwatch",
     {"C:", "C.SAV"},
     Disk::HardDisk,
     Saved::HardDiskRecords,
     -1,
     Leaves::Nothing,
     0},
    {"CheckPartitionTableChanged",
     "secwatch",
     {"C:", "C.SAV"},
     Disk::HardDisk,
     Saved::HardDiskRecords,
     0,
     Leaves::Nothing,
     255},
    {"CheckHardDiskBootSectorChanged",
     "secwatch",
     {"C:", "C.SAV"},
     Disk::HardDisk,
     Saved::HardDiskRecords,
     512 + 100,
     Leaves::Nothing,
     255},
    {"CheckPartitionPastCylinder1023",
     "secwatch",
     {"C:", "C.SAV"},
     Disk::FarPartition,
     Saved::HardDiskRecords,
     -1,
     Leaves::Nothing,
     0},
    {"PutBack", "secback", {"BACK.SAV"}, Disk::Diskette, Saved::DisketteBoot, 100, Leaves::Diskette, 0},
};

class BufferBoundary : public testing::TestWithParam<BoundaryCase> {
protected:
    void SetUp() override {
        const BoundaryCase& run = GetParam();
        floppy_ = bench_.MakeFloppy("a.img");
        pristineFloppy_ = ReadBytes(floppy_);
        if (run.disk == Disk::HardDisk) MakeHardDisk();
        if (run.disk == Disk::FarPartition) MakeFarPartition();
        if (run.saved == Saved::None) return;
        Bytes image = ReadImageSector(run.saved == Saved::DisketteBoot ? floppy_ : disk_, 0);
        if (run.saved == Saved::HardDiskRecords) {
            const Bytes boot =
                ReadImageSector(disk_, PartitionStart(disk_, run.disk == Disk::HardDisk ? 1 : 2));
            image.insert(image.end(), boot.begin(), boot.end());
        }
        if (run.changedByte >= 0) image[static_cast<size_t>(run.changedByte)] ^= 0xFF;
        WriteBytes(bench_ / run.arguments.back(), image);
    }

    void MakeHardDisk() {
        disk_ = bench_.MakeHardDisk("c.img");
        drive_ = HardDiskDrive('C', disk_);
    }

    // A 16 GiB sparse disk whose active partition starts at 10 GiB.
    void MakeFarPartition() {
        disk_ = bench_ / "far.img";
        Shell("truncate -s 16G " + disk_.string());
        Shell(
            "printf 'label: dos\\nstart=2048,size=1G,type=c\\nstart=10G,size=1G,type=c,bootable\\n' | "
            "sfdisk -q --no-reread --no-tell-kernel " +
            disk_.string());
        Shell("mkfs.fat -F 32 --offset=" + std::to_string(FarBootLba) + " " + disk_.string() +
              " 1048576 >/dev/null");
        drive_ = HardDiskDrive('C', disk_);
    }

    struct Outcome {
        ToolRun run;
        Bytes left;  // the saved file or the diskette after the run
    };

    // One run on a diskette as it was at the start, with no saved file yet.
    Outcome Run(const std::string& segmentLine) {
        const BoundaryCase& run = GetParam();
        WriteBytes(floppy_, pristineFloppy_);
        fs::remove(bench_ / SavedName);
        const std::string machine = Machine("at", {"dma_boundary = true\n" + segmentLine,
                                                   FloppyDrive('A', floppy_), drive_, Keys({"y", "x"})});
        const std::string tool = run.tool == std::string("secwatch") ? bench_.Secwatch().string() : run.tool;
        Outcome outcome{RunTool(tool, run.arguments, InFolder(bench_.Folder(), machine)), {}};
        if (run.leaves == Leaves::SavedFile && fs::exists(bench_ / SavedName))
            outcome.left = ReadBytes(bench_ / SavedName);
        if (run.leaves == Leaves::Diskette) outcome.left = ReadBytes(floppy_);
        return outcome;
    }

    WatchBench bench_;
    fs::path floppy_;
    Bytes pristineFloppy_;
    fs::path disk_;
    std::string drive_;
};

TEST_P(BufferBoundary, RunsAsAtSegment1000hWhereverTheBoundaryFalls) {
    const BoundaryCase& run = GetParam();
    const Outcome plain = Run("");
    ASSERT_EQ(plain.run.exitCode, run.exitCode) << plain.run.standardError << plain.run.ScreenText();
    ASSERT_FALSE(plain.run.dump.is_null());
    ASSERT_FALSE(plain.run.DiskCalls().empty());
    ASSERT_EQ(plain.left.empty(), run.leaves == Leaves::Nothing);
    if (run.leaves == Leaves::Diskette) {
        ASSERT_NE(plain.left, pristineFloppy_) << "the put-back wrote nothing";
    }
    for (const std::string& segment : MovedSegments()) {
        SCOPED_TRACE("program_segment = " + segment);
        const Outcome moved = Run("program_segment = " + segment + "\n");
        EXPECT_EQ(moved.run.exitCode, plain.run.exitCode) << moved.run.standardError;
        EXPECT_EQ(moved.run.standardError, plain.run.standardError);
        EXPECT_EQ(moved.run.standardOutput, plain.run.standardOutput);
        EXPECT_EQ(moved.run.dump, plain.run.dump) << moved.run.ScreenText();
        EXPECT_EQ(moved.left, plain.left);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, BufferBoundary, testing::ValuesIn(BoundaryCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bootward::test
