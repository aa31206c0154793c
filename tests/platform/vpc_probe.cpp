// A program that only ends: its exit code is the first character of its
// command tail, less '0'; it writes the tail on the screen first.
#include "platform/process.h"
#include "platform/video.h"

void ProgramMain() {
    const platform::CommandTail tail = platform::GetCommandTail();
    for (uint16_t index = 0; index < tail.length && index < platform::ScreenColumns(); ++index) {
        platform::SetCursorPosition({static_cast<uint8_t>(index), 0});
        platform::PutCharacter(static_cast<uint8_t>(tail.characters[index]), 0x07);
    }
    platform::ExitProgram(tail.length == 0 ? 0 : static_cast<uint8_t>(tail.characters[0] - '0'));
}
