// SPDX-License-Identifier: MIT
// The program as DOS starts and ends it.
#pragma once
#include <cstdint>
#include <string_view>

namespace bootward::platform {

// The longest command tail the programs take whole; a longer one is refused
// by the platform before the program starts, never shortened.
constexpr uint16_t MaxCommandTail = 127;

// The text that the system hands to the program after its name (the
// program's arguments joined by single blanks), with its length.
struct CommandTail {
    const char* characters;
    uint16_t length;
};

CommandTail GetCommandTail();

// One character to the operating system's standard output (int 21h AH=02h).
void WriteStandardOutput(char character);

// One character to the operating system's standard error (handle 2); only
// the installer writes there.
void WriteStandardError(char character);

// The file of the sibling program `program` (its name in capitals, e.g.
// "SECWATCH"), named and placed as this platform keeps program files.
// Writes at most `capacity` bytes to `name` and returns the length, 0 when
// it does not fit.
uint16_t SiblingProgramName(std::string_view program, char* name, uint16_t capacity);

// Ends the program with an exit code (int 21h AH=4Ch). Files still open are
// closed by the operating system.
[[noreturn]] void ExitProgram(uint8_t exitCode);

}  // namespace bootward::platform

namespace bootward {

// The program's entry, defined once by each tool; the platform calls it
// after its own start-up.
void ProgramMain();

}  // namespace bootward
