// SPDX-License-Identifier: MIT
// The console: the text screen through the video services, keys through the
// keyboard service, and the break check after every write and key read.
#include "platform/keyboard.h"
#include "platform/video.h"
#include "shared/frame.h"

namespace bootward {

uint8_t NormalAttribute = 0x07;
uint8_t CurrentAttribute = 0x07;
// Volatile because StartUp hands its address to the break hook, which works outside the normal
// flow of calls.
volatile uint8_t BreakFlag = 0;

namespace {

constexpr uint8_t Bell = 0x07;
constexpr uint8_t Backspace = 0x08;
constexpr uint8_t LineFeed = 0x0A;
constexpr uint8_t CarriageReturn = 0x0D;
constexpr uint8_t BlinkOff = 0x7F;
constexpr uint8_t IntensityBit = 0x08;
constexpr uint8_t ColourText = 3;
constexpr uint8_t MonochromeText = 7;
constexpr uint8_t BreakKeyCode = 3;

// The cursor and the window's last cell, as the BIOS counts them (from 0).
platform::CursorPosition Cursor{0, 0};
platform::CursorPosition LastCell{79, 24};
// The second half of an extended key, waiting for the next GetKeyCode; 0 when nothing waits.
uint8_t PendingScanCode = 0;

bool IsTextMode(uint8_t mode) { return mode <= ColourText || mode == MonochromeText; }

// The writing routines move Cursor in memory; this passes it on to the BIOS. Each WriteItem ends
// with it, directly or through another WriteItem.
void ShowCursor() { platform::SetCursorPosition(Cursor); }

void NextRow() {
    if (Cursor.row < LastCell.row) {
        ++Cursor.row;
        return;
    }
    // On the last row the text moves up and the cursor row stays as it is.
    platform::ScrollUp(1, CurrentAttribute, platform::CursorPosition{0, 0}, LastCell);
}

void PutGlyph(uint8_t character) {
    // PutCharacter is given no position, so the BIOS cursor has to be in place first.
    ShowCursor();
    platform::PutCharacter(character, CurrentAttribute);
    if (Cursor.column < LastCell.column) {
        ++Cursor.column;
        return;
    }
    // The wrap comes right after the last column, not with the next character, so a line break
    // after a text that exactly fills the row leaves an empty row.
    Cursor.column = 0;
    NextRow();
}

void PutByte(uint8_t byte) {
    switch (byte) {
        case Bell: platform::SoundBell(); return;
        case Backspace:
            if (Cursor.column > 0) --Cursor.column;
            return;
        // The column stays, which is why a line break is written as carriage return and line feed.
        case LineFeed: NextRow(); return;
        case CarriageReturn: Cursor.column = 0; return;
        default: PutGlyph(byte); return;
    }
}

void PutBytes(std::string_view text) {
    for (char character : text) PutByte(static_cast<uint8_t>(character));
}

void PutRepeated(uint8_t byte, uint16_t count) {
    for (uint16_t copy = 0; copy < count; ++copy) PutByte(byte);
}

// Blanks go in front, so the text ends up right-aligned: "42" in width 5 gets three. A text as
// long as the width or longer is written whole.
void PutPadded(std::string_view text, uint8_t width) {
    if (text.size() < width) PutRepeated(' ', static_cast<uint16_t>(width - text.size()));
    PutBytes(text);
}

}  // namespace

namespace console {

void WriteItem(std::string_view text) {
    PutBytes(text);
    ShowCursor();
}

void WriteItem(const Text& text) { WriteItem(text.View()); }

__attribute__((noinline)) void WriteItem(char character) {
    PutByte(static_cast<uint8_t>(character));
    ShowCursor();
}

void WriteItem(NumberItem number) { WriteItem(DecimalOf(number.value).View()); }

void WriteItem(WidthItem padded) {
    PutPadded(padded.text, padded.width);
    ShowCursor();
}

void WriteItem(WidthNumberItem padded) { WriteItem(WidthItem{DecimalOf(padded.value).View(), padded.width}); }

void WriteItem(RepeatItem repeated) {
    PutRepeated(static_cast<uint8_t>(repeated.character), repeated.count);
    ShowCursor();
}

void WriteItem(LineBreakItem) { WriteItem(std::string_view("\r\n", 2)); }

// The flag is cleared first because Terminate comes back here through EndProgram; a flag still set
// would write ^C twice. WriteItem is used since WriteText would make a break check of its own.
bool TakeBreak() {
    if (BreakFlag == 0) return false;
    BreakFlag = 0;
    platform::FlushKeyboard();
    WriteItem(std::string_view("^C\r\n", 4));
    return true;
}

void BreakCheck() {
    if (TakeBreak()) Terminate(255);
}

void StartConsole() {
    // The mode is settled before the screen is measured, since a mode change can alter its size.
    // Modes 0 to 3 and 7 are kept.
    if (!IsTextMode(platform::GetVideoMode())) platform::SetVideoMode(ColourText);
    LastCell = platform::CursorPosition{static_cast<uint8_t>(platform::ScreenColumns() - 1),
                                        static_cast<uint8_t>(platform::ScreenRows() - 1)};
    Cursor = platform::GetCursor();
    // The colours found at the cursor become the normal ones, without the blink bit: 87h becomes
    // 07h.
    NormalAttribute = platform::ReadAttributeAtCursor() & BlinkOff;
    CurrentAttribute = NormalAttribute;
    BreakFlag = 0;
    PendingScanCode = 0;
}

}  // namespace console

void WriteText(std::string_view text) {
    console::WriteItem(text);
    console::BreakCheck();
}

__attribute__((noinline)) void WriteText(LineBreakItem) {
    console::WriteItem(LineBreak);
    console::BreakCheck();
}

void WriteText(std::string_view text, LineBreakItem) {
    console::WriteItem(text);
    console::WriteItem(LineBreak);
    console::BreakCheck();
}

void ClearScreen() {
    // A count of 0 makes the BIOS scroll service blank the whole window.
    platform::ScrollUp(0, CurrentAttribute, platform::CursorPosition{0, 0}, LastCell);
    Cursor = platform::CursorPosition{0, 0};
    ShowCursor();
}

// Positions count from 1 here and from 0 in Cursor: (1, 2) becomes column 0, row 1. A position
// outside the window leaves the cursor where it is.
void SetCursor(uint8_t column, uint8_t row) {
    if (column < 1 || row < 1 || column - 1 > LastCell.column || row - 1 > LastCell.row) return;
    Cursor = platform::CursorPosition{static_cast<uint8_t>(column - 1), static_cast<uint8_t>(row - 1)};
    ShowCursor();
}

void HighIntensity() { CurrentAttribute |= IntensityBit; }

// Restores the whole attribute instead of clearing the intensity bit, so a screen that was bright
// at the start stays bright.
void NormalIntensity() { CurrentAttribute = NormalAttribute; }

// An extended key takes two calls: key word 3B00h returns 0, then 3Bh. WaitForKey relies on this,
// since it reads on past the 0 and so uses up both halves.
uint8_t GetKeyCode() {
    if (PendingScanCode != 0) {
        const uint8_t scanCode = PendingScanCode;
        PendingScanCode = 0;
        console::BreakCheck();
        return scanCode;
    }
    const uint16_t key = platform::ReadKeyWord();
    uint8_t code = static_cast<uint8_t>(key & 0xFF);
    if (code == 0) {
        // An extended key leaves its scan code for the next read; Ctrl-Break
        // leaves no scan code at all.
        PendingScanCode = static_cast<uint8_t>(key >> 8);
        if (PendingScanCode == 0) code = BreakKeyCode;
    }
    console::BreakCheck();
    return code;
}

}  // namespace bootward
