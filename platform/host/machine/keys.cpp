// SPDX-License-Identifier: MIT
// Key names and terminal escape sequences, as PC key words.
#include "platform/host/machine/keys.h"

#include <array>

namespace bootward::vpc {
namespace {

// Turns key names and raw terminal bytes into key words. Names are tried against a fixed list,
// then as a single character, then as a letter with a modifier. Terminal input is decoded one key
// per call from its first bytes, and the returned length says how far to advance. Both paths take
// printable characters and letters from one scan code table, so a typed character and the same one
// given as a name yield the same word. Nothing is kept between calls, so an incomplete sequence
// must be passed again from its first byte with more input.
struct NamedKey {
    std::string_view name;
    uint16_t word;
};

// The low byte stays zero, which marks a key without a character: F1 is 0x3B00.
constexpr uint16_t Extended(uint8_t scan) { return static_cast<uint16_t>(scan << 8); }

constexpr NamedKey NamedKeys[] = {
    {"Enter", 0x1C0D},         {"Esc", 0x011B},          {"Tab", 0x0F09},          {"Backspace", 0x0E08},
    {"Space", 0x3920},         {"F1", Extended(0x3B)},   {"F2", Extended(0x3C)},   {"F3", Extended(0x3D)},
    {"F4", Extended(0x3E)},    {"F5", Extended(0x3F)},   {"F6", Extended(0x40)},   {"F7", Extended(0x41)},
    {"F8", Extended(0x42)},    {"F9", Extended(0x43)},   {"F10", Extended(0x44)},  {"F11", Extended(0x85)},
    {"F12", Extended(0x86)},   {"Up", Extended(0x48)},   {"Down", Extended(0x50)}, {"Left", Extended(0x4B)},
    {"Right", Extended(0x4D)}, {"Home", Extended(0x47)}, {"End", Extended(0x4F)},  {"PgUp", Extended(0x49)},
    {"PgDn", Extended(0x51)},  {"Ins", Extended(0x52)},  {"Del", Extended(0x53)},  {"Break", BreakWord},
};

// The US-layout scan code of each printable character, from 20h to 7Eh.
constexpr std::array<uint8_t, 95> PrintableScanCodes = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // 20-2F
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 30-3F
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // 40-4F
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // 50-5F
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // 60-6F
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // 70-7E
};

std::optional<uint16_t> PrintableWord(char character) {
    // A plain char may be signed; unsigned, a byte such as 0xE9 fails the range check instead of
    // giving a negative index.
    const auto code = static_cast<uint8_t>(character);
    if (code < 0x20 || code > 0x7E) return std::nullopt;
    return static_cast<uint16_t>(PrintableScanCodes[code - 0x20] << 8 | code);
}

std::optional<uint8_t> LetterScan(char letter) {
    const bool lower = letter >= 'a' && letter <= 'z';
    const bool upper = letter >= 'A' && letter <= 'Z';
    if (!lower && !upper) return std::nullopt;
    // Both cases of a letter hold the same scan code in the table: 'a' and 'A' both give 0x1E.
    return PrintableScanCodes[static_cast<uint8_t>(letter) - 0x20];
}

// Setting bit 0x20 folds upper case to lower, so 'C' and 'c' both give 3. Valid for letters only.
uint8_t LetterIndex(char letter) { return static_cast<uint8_t>((letter | 0x20) - 'a' + 1); }

std::optional<uint16_t> ModifiedLetter(std::string_view name) {
    constexpr std::string_view alt = "Alt+";
    constexpr std::string_view control = "Ctrl+";
    // The exact length admits one character after the prefix, so "Alt+F1" is no key. "Alt+A" gives
    // 0x1E00, while "Ctrl+A" gives 0x1E01.
    if (name.size() == alt.size() + 1 && name.starts_with(alt)) {
        const auto scan = LetterScan(name.back());
        if (scan) return Extended(*scan);
    }
    if (name.size() == control.size() + 1 && name.starts_with(control)) {
        const auto scan = LetterScan(name.back());
        if (scan) return static_cast<uint16_t>(*scan << 8 | LetterIndex(name.back()));
    }
    return std::nullopt;
}

struct Sequence {
    std::string_view bytes;
    uint16_t word;
};

// No entry may be the beginning of another: the first full match wins, so the longer one could be
// cut short.
constexpr Sequence EscapeSequences[] = {
    {"\x1b[A", Extended(0x48)},   {"\x1b[B", Extended(0x50)},   {"\x1b[C", Extended(0x4D)},
    {"\x1b[D", Extended(0x4B)},   {"\x1bOA", Extended(0x48)},   {"\x1bOB", Extended(0x50)},
    {"\x1bOC", Extended(0x4D)},   {"\x1bOD", Extended(0x4B)},   {"\x1b[H", Extended(0x47)},
    {"\x1b[F", Extended(0x4F)},   {"\x1bOH", Extended(0x47)},   {"\x1bOF", Extended(0x4F)},
    {"\x1b[1~", Extended(0x47)},  {"\x1b[4~", Extended(0x4F)},  {"\x1b[7~", Extended(0x47)},
    {"\x1b[8~", Extended(0x4F)},  {"\x1b[2~", Extended(0x52)},  {"\x1b[3~", Extended(0x53)},
    {"\x1b[5~", Extended(0x49)},  {"\x1b[6~", Extended(0x51)},  {"\x1bOP", Extended(0x3B)},
    {"\x1bOQ", Extended(0x3C)},   {"\x1bOR", Extended(0x3D)},   {"\x1bOS", Extended(0x3E)},
    {"\x1b[11~", Extended(0x3B)}, {"\x1b[12~", Extended(0x3C)}, {"\x1b[13~", Extended(0x3D)},
    {"\x1b[14~", Extended(0x3E)}, {"\x1b[15~", Extended(0x3F)}, {"\x1b[17~", Extended(0x40)},
    {"\x1b[18~", Extended(0x41)}, {"\x1b[19~", Extended(0x42)}, {"\x1b[20~", Extended(0x43)},
    {"\x1b[21~", Extended(0x44)}, {"\x1b[23~", Extended(0x85)}, {"\x1b[24~", Extended(0x86)},
    {"\x1b[[A", Extended(0x3B)},  {"\x1b[[B", Extended(0x3C)},  {"\x1b[[C", Extended(0x3D)},
    {"\x1b[[D", Extended(0x3E)},  {"\x1b[[E", Extended(0x3F)},
};

constexpr Sequence ControlBytes[] = {
    {"\r", 0x1C0D}, {"\n", 0x1C0D}, {"\t", 0x0F09}, {"\x7f", 0x0E08}, {"\x08", 0x0E08},
};

DecodedKey DecodeEscape(std::string_view input) {
    bool couldGrow = false;
    for (const Sequence& sequence : EscapeSequences) {
        if (input.substr(0, sequence.bytes.size()) == sequence.bytes)
            return {DecodedKind::Key, sequence.word, sequence.bytes.size()};
        // Input that is a proper prefix of an entry waits for more bytes. A lone ESC begins every
        // entry, so it counts too.
        if (input.size() < sequence.bytes.size() && sequence.bytes.substr(0, input.size()) == input)
            couldGrow = true;
    }
    if (couldGrow) return {DecodedKind::Incomplete, 0, 0};
    if (input.size() == 1) return {DecodedKind::Key, 0x011B, 1};
    // ESC before a letter is that letter with Alt: ESC x gives 0x2D00 and takes two bytes.
    if (const auto scan = LetterScan(input[1])) return {DecodedKind::Key, Extended(*scan), 2};
    // An unknown sequence: drop its introducer and let the rest decode as typed.
    return {DecodedKind::Key, 0x011B, 1};
}

}  // namespace

std::optional<uint16_t> KeyWordOfName(std::string_view name) {
    // A match may carry the word 0 ("Break"), so callers must test the optional, not the word.
    for (const NamedKey& key : NamedKeys)
        if (key.name == name) return key.word;
    if (name.size() == 1) return PrintableWord(name[0]);
    return ModifiedLetter(name);
}

DecodedKey DecodeTerminalKey(std::string_view input) {
    if (input.empty()) return {DecodedKind::Incomplete, 0, 0};
    const auto first = static_cast<uint8_t>(input[0]);
    if (first == 0x1b) return DecodeEscape(input);
    // Must precede the control letter range, which would make this byte 0x2E03.
    if (first == 0x03) return {DecodedKind::Break, BreakWord, 1};
    // Also ahead of that range, where 0x0D would become Ctrl+M (0x320D) instead of Enter. Each
    // byte counts alone, so CR LF gives Enter twice.
    for (const Sequence& control : ControlBytes)
        if (input[0] == control.bytes[0]) return {DecodedKind::Key, control.word, 1};
    if (first >= 0x01 && first <= 0x1A) {
        // Bytes 1 to 26 stand for a to z: 0x18 finds x, scan code 0x2D, and gives 0x2D18.
        const uint8_t scan = PrintableScanCodes['a' + first - 1 - 0x20];
        return {DecodedKind::Key, static_cast<uint16_t>(scan << 8 | first), 1};
    }
    if (const auto word = PrintableWord(input[0])) return {DecodedKind::Key, *word, 1};
    // Length 1 lets the caller step past a byte that is no key, such as NUL or one from 0x80 up.
    return {DecodedKind::Ignored, 0, 1};
}

}  // namespace bootward::vpc
