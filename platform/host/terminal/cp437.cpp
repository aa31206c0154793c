// SPDX-License-Identifier: MIT
// Code page 437 glyphs as UTF-8: the upper half through iconv, the control
// range from the glyphs the PC's character generator shows for it.
#include "platform/host/terminal/cp437.h"

#include <iconv.h>

#include <array>
#include <string_view>

namespace bootward::vpc {
namespace {

// iconv maps 01h..1Fh and 7Fh to control codes; the screen shows pictures.
constexpr std::array<std::string_view, 32> ControlGlyphs = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};

std::string ConvertHigh(iconv_t converter, uint8_t character) {
    if (converter == reinterpret_cast<iconv_t>(-1)) return "?";
    char input[1] = {static_cast<char>(character)};
    char output[8] = {};
    char* in = input;
    char* out = output;
    size_t inLeft = 1;
    size_t outLeft = sizeof output;
    if (iconv(converter, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) return "?";
    return std::string(output, sizeof output - outLeft);
}

std::array<std::string, 128> LowerGlyphs() {
    std::array<std::string, 128> glyphs;
    for (int character = 0; character < 128; ++character) {
        if (character < 32) glyphs[character] = ControlGlyphs[character];
        else if (character < 0x7F) glyphs[character] = std::string(1, static_cast<char>(character));
        else glyphs[character] = "⌂";
    }
    return glyphs;
}

std::array<std::string, 128> UpperGlyphs() {
    std::array<std::string, 128> glyphs;
    iconv_t converter = iconv_open("UTF-8", "CP437");
    for (int character = 0; character < 128; ++character)
        glyphs[character] = ConvertHigh(converter, static_cast<uint8_t>(0x80 + character));
    if (converter != reinterpret_cast<iconv_t>(-1)) iconv_close(converter);
    return glyphs;
}

}  // namespace

// The upper half is made on its first use: a screen of plain text never
// opens iconv, whose code page module costs a run more than its own work.
const std::string& GlyphOf(uint8_t character) {
    static const std::array<std::string, 128> lower = LowerGlyphs();
    if (character < 0x80) return lower[character];
    static const std::array<std::string, 128> upper = UpperGlyphs();
    return upper[character - 0x80];
}

}  // namespace bootward::vpc
