// SPDX-License-Identifier: MIT
// BIOS keyboard service, int 16h.
#include "platform/keyboard.h"

#include "platform/dos/calls.h"

namespace bootward::platform {

namespace {

constexpr uint32_t ZeroFlag = 0x10000;

// Function 01h answers with ZF set when no key waits.
bool KeyWaiting() { return (KeyboardCall(dos::Function(0x01)) & ZeroFlag) == 0; }

}  // namespace

uint16_t ReadKeyWord() {
    return static_cast<uint16_t>(KeyboardCall(dos::Function(0x00)));  // wait for a key
}

void FlushKeyboard() {
    while (KeyWaiting()) ReadKeyWord();
}

}  // namespace bootward::platform
