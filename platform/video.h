// SPDX-License-Identifier: MIT
// BIOS video services (int 10h) and the text screen.
#pragma once
#include <cstdint>

namespace bootward::platform {

// Positions here are the BIOS's: column and row counted from 0.
struct CursorPosition {
    uint8_t column;
    uint8_t row;
};

uint8_t GetVideoMode();           // int 10h AH=0Fh
void SetVideoMode(uint8_t mode);  // int 10h AH=00h (mode 3: 80x25 colour text)
uint8_t ScreenColumns();          // as the display reports them
uint8_t ScreenRows();

CursorPosition GetCursor();                       // int 10h AH=03h
void SetCursorPosition(CursorPosition position);  // int 10h AH=02h
uint8_t ReadAttributeAtCursor();                  // int 10h AH=08h, the attribute byte

// Puts one character with its attribute into the cell under the cursor; the
// cursor does not move (int 10h AH=09h, count 1).
void PutCharacter(uint8_t character, uint8_t attribute);

// Scrolls the window from `topLeft` to `bottomRight` up by `lines` rows; the
// rows that come in are blanks in `attribute` (int 10h AH=06h; 0 lines
// clears the window).
void ScrollUp(uint8_t lines, uint8_t attribute, CursorPosition topLeft, CursorPosition bottomRight);

// The PC speaker's beep: teletype output of 07h (int 10h AH=0Eh).
void SoundBell();

}  // namespace bootward::platform
