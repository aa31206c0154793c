// BIOS video services, int 10h, on the active display page.
#include "platform/video.h"

#include "platform/dos/bios_call.h"
#include "platform/memory.h"

namespace platform {

namespace {

using dos::Function;

constexpr FarAddress BiosLastRow{0x0084, 0x0040};
constexpr uint8_t DefaultRows = 25;

dos::CallResult Video(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    return dos::Call<dos::VideoInterrupt>(ax, bx, cx, dx);
}

dos::CallResult VideoState() { return Video(Function(0x0F)); }  // get video mode

// BH of a call that names the display page: the page on screen now.
uint16_t PageWord(uint8_t low = 0) {
    return static_cast<uint16_t>((VideoState().bx & 0xFF00) | low);
}

constexpr uint16_t PositionWord(CursorPosition position) {
    return Function(position.row, position.column);
}

}  // namespace

// Bit 7 of the mode byte only says the last mode set kept video memory.
uint8_t GetVideoMode() { return static_cast<uint8_t>(VideoState().ax & 0x7F); }

void SetVideoMode(uint8_t mode) { Video(Function(0x00, mode)); }

uint8_t ScreenColumns() { return static_cast<uint8_t>(VideoState().ax >> 8); }

// Machines before the EGA leave the row count at 40:84 zero.
uint8_t ScreenRows() {
    const uint8_t lastRow = static_cast<uint8_t>(ReadFarMemory(BiosLastRow).first);
    if (lastRow == 0) return DefaultRows;
    return static_cast<uint8_t>(lastRow + 1);
}

CursorPosition GetCursor() {
    const uint16_t position = Video(Function(0x03), PageWord()).dx;  // read cursor position
    return CursorPosition{static_cast<uint8_t>(position), static_cast<uint8_t>(position >> 8)};
}

void SetCursorPosition(CursorPosition position) {
    Video(Function(0x02), PageWord(), 0, PositionWord(position));  // set cursor position
}

uint8_t ReadAttributeAtCursor() {
    // read character and attribute: the attribute comes back in AH
    return static_cast<uint8_t>(Video(Function(0x08), PageWord()).ax >> 8);
}

void PutCharacter(uint8_t character, uint8_t attribute) {
    Video(Function(0x09, character), PageWord(attribute), 1);  // write character and attribute
}

void ScrollUp(uint8_t lines, uint8_t attribute, CursorPosition topLeft,
              CursorPosition bottomRight) {
    Video(Function(0x06, lines), Function(attribute), PositionWord(topLeft),
          PositionWord(bottomRight));  // scroll window up
}

void SoundBell() { Video(Function(0x0E, 0x07), PageWord()); }  // teletype output

}  // namespace platform
