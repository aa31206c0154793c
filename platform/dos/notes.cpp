// SPDX-License-Identifier: MIT
// The report's lines for logs: DOS has none.
#include "platform/notes.h"

namespace bootward::platform {

void NoteDrive(uint8_t) {}

void NoteChangedBytes(uint64_t, const uint8_t*, const uint8_t*, uint16_t) {}

void NoteChangedRecord(std::string_view, uint64_t, uint32_t, std::string_view) {}

void NoteChangedSize(uint64_t, uint64_t) {}

}  // namespace bootward::platform
