// SPDX-License-Identifier: MIT
// The report's lines on stderr for a tool that notes its changed records as
// it compares them (platform/notes.h): each in the one form of
// base/changed_bytes.h, with the record's drive and disk, written after the
// screen's rows.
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

struct NotedRecord {
    std::vector<ByteRange> ranges;
    uint32_t sectors = 0;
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

}  // namespace

namespace platform {

void NoteDrive(uint8_t drive) { Noted().drive = drive; }

void NoteChangedBytes(uint32_t offset, const uint8_t* now, const uint8_t* saved, uint16_t length) {
    NotedRecord& noted = Noted();
    const std::vector<ByteRange> ranges =
        bootward::vpc::ChangedRanges(std::span(saved, length), std::span(now, length), 0, length);
    if (ranges.empty()) return;
    ++noted.sectors;
    for (ByteRange range : ranges) {
        range.first += offset;
        range.last += offset;
        if (!noted.ranges.empty() && noted.ranges.back().last + 1 == range.first)
            noted.ranges.back().last = range.last;
        else noted.ranges.push_back(range);
    }
}

void NoteChangedRecord(std::string_view record, uint64_t first, uint32_t count, std::string_view change) {
    NotedRecord& noted = Noted();
    const std::string name = std::string(record) + " of " + DriveText();
    std::string line;
    const std::string tool = bootward::vpc::HostTool.name;
    if (noted.ranges.empty()) {
        line = tool + ": the " + name + " at LBA " + std::to_string(first);
        if (count > 1) line += "-" + std::to_string(first + count - 1);
        line += " " + std::string(change);
    } else {
        line = bootward::vpc::ChangedRecordLine(
            tool, name, first, count, noted.ranges,
            std::to_string(noted.sectors) + (noted.sectors == 1 ? " sector" : " sectors") + " changed");
    }
    noted.ranges.clear();
    noted.sectors = 0;
    noted.lines.push_back(line);
}

}  // namespace platform

namespace bootward::vpc {

void WritePathChanges() {
    for (const std::string& line : Noted().lines) WriteAll(2, line + "\n");
}

}  // namespace bootward::vpc
