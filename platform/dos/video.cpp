// SPDX-License-Identifier: MIT
// BIOS video services, int 10h, on the active display page.
#include "platform/video.h"

#include "platform/dos/calls.h"
#include "platform/memory.h"

namespace bootward::platform {

namespace {

using dos::Function;

constexpr FarAddress BiosLastRow{0x0084, 0x0040};
constexpr uint8_t DefaultRows = 25;

uint16_t VideoState() { return static_cast<uint16_t>(VideoCall(Function(0x0F), 0, 0, 0)); }

constexpr uint16_t PositionWord(CursorPosition position) { return Function(position.row, position.column); }

}  // namespace

// Bit 7 of the mode byte only says the last mode set kept video memory.
uint8_t GetVideoMode() { return static_cast<uint8_t>(VideoState() & 0x7F); }

void SetVideoMode(uint8_t mode) { VideoCall(Function(0x00, mode), 0, 0, 0); }

uint8_t ScreenColumns() { return static_cast<uint8_t>(VideoState() >> 8); }

// Machines before the EGA leave the row count at 40:84 zero.
uint8_t ScreenRows() {
    const uint8_t lastRow = static_cast<uint8_t>(ReadFarMemory(BiosLastRow).first);
    if (lastRow == 0) return DefaultRows;
    return static_cast<uint8_t>(lastRow + 1);
}

CursorPosition GetCursor() {
    // read cursor position: DH row, DL column
    const uint32_t reply = VideoCallOnPage(Function(0x03), 0, 0, 0);
    return CursorPosition{static_cast<uint8_t>(reply >> 16), static_cast<uint8_t>(reply >> 24)};
}

void SetCursorPosition(CursorPosition position) {
    VideoCallOnPage(Function(0x02), 0, 0, PositionWord(position));  // set cursor position
}

uint8_t ReadAttributeAtCursor() {
    // read character and attribute: the attribute comes back in AH
    return static_cast<uint8_t>(VideoCallOnPage(Function(0x08), 0, 0, 0) >> 8);
}

void PutCharacter(uint8_t character, uint8_t attribute) {
    VideoCallOnPage(Function(0x09, character), attribute, 1, 0);  // write character and attribute
}

void ScrollUp(uint8_t lines, uint8_t attribute, CursorPosition topLeft, CursorPosition bottomRight) {
    VideoCall(Function(0x06, lines), Function(attribute), PositionWord(topLeft),
              PositionWord(bottomRight));  // scroll window up
}

void SoundBell() { VideoCallOnPage(Function(0x0E, 0x07), 0, 0, 0); }  // teletype output

}  // namespace bootward::platform
