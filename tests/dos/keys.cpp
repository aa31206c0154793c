// SPDX-License-Identifier: MIT
// KEYS.COM KEY...: types keys ahead into the BIOS keyboard ring for the next program.
//
// The keys go in through int 16h AH=05h. A KEY is one character (with its
// US-layout scan code for letters) or #XXXX, a key word in hex (scan code
// high, character low: #3B00 is F1, #1C0D Enter, #011B Escape).
#include <cstdint>

#include "platform/process.h"

namespace bootward {

namespace {

// Scan codes of the letters a to z.
constexpr uint8_t LetterScanCodes[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                         0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                         0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

uint16_t CharacterKey(char character) {
    uint8_t scan = 0;
    if (character >= 'a' && character <= 'z') scan = LetterScanCodes[character - 'a'];
    if (character >= 'A' && character <= 'Z') scan = LetterScanCodes[character - 'A'];
    return static_cast<uint16_t>(scan << 8 | static_cast<uint8_t>(character));
}

int HexDigit(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return -1;
}

bool HexKey(const char* text, uint16_t length, uint16_t& key) {
    if (length != 5 || text[0] != '#') return false;
    key = 0;
    for (uint16_t index = 1; index < length; ++index) {
        const int digit = HexDigit(text[index]);
        if (digit < 0) return false;
        key = static_cast<uint16_t>(key << 4 | digit);
    }
    return true;
}

bool KeyWord(const char* text, uint16_t length, uint16_t& key) {
    if (length != 1) return HexKey(text, length, key);
    key = CharacterKey(text[0]);
    return true;
}

// Returns false when the ring is full.
bool StoreKey(uint16_t key) {
    uint8_t full;
    asm volatile("int $0x16" : "=a"(full) : "a"(0x0500), "c"(key) : "memory");
    return static_cast<uint8_t>(full) == 0;
}

}  // namespace

void ProgramMain() {
    const platform::CommandTail tail = platform::GetCommandTail();
    uint16_t index = 0;
    for (;;) {
        while (index < tail.length && tail.characters[index] <= ' ') ++index;
        if (index == tail.length) platform::ExitProgram(0);
        const uint16_t start = index;
        while (index < tail.length && tail.characters[index] > ' ') ++index;
        uint16_t key = 0;
        if (!KeyWord(tail.characters + start, index - start, key)) platform::ExitProgram(2);
        if (!StoreKey(key)) platform::ExitProgram(3);
    }
}

}  // namespace bootward
