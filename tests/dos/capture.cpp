// SPDX-License-Identifier: MIT
// CAPTURE.COM NAME: saves what a finished program left on the screen into file NAME.
//
// The file holds the 4000 bytes of B800:0000, the cursor column and row, the
// video mode, the vectors of int 13h and 1Bh (offset, segment) and the
// capture's own code segment, where DOS also loaded the program before it.
#include "platform/dos_files.h"
#include "platform/interrupts.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/video.h"

namespace bootward {

namespace {

constexpr uint16_t ScreenBytes = 4000;
constexpr uint16_t TrailerBytes = 3 + 8 + 2;
uint8_t Capture[ScreenBytes + TrailerBytes];

void PutWord(uint16_t at, uint16_t word) {
    Capture[at] = static_cast<uint8_t>(word);
    Capture[at + 1] = static_cast<uint8_t>(word >> 8);
}

void PutVector(uint16_t at, uint8_t number) {
    const platform::FarAddress vector = platform::GetInterruptVector(number);
    PutWord(at, vector.offset);
    PutWord(at + 2, vector.segment);
}

}  // namespace

void ProgramMain() {
    for (uint16_t offset = 0; offset < ScreenBytes; offset += 4) {
        const platform::FarWords words = platform::ReadFarMemory(platform::FarAddress{offset, 0xB800});
        PutWord(offset, words.first);
        PutWord(offset + 2, words.second);
    }
    const platform::CursorPosition cursor = platform::GetCursor();
    Capture[ScreenBytes] = cursor.column;
    Capture[ScreenBytes + 1] = cursor.row;
    Capture[ScreenBytes + 2] = platform::GetVideoMode();
    PutVector(ScreenBytes + 3, platform::DiskInterrupt);
    PutVector(ScreenBytes + 7, platform::BreakInterrupt);
    PutWord(ScreenBytes + 11, platform::CodeAddressOf(Capture).segment);

    const platform::CommandTail tail = platform::GetCommandTail();
    uint16_t start = 0;
    while (start < tail.length && tail.characters[start] == ' ') ++start;
    uint16_t end = start;
    while (end < tail.length && tail.characters[end] > ' ') ++end;
    const platform::OpenResult file = platform::CreateFile(tail.characters + start, end - start);
    if (file.error != 0) platform::ExitProgram(1);
    const platform::CountResult written = platform::WriteFile(file.handle, Capture, sizeof Capture);
    platform::CloseFile(file.handle);
    platform::ExitProgram(written.error == 0 && written.count == sizeof Capture ? 0 : 1);
}

}  // namespace bootward
