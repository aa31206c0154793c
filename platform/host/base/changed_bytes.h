// SPDX-License-Identifier: MIT
// Where a record read from a disk differs from the copy saved of it, said
// in one line on stderr. Every program that compares disk records with
// saved ones writes its lines in this one form, a line for each changed
// sector, its bytes counted from that sector's first byte:
//
//   secwatch: the boot sector of drive A: at LBA 0 differs in bytes 43-53: only in the FAT label
//   and serial fields (a relabel)
//   secwatch: the partition-table sector of harddisk 0 at LBA 0 differs in bytes 446, 450-461
//   secpath: the GPT entries of drive C: (disk.img) at LBA 11 differs in bytes 392-395
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bootward::vpc {

// Bytes `first` to `last` of a record, both included.
struct ByteRange {
    uint32_t first;
    uint32_t last;
};

// The ranges where `saved` and `now` differ, from byte `from` up to (not
// including) byte `to`, each run of differing bytes one range.
std::vector<ByteRange> ChangedRanges(std::span<const uint8_t> saved, std::span<const uint8_t> now,
                                     size_t from, size_t to);

// At most this many ranges are listed; the line counts the rest.
constexpr size_t RangesListed = 8;

// Whether every range lies within [first, last].
bool RangesWithin(std::span<const ByteRange> ranges, uint32_t first, uint32_t last);

// The line, without its line break: "<tool>: the <record> at LBA
// <first>[-<last>] differs in bytes <ranges>[ and <n> more ranges][: <note>]".
// `sectors` is how many sectors the record spans from `lba`.
std::string ChangedRecordLine(std::string_view tool, std::string_view record, uint64_t lba, uint64_t sectors,
                              std::span<const ByteRange> ranges, std::string_view note = {});

}  // namespace bootward::vpc
