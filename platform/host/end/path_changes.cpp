// SPDX-License-Identifier: MIT
// The report's lines on stderr for a tool that notes its changed records as
// it compares them (platform/notes.h): each in the one form of
// base/changed_bytes.h, with the record's drive and disk, written after the
// screen's rows.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/base/changed_bytes.h"
#include "platform/host/base/identity.h"
#include "platform/host/base/write_all.h"
#include "platform/host/end/path_changes.h"
#include "platform/host/machine/machine.h"
#include "platform/notes.h"

namespace {

using bootward::vpc::ByteRange;

struct NotedSector {
    uint64_t lba;
    std::vector<ByteRange> ranges;  // in the sector
};

// A record's changed sectors past these are counted, not listed.
constexpr size_t SectorsListed = 8;

struct NotedRecord {
    std::vector<NotedSector> sectors;
    uint8_t drive = 0x80;
    std::vector<std::string> lines;
};

NotedRecord& Noted() {
    static NotedRecord noted;
    return noted;
}

// "drive C: (disk.img)": the first hard disk as --drive names it, and its disk.
std::string DriveText() {
    const std::optional<size_t> index = bootward::vpc::DriveIndexOfNumber(Noted().drive);
    if (!index) return "drive";
    std::string text = std::string("drive ") + bootward::vpc::DriveLetter(*index) + ":";
    const auto& image = bootward::vpc::Pc().config.drives[*index].image;
    if (image) text += " (" + image->string() + ")";
    return text;
}

// A region's name as a line reads it: the screen's "After sector 0" is the
// sectors after it, "Boot of partition N" the partition's boot code, and a
// name that starts with no abbreviation (GPT, EBR, BIOS) starts in small.
std::string NaturalName(std::string_view record) {
    std::string name(record);
    if (name.starts_with("After ")) name = "sectors after " + name.substr(6);
    else if (name.starts_with("Boot of ")) name = "boot code of " + name.substr(8);
    if (name.size() > 1 && name[0] >= 'A' && name[0] <= 'Z' && name[1] >= 'a' && name[1] <= 'z')
        name[0] = static_cast<char>(name[0] - 'A' + 'a');
    return name;
}

}  // namespace

namespace bootward::platform {

void NoteDrive(uint8_t drive) { Noted().drive = drive; }

void NoteChangedBytes(uint64_t lba, const uint8_t* now, const uint8_t* saved, uint16_t length) {
    std::vector<ByteRange> ranges =
        bootward::vpc::ChangedRanges(std::span(saved, length), std::span(now, length), 0, length);
    if (!ranges.empty()) Noted().sectors.push_back({lba, std::move(ranges)});
}

void NoteChangedRecord(std::string_view record, uint64_t first, uint32_t count, std::string_view change) {
    NotedRecord& noted = Noted();
    const std::string name = NaturalName(record) + " of " + DriveText();
    const std::string tool = bootward::vpc::HostTool.name;
    const std::string lbas =
        " at LBA " + std::to_string(first) + (count > 1 ? "-" + std::to_string(first + count - 1) : "");
    if (noted.sectors.empty())
        noted.lines.push_back(tool + ": the " + name + lbas + " " + std::string(change));
    const size_t listed = std::min(noted.sectors.size(), SectorsListed);
    for (size_t index = 0; index < listed; ++index)
        noted.lines.push_back(bootward::vpc::ChangedRecordLine(tool, name, noted.sectors[index].lba, 1,
                                                               noted.sectors[index].ranges));
    if (noted.sectors.size() > listed)
        noted.lines.push_back(tool + ": the " + name + lbas + ": " +
                              std::to_string(noted.sectors.size() - listed) + " more sectors changed");
    noted.sectors.clear();
}

void NoteChangedSize(uint64_t saved, uint64_t now) {
    Noted().lines.push_back(std::string(bootward::vpc::HostTool.name) + ": " + DriveText() + " has " +
                            std::to_string(now) + " sectors; the file was saved from a disk of " +
                            std::to_string(saved));
}

}  // namespace bootward::platform

namespace bootward::vpc {

void WritePathChanges() {
    for (const std::string& line : Noted().lines) WriteAll(2, line + "\n");
}

}  // namespace bootward::vpc
