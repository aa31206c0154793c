// SPDX-License-Identifier: MIT
// PC key words: from the machine file's key names and from terminal input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace bootward::vpc {

// The word Ctrl-Break leaves in the keyboard's buffer; as a scripted key it
// also stands for the Break press itself.
constexpr uint16_t BreakWord = 0x0000;

// The key word (scan code high, character low) of a scripted key name, or
// nullopt for a name that is no key.
std::optional<uint16_t> KeyWordOfName(std::string_view name);

enum class DecodedKind : uint8_t { Key, Break, Incomplete, Ignored };
struct DecodedKey {
    DecodedKind kind;
    uint16_t word;
    size_t length;  // bytes of input the key took
};

// Decodes the key at the start of terminal input: an escape sequence, a
// control byte or a printable character. Incomplete: the bytes could still
// grow into a longer sequence. Ctrl-C (03h) is the Break key.
DecodedKey DecodeTerminalKey(std::string_view input);

}  // namespace bootward::vpc
