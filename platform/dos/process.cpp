// SPDX-License-Identifier: MIT
// The program as DOS starts and ends it: command tail, standard handles, int 21h 4Ch.
#include "platform/process.h"

#include <algorithm>

#include "platform/dos/calls.h"

// The PSP lies at offset 0 of the program's segment (set in the linker script).
extern "C" uint8_t ProgramSegmentPrefix[256];

namespace bootward::platform {

namespace {

constexpr uint16_t TailLengthOffset = 0x80;
constexpr uint16_t TailOffset = 0x81;
constexpr uint16_t StandardOutputHandle = 1;
constexpr uint16_t StandardErrorHandle = 2;

// Handle writes never check for Ctrl-C, so the failure report is written
// whole even on the way out after a break.
void WriteHandle(uint16_t handle, char character) {
    dos::Dos(dos::Function(0x40), handle, 1, dos::Offset(&character));
}

}  // namespace

CommandTail GetCommandTail() {
    uint16_t length = ProgramSegmentPrefix[TailLengthOffset];
    if (length > MaxCommandTail) length = MaxCommandTail;
    return CommandTail{reinterpret_cast<const char*>(&ProgramSegmentPrefix[TailOffset]), length};
}

void WriteStandardOutput(char character) { WriteHandle(StandardOutputHandle, character); }

void WriteStandardError(char character) { WriteHandle(StandardErrorHandle, character); }

// PROGRAM.COM in the current directory.
uint16_t SiblingProgramName(std::string_view program, char* name, uint16_t capacity) {
    constexpr std::string_view Extension = ".COM";
    const auto length = static_cast<uint16_t>(program.size() + Extension.size());
    if (length > capacity) return 0;
    char* end = std::copy(program.begin(), program.end(), name);
    std::copy(Extension.begin(), Extension.end(), end);
    return length;
}

void ExitProgram(uint8_t exitCode) {
    dos::Dos(dos::Function(0x4C, exitCode));
    __builtin_unreachable();
}

}  // namespace bootward::platform
