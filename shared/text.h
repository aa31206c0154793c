// SPDX-License-Identifier: MIT
// Texts of up to 255 bytes in fixed storage, as the tools keep their
// arguments and messages, and the digits of numbers.
#pragma once
#include <cstdint>
#include <string_view>

namespace bootward {

constexpr uint16_t TextCapacity = 255;

struct Text {
    uint8_t length;
    char bytes[TextCapacity];

    constexpr std::string_view View() const { return std::string_view(bytes, length); }
    void Assign(std::string_view text);
    // Appends what fits; the tools' messages never reach the capacity since
    // the command tail is at most 127 characters.
    void Append(std::string_view text);
    void Append(char character);
    void Append(const Text& text);
};

// The digits of numbers, as the console, the failure report and the
// installer's lines write them: the decimal form with a minus sign before
// a negative number, and `digits` upper-case hexadecimal digits of `value`
// into `place`, most significant first.
struct Decimal {
    char digits[12];
    uint8_t length;
    constexpr std::string_view View() const { return std::string_view(digits, length); }
};
Decimal DecimalOf(int32_t value);
void FillHex(char* place, uint16_t value, uint8_t digits);

// Builds `Scratch` from the parts in order and returns it, for the messages
// that name an argument ("The file " + name + " is not found").
extern Text Scratch;
template <typename... Parts>
const Text& Compose(const Parts&... parts) {
    Scratch.length = 0;
    (Scratch.Append(parts), ...);
    return Scratch;
}

}  // namespace bootward
