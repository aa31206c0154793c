// SPDX-License-Identifier: MIT
// BIOS keyboard service (int 16h).
#pragma once
#include <cstdint>

namespace bootward::platform {

// Waits for a key and takes it: scan code in the high byte, character code
// in the low byte (int 16h AH=00h). Ctrl-Break leaves the word 0000h.
uint16_t ReadKeyWord();

// Discards every key waiting in the keyboard's buffer.
void FlushKeyboard();

}  // namespace bootward::platform
