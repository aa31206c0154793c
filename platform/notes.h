// SPDX-License-Identifier: MIT
// What a report adds for logs and scripts on the host: one line on standard
// error per changed record, naming it, its LBAs and its changed bytes. DOS
// has no such line: there the calls do nothing.
#pragma once
#include <cstdint>
#include <string_view>

namespace platform {

// The bytes of the record being noted that differ between `now` and
// `saved`, `length` bytes from byte `offset` of the record.
void NoteChangedBytes(uint32_t offset, const uint8_t* now, const uint8_t* saved, uint16_t length);

// Ends the record: one line, "TOOL: RECORD, LBA FIRST[-LAST]: N sector(s)
// changed, bytes A-B, C, ..." (at most 8 ranges, then how many more), or
// `change` in place of what changed when no bytes were noted.
void NoteChangedRecord(std::string_view record, uint64_t first, uint32_t count, std::string_view change);

}  // namespace platform
