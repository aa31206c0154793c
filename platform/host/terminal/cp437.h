// SPDX-License-Identifier: MIT
// Code page 437 bytes as UTF-8 text.
#pragma once
#include <cstdint>
#include <string>

namespace bootward::vpc {

// The glyph of one CP437 byte as UTF-8; 00h is a blank.
const std::string& GlyphOf(uint8_t character);

}  // namespace bootward::vpc
