// SPDX-License-Identifier: MIT
// Texts in fixed storage: assigning and appending within the capacity; the
// digits of numbers.
#include "shared/text.h"

namespace bootward {

// Keeps byte strings in fixed storage and turns numbers into digits without allocating. Both
// appends stop at 255 bytes and drop the rest without a report, so `length` stays within its one
// byte.
Text Scratch{};

void Text::Assign(std::string_view text) {
    length = 0;
    Append(text);
}

void Text::Append(std::string_view text) {
    for (char character : text) {
        if (length == TextCapacity) return;
        bytes[length] = character;
        ++length;
    }
}

void Text::Append(char character) {
    if (length == TextCapacity) return;
    bytes[length] = character;
    ++length;
}

void Text::Append(const Text& text) { Append(text.View()); }

Decimal DecimalOf(int32_t value) {
    Decimal decimal{};
    // Negating in unsigned arithmetic also covers the lowest value: -2147483648 gives 2147483648,
    // which int32_t cannot hold. Its ten digits just fill `reversed`.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    char reversed[10];
    uint8_t count = 0;
    do {
        reversed[count] = static_cast<char>('0' + magnitude % 10);
        ++count;
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        decimal.digits[0] = '-';
        decimal.length = 1;
    }
    while (count > 0) {
        --count;
        decimal.digits[decimal.length] = reversed[count];
        ++decimal.length;
    }
    return decimal;
}

// Fills from the right, with leading zeros: 1AFh in 4 digits gives 01AF, in 2 only AF.
void FillHex(char* place, uint16_t value, uint8_t digits) {
    while (digits > 0) {
        --digits;
        const auto digit = static_cast<uint8_t>(value & 0x0F);
        place[digits] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
        value = static_cast<uint16_t>(value >> 4);
    }
}

}  // namespace bootward
