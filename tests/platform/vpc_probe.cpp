// SPDX-License-Identifier: MIT
// A program that only ends, or reads keys first: with a tail starting with
// a digit it writes the tail on the screen and ends with that digit as its
// exit code; with "k" and a digit N it reads N key words and writes each in
// hex, then ends with 0.
#include "platform/hooks.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/video.h"

namespace bootward {

namespace {

volatile uint8_t BreakSeen = 0;
uint8_t Column = 0;

void Put(char character) {
    if (Column >= platform::ScreenColumns()) return;
    platform::SetCursorPosition({Column++, 0});
    platform::PutCharacter(static_cast<uint8_t>(character), 0x07);
}

void PutHex(uint16_t word) {
    constexpr char digits[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) Put(digits[(word >> shift) & 0xF]);
    Put(BreakSeen ? '!' : ' ');
    BreakSeen = 0;
}

}  // namespace

void ProgramMain() {
    const platform::CommandTail tail = platform::GetCommandTail();
    if (tail.length >= 2 && tail.characters[0] == 'k') {
        platform::InstallBreakHook(&BreakSeen);
        for (int count = tail.characters[1] - '0'; count > 0; --count) PutHex(platform::ReadKeyWord());
        platform::ExitProgram(0);
    }
    for (uint16_t index = 0; index < tail.length; ++index) Put(tail.characters[index]);
    platform::ExitProgram(tail.length == 0 ? 0 : static_cast<uint8_t>(tail.characters[0] - '0'));
}

}  // namespace bootward
