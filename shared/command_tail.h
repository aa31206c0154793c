// SPDX-License-Identifier: MIT
// The command tail split into arguments: what every tool and the installer
// take from their command line.
#pragma once
#include <cstdint>
#include <string_view>

namespace bootward {

// Splits the tail at every character from 00h to 20h into the argument
// list; the length, not a terminator, ends it.
void SplitCommandTail(const char* tail, uint16_t length);
// Splits the tail that the system handed this program.
void SplitProgramCommandTail();
uint8_t ArgumentCount();
// Argument n, from 1; beyond the count an empty text.
std::string_view Argument(uint8_t number);

}  // namespace bootward
