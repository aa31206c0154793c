// SPDX-License-Identifier: MIT
// The report's lines on stderr: each changed record with its LBAs and the
// ranges of its bytes that changed, in one form for every tool.
#include <string>
#include <utility>
#include <vector>

#include "platform/host/identity.h"
#include "platform/host/machine.h"
#include "platform/notes.h"

namespace {

// Compared bytes gather in one function-local static until a record is reported. NoteChangedBytes
// compares a block and adds its differences, and NoteChangedRecord turns what has gathered into
// one line and empties the store. All the comparisons for a record must therefore come before its
// report, with no other record's in between.
constexpr size_t MostRanges = 8;

struct ChangedBytes {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // first and last byte
    uint32_t sectors = 0;
};

ChangedBytes& Noted() {
    static ChangedBytes noted;
    return noted;
}

std::string RangesText(const ChangedBytes& noted) {
    std::string text;
    const size_t shown = std::min(noted.ranges.size(), MostRanges);
    for (size_t index = 0; index < shown; ++index) {
        const auto [first, last] = noted.ranges[index];
        text += index == 0 ? ", bytes " : ", ";
        text += std::to_string(first);
        if (last != first) text += "-" + std::to_string(last);
    }
    if (noted.ranges.size() > shown) text += " and " + std::to_string(noted.ranges.size() - shown) + " more";
    return text;
}

}  // namespace

namespace platform {

// The offset is where this block begins within the record. Blocks should come in ascending order,
// since a new byte is joined only to the last range: after a block ending in a change at 511, a
// change at offset 512 extends that range.
void NoteChangedBytes(uint32_t offset, const uint8_t* now, const uint8_t* saved, uint16_t length) {
    ChangedBytes& noted = Noted();
    bool changed = false;
    for (uint32_t index = 0; index < length; ++index) {
        if (now[index] == saved[index]) continue;
        changed = true;
        const uint32_t byte = offset + index;
        if (!noted.ranges.empty() && noted.ranges.back().second + 1 == byte)
            noted.ranges.back().second = byte;
        else noted.ranges.emplace_back(byte, byte);
    }
    // Counts calls that found a difference, so a caller passes one sector at a time.
    if (changed) ++noted.sectors;
}

void NoteChangedRecord(std::string_view record, uint64_t first, uint32_t count, std::string_view change) {
    ChangedBytes& noted = Noted();
    std::string line = std::string(bootward::vpc::HostTool.name) + ": " + std::string(record) + ", LBA " +
                       std::to_string(first);
    // The end is inclusive: first 34 with count 33 gives "34-66".
    if (count > 1) line += "-" + std::to_string(first + count - 1);
    line += ": ";
    // With no differences gathered, the caller's phrase stands in for the byte ranges.
    if (noted.ranges.empty()) line += std::string(change);
    else
        line += std::to_string(noted.sectors) + (noted.sectors == 1 ? " sector" : " sectors") + " changed" +
                RangesText(noted);
    noted = ChangedBytes{};
    bootward::vpc::HostNote(line);
}

}  // namespace platform
