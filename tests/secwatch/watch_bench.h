// SPDX-License-Identifier: MIT
// A test bench for the compare tool: a fresh folder with its own installed
// copy of secwatch, sample disks, and machine files assembled from parts.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/run_tool.h"

namespace bootward::test {

// Parts of a machine file; Machine() joins them under a BIOS profile.
std::string FloppyDrive(char letter, const std::filesystem::path& image);
std::string EmptyDrive(char letter);
// sfdisk writes CHS for 255 heads.
std::string HardDiskDrive(char letter, const std::filesystem::path& image);
// Hides C: cylinder 0, head 0, sector 1 behind the copy at sector 7, as a
// stealth virus that moved the original partition-table sector does.
std::string StealthResident();
std::string Fault(const std::string& on, int nth, const std::string& effect);
std::string Keys(const std::vector<std::string>& keys);
std::string Machine(const std::string& bios, const std::vector<std::string>& parts);

RunOptions InFolder(const std::filesystem::path& folder, const std::string& machine);

// The six words of the installation record in a program file.
using RecordWords = std::array<uint16_t, 6>;
enum RecordWord { Int40Offset, Int40Segment, EntryOffset, EntrySegment, EntryBytes01, EntryBytes23 };
RecordWords ReadRecord(const std::filesystem::path& program);
void PatchRecord(const std::filesystem::path& program, RecordWord word, uint16_t value);
// How many times the record's marker occurs in a file.
int CountMarkers(const std::filesystem::path& program);

// The screen rows of a run, trailing blanks removed.
std::vector<std::string> Rows(const ToolRun& run);
int DiskReads(const ToolRun& run);
// Every int 13h request of the run reached the ROM routine first.
bool AllReadsEnteredRom(const ToolRun& run);

const std::string& BannerRow();
const std::string& SeparatorRow();

class WatchBench {
public:
    // An installed copy of secwatch, made on a clean machine of `bios`.
    explicit WatchBench(const std::string& bios = "at");

    const std::filesystem::path& Folder() const { return folder_.Path(); }
    std::filesystem::path operator/(const std::string& name) const { return folder_ / name; }
    std::filesystem::path Secwatch() const { return folder_ / "secwatch"; }

    // A copy of the built secwatch, not yet installed.
    void CopySecwatch();
    // secinst with its arguments, in this folder.
    ToolRun Install(const std::string& machine, const std::vector<std::string>& arguments);
    ToolRun Watch(const std::vector<std::string>& arguments, const std::string& machine);
    ToolRun Store(const std::vector<std::string>& arguments, const std::string& machine);

    // Sample disks made with mkfs.fat and sfdisk.
    std::filesystem::path MakeFloppy(const std::string& name);
    std::filesystem::path MakeHardDisk(const std::string& name);

    // Image files as the save tool writes them, from a disk image's sectors.
    std::filesystem::path SaveFloppyImage(const std::filesystem::path& floppy, const std::string& name);
    std::filesystem::path SaveHardDiskImage(const std::filesystem::path& disk, const std::string& name);

private:
    TempDir folder_;
};

}  // namespace bootward::test
