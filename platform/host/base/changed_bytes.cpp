// SPDX-License-Identifier: MIT
// The one form of the lines that say where a disk record differs from its
// saved copy.
#include "platform/host/base/changed_bytes.h"

#include <algorithm>

namespace bootward::vpc {

// A `from` at or past the clamped end gives an empty result.
std::vector<ByteRange> ChangedRanges(std::span<const uint8_t> saved, std::span<const uint8_t> now,
                                     size_t from, size_t to) {
    std::vector<ByteRange> ranges;
    // Clamping to the shorter buffer keeps both lookups below in bounds. Bytes past its end are
    // not compared, so a difference in length alone yields no range.
    to = std::min({to, saved.size(), now.size()});
    for (size_t at = from; at < to; ++at) {
        if (saved[at] == now[at]) continue;
        const auto offset = static_cast<uint32_t>(at);
        // A byte right after the last range extends it, and an equal byte between ends the run:
        // differences at 450, 451 and 453 become 450-451 and 453.
        if (!ranges.empty() && ranges.back().last + 1 == offset) ranges.back().last = offset;
        else ranges.push_back({offset, offset});
    }
    return ranges;
}

// True for an empty list too, so a caller that needs an actual change must test for that itself.
bool RangesWithin(std::span<const ByteRange> ranges, uint32_t first, uint32_t last) {
    return std::all_of(ranges.begin(), ranges.end(),
                       [&](const ByteRange& range) { return range.first >= first && range.last <= last; });
}

std::string ChangedRecordLine(std::string_view tool, std::string_view record, uint64_t lba, uint64_t sectors,
                              std::span<const ByteRange> ranges, std::string_view note) {
    std::string line = std::string(tool) + ": the " + std::string(record) + " at LBA " + std::to_string(lba);
    // The last sector is included: 3 sectors from LBA 2 read "2-4".
    if (sectors > 1) line += "-" + std::to_string(lba + sectors - 1);
    line += " differs in bytes ";
    // With 11 ranges, 8 are written out and the line ends its list with "and 3 more ranges".
    const size_t listed = std::min(ranges.size(), RangesListed);
    for (size_t index = 0; index < listed; ++index) {
        if (index > 0) line += ", ";
        line += std::to_string(ranges[index].first);
        if (ranges[index].last != ranges[index].first) line += "-" + std::to_string(ranges[index].last);
    }
    if (ranges.size() > listed) line += " and " + std::to_string(ranges.size() - listed) + " more ranges";
    if (!note.empty()) line += ": " + std::string(note);
    return line;
}

}  // namespace bootward::vpc
