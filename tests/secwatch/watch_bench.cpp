// SPDX-License-Identifier: MIT
// The compare tool's test bench: installed copies, sample disks, machine files.
#include "tests/secwatch/watch_bench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "secwatch/profile.h"

namespace bootward::test {
namespace {

// Supplies what the secwatch tests share: machine descriptions built as TOML text, access to the
// installation record inside a program file, and readings of a finished run. The part builders
// return text fragments that Machine joins, and the bench methods pass the result through InFolder
// so each tool runs in the bench's own folder. The record is found by searching the program for
// this marker; its six words follow directly after it. The constructor copies secwatch and
// installs that copy, so Watch can be called at once, while the Save methods build image files
// straight from disk sectors without running a tool.
const Bytes Marker = {0xEB, 'S', 'W', 'R', 'E', 'C', 0x13, 0x40};

// memchr and memcmp: the host program is megabytes, and the tests are built
// without optimisation.
std::vector<size_t> MarkerOffsets(const Bytes& bytes) {
    std::vector<size_t> offsets;
    // The subtraction below is unsigned, so a file shorter than the marker would wrap around and
    // send the search far past the buffer.
    if (bytes.size() < Marker.size()) return offsets;
    const uint8_t* const begin = bytes.data();
    const uint8_t* const last = begin + (bytes.size() - Marker.size());
    for (const uint8_t* at = begin; at <= last; ++at) {
        // Jumps to the next candidate first byte. The search stops at the last position where a
        // whole marker still fits, so the memcmp below stays inside the buffer.
        at = static_cast<const uint8_t*>(std::memchr(at, Marker[0], static_cast<size_t>(last - at) + 1));
        if (at == nullptr) break;
        if (std::memcmp(at, Marker.data(), Marker.size()) == 0)
            offsets.push_back(static_cast<size_t>(at - begin));
    }
    return offsets;
}

size_t RecordWordsOffset(const Bytes& bytes) {
    const std::vector<size_t> offsets = MarkerOffsets(bytes);
    // EXPECT records the failure but does not return, so the next line must cope with no marker
    // (offset 0) and with several (the first one).
    EXPECT_EQ(offsets.size(), 1u) << "installation record markers";
    return offsets.empty() ? 0 : offsets.front() + Marker.size();
}

}  // namespace

RunOptions InFolder(const std::filesystem::path& folder, const std::string& machine) {
    RunOptions options;
    options.workDir = folder;
    options.machine = machine;
    return options;
}

std::string FloppyDrive(char letter, const std::filesystem::path& image) {
    return std::string("[drives.") + letter + "]\nimage = " + TomlPath(image) + "\n";
}

std::string EmptyDrive(char letter) { return std::string("[drives.") + letter + "]\n"; }

std::string HardDiskDrive(char letter, const std::filesystem::path& image) {
    // The two extra keys land in the drive's table because FloppyDrive opens no other table after
    // its header.
    return FloppyDrive(letter, image) + "heads = 255\nsectors = 63\n";
}

std::string StealthResident() {
    return "[[resident]]\nkind = \"stealth\"\ndrive = \"C\"\n"
           "hide = { cylinder = 0, head = 0, sector = 1 }\n"
           "from = { cylinder = 0, head = 0, sector = 7 }\n";
}

std::string Fault(const std::string& on, int nth, const std::string& effect) {
    return "[[fault]]\non = \"" + on + "\"\nnth = " + std::to_string(nth) + "\n" + effect + "\n";
}

std::string Keys(const std::vector<std::string>& keys) {
    // Gives, for example, keys = ["x", "Break"]. Use one such part per machine, since TOML forbids
    // defining [keyboard] twice.
    std::string list;
    for (const std::string& key : keys) list += (list.empty() ? "\"" : ", \"") + key + "\"";
    return "[keyboard]\nkeys = [" + list + "]\n";
}

std::string Machine(const std::string& bios, const std::vector<std::string>& parts) {
    // The bios key must come before the parts: in TOML a bare key after a table header belongs to
    // that table.
    std::string machine = "bios = \"" + bios + "\"\n";
    for (const std::string& part : parts) machine += part;
    return machine;
}

RecordWords ReadRecord(const std::filesystem::path& program) {
    const Bytes bytes = ReadBytes(program);
    const size_t at = RecordWordsOffset(bytes);
    RecordWords words{};
    // Words are stored low byte first, so 8A 2E reads as 0x2E8A. Words that would run past the end
    // of the file stay zero.
    for (size_t index = 0; index < words.size() && at + 2 * index + 1 < bytes.size(); ++index)
        words[index] = static_cast<uint16_t>(bytes[at + 2 * index] | bytes[at + 2 * index + 1] << 8);
    return words;
}

void PatchRecord(const std::filesystem::path& program, RecordWord word, uint16_t value) {
    Bytes bytes = ReadBytes(program);
    // The enumerator is the word's index, so EntryOffset (2) is 4 bytes into the record.
    const size_t at = RecordWordsOffset(bytes) + 2 * static_cast<size_t>(word);
    bytes[at] = static_cast<uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
    WriteBytes(program, bytes);
}

int CountMarkers(const std::filesystem::path& program) {
    return static_cast<int>(MarkerOffsets(ReadBytes(program)).size());
}

std::vector<std::string> Rows(const ToolRun& run) {
    std::vector<std::string> rows;
    if (run.dump.is_null()) return rows;
    for (size_t row = 1; row <= run.dump["text"].size(); ++row)
        rows.push_back(run.TrimmedRow(static_cast<int>(row)));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

int DiskReads(const ToolRun& run) {
    // -1 keeps a run without a dump apart from a run that made no reads.
    if (run.dump.is_null()) return -1;
    const auto calls = run.DiskCalls();
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [](const DiskCall& call) { return call.function == 2; }));
}

bool AllReadsEnteredRom(const ToolRun& run) {
    const auto calls = run.DiskCalls();
    // all_of is true for an empty list, so a run without disk calls has to be ruled out first.
    return !calls.empty() && std::all_of(calls.begin(), calls.end(),
                                         [](const DiskCall& call) { return call.entered == "rom"; });
}

const std::string& BannerRow() {
    static const std::string row{SecwatchProfile.banner};
    return row;
}

const std::string& SeparatorRow() {
    // Built on first call and kept until the program ends, so a static test table may hold its
    // c_str().
    static const std::string row = [] {
        std::string line;
        for (int column = 0; column < 76; ++column) line += "\u2500";
        return line;
    }();
    return row;
}

WatchBench::WatchBench(const std::string& bios) {
    // The copy must exist before secinst is given its path.
    CopySecwatch();
    const ToolRun installed = Install(Machine(bios, {}), {Secwatch().string()});
    EXPECT_EQ(installed.exitCode, 0) << installed.standardError;
}

void WatchBench::CopySecwatch() {
    // Overwriting lets a test call this again to replace the installed copy with the one as built.
    std::filesystem::copy_file(ToolPath("secwatch"), Secwatch(),
                               std::filesystem::copy_options::overwrite_existing);
}

ToolRun WatchBench::Install(const std::string& machine, const std::vector<std::string>& arguments) {
    return RunTool("secinst", arguments, InFolder(Folder(), machine));
}

ToolRun WatchBench::Watch(const std::vector<std::string>& arguments, const std::string& machine) {
    return RunTool(Secwatch().string(), arguments, InFolder(Folder(), machine));
}

ToolRun WatchBench::Store(const std::vector<std::string>& arguments, const std::string& machine) {
    return RunTool("secstore", arguments, InFolder(Folder(), machine));
}

std::filesystem::path WatchBench::MakeFloppy(const std::string& name) {
    const std::filesystem::path image = folder_ / name;
    // The member hides the free function of the same name, hence the full qualification.
    bootward::test::MakeFloppy(image, 1440);
    return image;
}

std::filesystem::path WatchBench::MakeHardDisk(const std::string& name) {
    const std::filesystem::path image = folder_ / name;
    bootward::test::MakeHardDisk(image, 8, "start=2048, type=6, bootable\n");
    return image;
}

std::filesystem::path WatchBench::SaveFloppyImage(const std::filesystem::path& floppy,
                                                  const std::string& name) {
    WriteBytes(folder_ / name, ReadImageSector(floppy, 0));
    return folder_ / name;
}

std::filesystem::path WatchBench::SaveHardDiskImage(const std::filesystem::path& disk,
                                                    const std::string& name) {
    Bytes image = ReadImageSector(disk, 0);
    // The partition-table sector comes first and partition 1's boot sector second, so the boot
    // sector starts at byte 512.
    const Bytes boot = ReadImageSector(disk, PartitionStart(disk, 1));
    image.insert(image.end(), boot.begin(), boot.end());
    WriteBytes(folder_ / name, image);
    return folder_ / name;
}

}  // namespace bootward::test
