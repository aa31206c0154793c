// SPDX-License-Identifier: MIT
// SETSCRN.COM MODE [ATTRIBUTE]: sets the screen up for the next program.
//
// Sets video mode MODE (hex) and, when an ATTRIBUTE (hex) is given, fills
// the screen with blanks in that attribute, as a program before the tool
// might have left it.
#include "platform/process.h"
#include "platform/video.h"

namespace bootward {

namespace {

int HexDigit(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return -1;
}

// The next hex word of the tail from `index` on; false at the end.
bool NextNumber(const platform::CommandTail& tail, uint16_t& index, uint8_t& number) {
    while (index < tail.length && tail.characters[index] <= ' ') ++index;
    if (index == tail.length) return false;
    number = 0;
    for (; index < tail.length && tail.characters[index] > ' '; ++index) {
        const int digit = HexDigit(tail.characters[index]);
        if (digit < 0) platform::ExitProgram(2);
        number = static_cast<uint8_t>(number << 4 | digit);
    }
    return true;
}

}  // namespace

void ProgramMain() {
    const platform::CommandTail tail = platform::GetCommandTail();
    uint16_t index = 0;
    uint8_t mode = 0;
    if (!NextNumber(tail, index, mode)) platform::ExitProgram(1);
    platform::SetVideoMode(mode);
    uint8_t attribute = 0;
    if (!NextNumber(tail, index, attribute)) return;
    platform::ScrollUp(0, attribute, {0, 0}, {79, 24});
}

}  // namespace bootward
