// SPDX-License-Identifier: MIT
// BIOS video services: the text screen of CP437 cells and attributes.
#include "platform/video.h"

#include <algorithm>

#include "platform/host/bios/bios.h"
#include "platform/host/machine/machine.h"
#include "platform/host/terminal/terminal.h"

namespace bootward::vpc {
namespace {

constexpr uint8_t BlankAttribute = 0x07;

bool IsTextMode(uint8_t mode) { return mode <= 3 || mode == 7; }

size_t CellIndex(uint8_t column, uint8_t row) { return size_t{row} * Video().columns + column; }

bool OnScreen(uint8_t column, uint8_t row) { return column < Video().columns && row < Video().rows; }

void ResizeScreen(uint8_t columns) {
    VideoState& video = Video();
    video.columns = columns;
    video.rows = 25;
    video.characters.assign(size_t{video.columns} * video.rows, ' ');
    video.attributes.assign(size_t{video.columns} * video.rows, BlankAttribute);
    video.continued.assign(video.rows, 0);
    video.wrapRow = -1;
}

// The teletype's wrap as the video services see it: a character put in a
// row's last column, one cursor move, and the next character put at the
// first column of the row below. A program that places the cursor there
// itself after its text ends moves it twice (its write's own placing,
// then its own), so a row that its text filled exactly stays a row apart.
void NoteCharacterPut(uint8_t column, uint8_t row) {
    VideoState& video = Video();
    if (column == 0)
        video.continued[row] = video.wrapRow >= 0 && video.cursorMoves == 1 && row == video.wrapRow + 1;
    video.wrapRow = column + 1 == video.columns ? row : -1;
    video.cursorMoves = 0;
}

// Each PutCharacter, ScrollUp and SoundBell call is one console-write
// operation, for counting and for faults.
void CountConsoleWrite() {
    const FaultConfig* fault = CountOperation(OperationKind::ConsoleWrite);
    if (fault != nullptr && fault->pressBreak) PressBreak();
}

}  // namespace

void InstallScreen(const ScreenConfig& screen) {
    VideoState& video = Video();
    ResizeScreen(screen.columns);
    video.mode = screen.mode;
    video.cursorColumn = static_cast<uint8_t>(screen.cursorColumn - 1);
    video.cursorRow = static_cast<uint8_t>(screen.cursorRow - 1);
    if (OnScreen(video.cursorColumn, video.cursorRow))
        video.attributes[CellIndex(video.cursorColumn, video.cursorRow)] = screen.attribute;
}

}  // namespace bootward::vpc

namespace bootward::platform {

using namespace bootward::vpc;

uint8_t GetVideoMode() { return Video().mode; }

void SetVideoMode(uint8_t mode) {
    VideoState& video = Video();
    ResizeScreen(mode <= 1 ? 40 : 80);
    video.mode = mode;
    video.cursorColumn = 0;
    video.cursorRow = 0;
    if (IsTextMode(mode)) TerminalScreenChanged();
}

uint8_t ScreenColumns() { return Video().columns; }

uint8_t ScreenRows() { return Video().rows; }

CursorPosition GetCursor() { return {Video().cursorColumn, Video().cursorRow}; }

void SetCursorPosition(CursorPosition position) {
    VideoState& video = Video();
    video.cursorColumn = position.column;
    video.cursorRow = position.row;
    if (video.cursorMoves < 2) ++video.cursorMoves;
}

uint8_t ReadAttributeAtCursor() {
    const VideoState& video = Video();
    if (!OnScreen(video.cursorColumn, video.cursorRow)) return BlankAttribute;
    return video.attributes[CellIndex(video.cursorColumn, video.cursorRow)];
}

void PutCharacter(uint8_t character, uint8_t attribute) {
    CountConsoleWrite();
    VideoState& video = Video();
    if (!OnScreen(video.cursorColumn, video.cursorRow)) {
        video.wrapRow = -1;
        return;
    }
    const size_t cell = CellIndex(video.cursorColumn, video.cursorRow);
    video.characters[cell] = character;
    video.attributes[cell] = attribute;
    NoteCharacterPut(video.cursorColumn, video.cursorRow);
    TerminalScreenChanged();
}

void ScrollUp(uint8_t lines, uint8_t attribute, CursorPosition topLeft, CursorPosition bottomRight) {
    CountConsoleWrite();
    VideoState& video = Video();
    const uint8_t right = std::min<uint8_t>(bottomRight.column, video.columns - 1);
    const uint8_t bottom = std::min<uint8_t>(bottomRight.row, video.rows - 1);
    if (topLeft.column > right || topLeft.row > bottom) return;
    const uint32_t height = bottom - topLeft.row + 1u;
    const uint32_t shift = (lines == 0 || lines >= height) ? height : lines;
    // Row by row, top down: each row of the window takes the one `shift`
    // rows below it, or comes in blank.
    const size_t width = right - topLeft.column + 1u;
    for (uint32_t row = topLeft.row; row <= bottom; ++row) {
        const size_t target = CellIndex(topLeft.column, static_cast<uint8_t>(row));
        const uint32_t sourceRow = row + shift;
        if (sourceRow <= bottom) {
            const size_t source = CellIndex(topLeft.column, static_cast<uint8_t>(sourceRow));
            std::copy_n(video.characters.begin() + source, width, video.characters.begin() + target);
            std::copy_n(video.attributes.begin() + source, width, video.attributes.begin() + target);
            continue;
        }
        std::fill_n(video.characters.begin() + target, width, ' ');
        std::fill_n(video.attributes.begin() + target, width, attribute);
    }
    // The rows' continuations and a pending wrap move with a scroll of whole
    // rows; a row that comes in blank continues nothing.
    if (topLeft.column == 0 && right + 1u == video.columns) {
        for (uint32_t row = topLeft.row; row <= bottom; ++row)
            video.continued[row] = row + shift <= bottom ? video.continued[row + shift] : 0;
        if (video.wrapRow >= topLeft.row && video.wrapRow <= bottom) {
            video.wrapRow -= static_cast<int>(shift);
            if (video.wrapRow < topLeft.row) video.wrapRow = -1;
        }
    }
    TerminalScreenChanged();
}

void SoundBell() {
    CountConsoleWrite();
    ++Video().bells;
    TerminalBell();
}

}  // namespace bootward::platform
