// SPDX-License-Identifier: MIT
// The command line: counting the arguments, telling the drive from the file
// and mapping the drive to a disk-services number.
#pragma once
#include <cstdint>
#include <string_view>

#include "shared/command_tail.h"
#include "shared/text.h"

namespace bootward {

extern Text DriveArgument;  // first character upper-cased
extern Text FileArgument;   // exactly as typed

// Returns only when the count is `expected`; otherwise FatalExit with
// "Too many parameters specified." or "Not enough parameters specified."
// and the usage line.
void CheckArgumentCount(uint8_t expected);

// Sets DriveArgument and FileArgument from two arguments in either order;
// may end with "Wrong parameters specified" and the usage line.
void ParseDriveAndFile();

// 128 for 1 and C upwards, 129 for 2, otherwise the code minus 65 (A: 0,
// B: 1, 21h..40h: -32..-1), from DriveArgument's first character.
int16_t SelectDrive();

// The compare tool holds the drive as a signed 16-bit number, the save tool
// as its low 8 bits; each counts 128 or more as a hard disk in its own
// representation.
constexpr bool IsHardDisk(int16_t drive) { return drive >= 128; }
constexpr bool IsHardDisk(uint8_t drive) { return drive >= 128; }

}  // namespace bootward
