// SPDX-License-Identifier: MIT
// What a report adds for logs and scripts on the host: one line on standard
// error per changed record, naming it, its LBAs and its changed bytes. DOS
// has no such line: there the calls do nothing.
#pragma once
#include <cstdint>
#include <string_view>

namespace bootward::platform {

// The drive whose records are noted (80h, the first hard disk, until told).
void NoteDrive(uint8_t drive);

// The bytes of sector `lba` of the record being noted that differ between
// `now` and `saved` (`length` bytes, the sector's).
void NoteChangedBytes(uint64_t lba, const uint8_t* now, const uint8_t* saved, uint16_t length);

// Ends the record: one line for each changed sector, "TOOL: the RECORD of
// DRIVE at LBA N differs in bytes A-B, C, ..." (its bytes counted in that
// sector, at most 8 ranges, then how many more), at most 8 sectors, then
// "... at LBA FIRST-LAST: N more sectors changed"; or "... at LBA
// FIRST[-LAST] CHANGE" when no bytes were noted.
void NoteChangedRecord(std::string_view record, uint64_t first, uint32_t count, std::string_view change);

// A disk whose size is not the one its records were saved from: "TOOL:
// DRIVE has NOW sectors; the file was saved from a disk of SAVED".
void NoteChangedSize(uint64_t saved, uint64_t now);

}  // namespace bootward::platform
