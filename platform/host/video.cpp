// SPDX-License-Identifier: MIT
// BIOS video services: the text screen of CP437 cells and attributes.
#include "platform/video.h"

#include <algorithm>

#include "platform/host/machine.h"
#include "platform/host/terminal.h"

namespace bootward::vpc {
namespace {

// Keeps the DOS text screen in the machine as two parallel arrays, characters and attributes, with
// one entry per cell. InstallScreen or SetVideoMode must size them before a cell is touched.
// PutCharacter and ScrollUp then count the operation, change cells and tell the terminal, while
// the cursor moves only when it is set.
constexpr uint8_t BlankAttribute = 0x07;

bool IsTextMode(uint8_t mode) { return mode <= 3 || mode == 7; }

// Row 2, column 5 of 80 columns is cell 165. Check OnScreen first: column 85 of row 0 would
// silently be column 5 of row 1.
size_t CellIndex(uint8_t column, uint8_t row) { return size_t{row} * Pc().columns + column; }

bool OnScreen(uint8_t column, uint8_t row) { return column < Pc().columns && row < Pc().rows; }

void ResizeScreen(uint8_t columns) {
    Machine& pc = Pc();
    pc.columns = columns;
    pc.rows = 25;
    pc.characters.assign(size_t{pc.columns} * pc.rows, ' ');
    pc.attributes.assign(size_t{pc.columns} * pc.rows, BlankAttribute);
}

// Each PutCharacter, ScrollUp and SoundBell call is one console-write
// operation, for counting and for faults.
void CountConsoleWrite() {
    // Counted before the caller does its work, so a write that falls off the screen still counts,
    // and a break set for this operation is pressed before any cell changes.
    const FaultConfig* fault = CountOperation(OperationKind::ConsoleWrite);
    if (fault != nullptr && fault->pressBreak) PressBreak();
}

}  // namespace

void InstallScreen(const ScreenConfig& screen) {
    Machine& pc = Pc();
    ResizeScreen(screen.columns);
    pc.videoMode = screen.mode;
    // The configuration counts from 1, the machine from 0. A configured 0 wraps to 255, which
    // OnScreen rejects on a screen of 80 columns.
    pc.cursorColumn = static_cast<uint8_t>(screen.cursorColumn - 1);
    pc.cursorRow = static_cast<uint8_t>(screen.cursorRow - 1);
    if (OnScreen(pc.cursorColumn, pc.cursorRow))
        pc.attributes[CellIndex(pc.cursorColumn, pc.cursorRow)] = screen.attribute;
}

}  // namespace bootward::vpc

namespace platform {

using namespace bootward::vpc;

uint8_t GetVideoMode() { return Pc().videoMode; }

void SetVideoMode(uint8_t mode) {
    Machine& pc = Pc();
    ResizeScreen(mode <= 1 ? 40 : 80);
    pc.videoMode = mode;
    pc.cursorColumn = 0;
    pc.cursorRow = 0;
    if (IsTextMode(mode)) TerminalScreenChanged();
}

uint8_t ScreenColumns() { return Pc().columns; }

uint8_t ScreenRows() { return Pc().rows; }

CursorPosition GetCursor() { return {Pc().cursorColumn, Pc().cursorRow}; }

void SetCursorPosition(CursorPosition position) {
    // Stored unchecked: with the cursor off the screen, PutCharacter draws nothing and
    // ReadAttributeAtCursor answers the blank attribute.
    Pc().cursorColumn = position.column;
    Pc().cursorRow = position.row;
}

uint8_t ReadAttributeAtCursor() {
    const Machine& pc = Pc();
    if (!OnScreen(pc.cursorColumn, pc.cursorRow)) return BlankAttribute;
    return pc.attributes[CellIndex(pc.cursorColumn, pc.cursorRow)];
}

void PutCharacter(uint8_t character, uint8_t attribute) {
    CountConsoleWrite();
    Machine& pc = Pc();
    if (!OnScreen(pc.cursorColumn, pc.cursorRow)) return;
    const size_t cell = CellIndex(pc.cursorColumn, pc.cursorRow);
    pc.characters[cell] = character;
    pc.attributes[cell] = attribute;
    TerminalScreenChanged();
}

void ScrollUp(uint8_t lines, uint8_t attribute, CursorPosition topLeft, CursorPosition bottomRight) {
    CountConsoleWrite();
    Machine& pc = Pc();
    const uint8_t right = std::min<uint8_t>(bottomRight.column, pc.columns - 1);
    const uint8_t bottom = std::min<uint8_t>(bottomRight.row, pc.rows - 1);
    if (topLeft.column > right || topLeft.row > bottom) return;
    const uint32_t height = bottom - topLeft.row + 1u;
    // For rows 5 to 10 the height is 6: 2 lines shift by 2, while 0 or 6 and more shift by 6,
    // which leaves no source row and blanks the window.
    const uint32_t shift = (lines == 0 || lines >= height) ? height : lines;
    // Top row first, because each source lies below its target and must be read before it is
    // overwritten. With a shift of 2 in rows 5 to 10, row 5 takes row 7, row 8 takes row 10, and
    // rows 9 and 10 become blank.
    for (uint32_t row = topLeft.row; row <= bottom; ++row) {
        for (uint32_t column = topLeft.column; column <= right; ++column) {
            const size_t target = CellIndex(static_cast<uint8_t>(column), static_cast<uint8_t>(row));
            const uint32_t sourceRow = row + shift;
            if (sourceRow <= bottom) {
                const size_t source =
                    CellIndex(static_cast<uint8_t>(column), static_cast<uint8_t>(sourceRow));
                pc.characters[target] = pc.characters[source];
                pc.attributes[target] = pc.attributes[source];
                continue;
            }
            pc.characters[target] = ' ';
            pc.attributes[target] = attribute;
        }
    }
    TerminalScreenChanged();
}

void SoundBell() {
    CountConsoleWrite();
    ++Pc().bells;
    TerminalBell();
}

}  // namespace platform
