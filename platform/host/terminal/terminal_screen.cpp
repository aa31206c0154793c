// SPDX-License-Identifier: MIT
// The terminal's renderer: the DOS screen drawn live as the terminal allows.
//
// A terminal that can place the cursor gets the DOS screen in its alternate
// screen where it has one, only changed cells sent, in runs; at the end the
// screen's rows in use are printed as text in the normal screen, where they
// stay. A run that ends before it ever waits or draws for long prints only
// that text. A terminal without cursor addressing (TERM=dumb, an unknown
// TERM) gets plain text and no escape sequence at all.
#include "platform/host/terminal/terminal.h"
#include "platform/host/terminal/terminal_state.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "platform/host/base/identity.h"
#include "platform/host/base/write_all.h"
#include "platform/host/machine/machine.h"
#include "platform/host/terminal/cp437.h"

namespace bootward::vpc::tty {
namespace {

// The PC's colour order (blue first) against the terminal's (red first).
constexpr int TerminalColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// While the program runs without waiting, the screen is brought up to date
// at most this often.
constexpr auto UpdateInterval = std::chrono::milliseconds(40);
constexpr uint8_t NormalAttribute = 0x07;
constexpr int FallbackLines = 24;
constexpr int FallbackColumns = 80;

// The terminal's size and where the DOS screen lies on it.
struct View {
    int lines = FallbackLines;
    int columns = FallbackColumns;
    int top = 0;               // the first DOS row shown
    int rows = 0;              // DOS rows shown, from the terminal's first line
    int width = 0;             // DOS columns shown
    int statusLine = Unknown;  // the line below them; Unknown: none
};
View Shown;
std::vector<int> ShownCells;  // per DOS cell shown: character | attribute << 8
int ShownAttribute = Unknown;
int CursorLine = Unknown;
int CursorColumn = Unknown;
bool StatusShown = false;
std::chrono::steady_clock::time_point LastUpdate;
int PlainRowsPrinted = 0;

bool Visible(uint8_t character) { return character != ' ' && character != 0x00 && character != 0xFF; }

bool RowInUse(int row) {
    const VideoState& video = Video();
    for (int column = 0; column < video.columns; ++column)
        if (Visible(video.characters[size_t(row) * video.columns + column])) return true;
    return false;
}

// The DOS row as text, whole, trailing blanks dropped: a row wider than
// the terminal is wrapped by the terminal, never cut.
std::string RowAsText(int row) {
    const VideoState& video = Video();
    int end = video.columns;
    while (end > 0 && !Visible(video.characters[size_t(row) * video.columns + end - 1])) --end;
    std::string text;
    for (int column = 0; column < end; ++column)
        text += GlyphOf(video.characters[size_t(row) * video.columns + column]);
    return text;
}

// The rows from the first in use to the last, as lines of text.
std::string RowsInUseAsText(int from) {
    const VideoState& video = Video();
    int first = Unknown;
    int last = Unknown;
    for (int row = from; row < video.rows; ++row) {
        if (!RowInUse(row)) continue;
        if (first == Unknown) first = row;
        last = row;
    }
    std::string text;
    if (first == Unknown) return text;
    for (int row = first; row <= last; ++row) text += RowAsText(row) + "\n";
    return text;
}

// The DOS rows that fit above a line kept for the waiting line, and the
// columns that fit; the rows shown follow the cursor.
void PlaceView() {
    const VideoState& video = Video();
    const int room = Shown.lines > 1 ? Shown.lines - 1 : Shown.lines;
    Shown.rows = std::min<int>(video.rows, room);
    Shown.statusLine = Shown.lines > 1 ? Shown.rows : Unknown;
    Shown.width = std::min<int>(video.columns, Shown.columns);
    if (video.cursorRow < Shown.top) Shown.top = video.cursorRow;
    if (video.cursorRow >= Shown.top + Shown.rows) Shown.top = video.cursorRow - Shown.rows + 1;
    Shown.top = std::clamp(Shown.top, 0, std::max(0, video.rows - Shown.rows));
}

// The attribute as the terminal shows it: the PC's light grey on black is
// the terminal's own colours, other colours as near as it has them, and
// without colours only the bright bit (bold) and a light background (reverse).
std::string AttributeText(uint8_t attribute) {
    const int foreground = attribute & 0x07;
    const int background = (attribute >> 4) & 0x07;
    const bool bright = (attribute & 0x08) != 0;
    std::string text = Type.reset;
    if (!UseColour) {
        if (bright) text += Type.bold;
        if (background > foreground) text += Type.reverse;
        return text;
    }
    if (foreground != 7 || (bright && Type.colours >= 16)) {
        const int colour = TerminalColour[foreground] + (bright && Type.colours >= 16 ? 8 : 0);
        text += Foreground(colour);
    }
    if (bright && Type.colours < 16) text += Type.bold;
    if (background != 0) text += Background(TerminalColour[background]);
    return text;
}

void MoveTo(std::string& text, int line, int column) {
    if (line == CursorLine && column == CursorColumn) return;
    text += CursorTo(line, column);
    CursorLine = line;
    CursorColumn = column;
}

void OnResize(int) { Resized = 1; }

// Whether a row in use lies above or below the rows the terminal shows.
bool RowsOutOfView() {
    const VideoState& video = Video();
    for (int row = 0; row < video.rows; ++row)
        if ((row < Shown.top || row >= Shown.top + Shown.rows) && RowInUse(row)) return true;
    return false;
}

// The DOS screen onto the terminal: the alternate screen where there is one,
// cleared; the terminal then shows blanks in its own colours.
void Enter() {
    if (Entered) return;
    LeaveSequence = Type.reset + Type.alternateOff;
    struct sigaction action {};
    action.sa_handler = OnResize;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, nullptr);
    Emit(Type.alternateOn);
    Entered = 1;
    Resized = 1;
}

void Redraw(std::string& text) {
    const VideoState& video = Video();
    text += Type.reset + Type.clear;
    ShownCells.assign(size_t(video.rows) * video.columns, ' ' | NormalAttribute << 8);
    ShownAttribute = NormalAttribute;
    CursorLine = Unknown;
    CursorColumn = Unknown;
    StatusShown = false;
}

}  // namespace

void Emit(const std::string& text) { WriteAll(TerminalFd, text); }

// What the program waits for: a question's answer when its line asks one.
std::string WaitingLine() {
    const VideoState& video = Video();
    bool question = false;
    for (int column = 0; column < video.cursorColumn && column < video.columns; ++column)
        question = question || video.characters[size_t(video.cursorRow) * video.columns + column] == '?';
    return std::string(HostTool.name) + ": " + (question ? "answer Y or N" : "press a key");
}

void MeasureTerminal() {
    winsize size{};
    const bool measured = ioctl(TerminalFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0;
    Shown.lines = measured ? size.ws_row : (Type.givenLines > 0 ? Type.givenLines : FallbackLines);
    Shown.columns = measured ? size.ws_col : (Type.givenColumns > 0 ? Type.givenColumns : FallbackColumns);
}

// Sends the cells that differ from what the terminal shows, each run of
// them after one cursor move, and puts the cursor where the DOS cursor is.
void Update() {
    if (Mode != Drawing::Cursor) return;
    if (Resumed) {
        Resumed = 0;
        if (Entered) Emit(Type.alternateOn);
        ShownCells.clear();
        Resized = 1;
    }
    Enter();
    const VideoState& video = Video();
    std::string text;
    const int oldTop = Shown.top;
    const int oldRows = Shown.rows;
    const int oldWidth = Shown.width;
    if (Resized) {
        Resized = 0;
        MeasureTerminal();
        Shown.rows = Unknown;
    }
    PlaceView();
    if (Shown.top != oldTop || Shown.rows != oldRows || Shown.width != oldWidth ||
        ShownCells.size() != size_t(video.rows) * video.columns)
        Redraw(text);
    for (int line = 0; line < Shown.rows; ++line) {
        const size_t first = size_t(Shown.top + line) * video.columns;
        for (int column = 0; column < Shown.width; ++column) {
            const size_t cell = first + column;
            const int value = video.characters[cell] | video.attributes[cell] << 8;
            if (ShownCells[cell] == value) continue;
            MoveTo(text, line, column);
            if (video.attributes[cell] != ShownAttribute) text += AttributeText(video.attributes[cell]);
            ShownAttribute = video.attributes[cell];
            text += GlyphOf(video.characters[cell]);
            ShownCells[cell] = value;
            ++CursorColumn;
        }
    }
    const int cursorLine = video.cursorRow - Shown.top;
    if (cursorLine >= 0 && cursorLine < Shown.rows && video.cursorColumn < Shown.width)
        MoveTo(text, cursorLine, video.cursorColumn);
    Emit(text);
    LastUpdate = std::chrono::steady_clock::now();
}

void StatusLineText(const std::string& words) {
    if (Shown.statusLine == Unknown) return;
    std::string text;
    MoveTo(text, Shown.statusLine, 0);
    text += Type.reset + Type.clearToEnd;
    ShownAttribute = NormalAttribute;
    const std::string cut = words.substr(0, static_cast<size_t>(std::max(0, Shown.columns - 1)));
    text += cut;
    CursorColumn += static_cast<int>(cut.size());
    StatusShown = !words.empty();
    const VideoState& video = Video();
    const int cursorLine = video.cursorRow - Shown.top;
    if (cursorLine >= 0 && cursorLine < Shown.rows && video.cursorColumn < Shown.width)
        MoveTo(text, cursorLine, video.cursorColumn);
    Emit(text);
}

// Plain text: the rows finished so far and the one the cursor is on, then
// what the program waits for. The cursor's row comes again at the end, as
// it ends up.
void PlainWait() {
    const VideoState& video = Video();
    std::string text;
    for (int row = PlainRowsPrinted; row <= video.cursorRow && row < video.rows; ++row)
        text += RowAsText(row) + "\n";
    PlainRowsPrinted = video.cursorRow;
    Emit(text + "[" + WaitingLine() + "]\n");
}

void StartScreen() {
    MeasureTerminal();
    LastUpdate = std::chrono::steady_clock::now();
}

bool StatusLineShown() { return StatusShown; }

void LeaveScreen() {
    const VideoState& video = Video();
    if (Mode == Drawing::Cursor && Entered) {
        Update();
        if (StatusShown) StatusLineText("");
        if (!Type.alternateOff.empty()) {
            Emit(Type.reset + Type.alternateOff);
            if (RowsStream == Unknown) Emit(RowsInUseAsText(0));
            Entered = 0;
            for (const int fd : {1, 2}) {
                WriteAll(fd, HeldOutput[fd]);
                HeldOutput[fd].clear();
            }
        } else if (Shown.width < video.columns || RowsOutOfView()) {
            // Drawn over the normal screen, but cut: the rows in use are
            // printed whole in its place, for the terminal to wrap.
            Emit(Type.reset + Type.clear + RowsInUseAsText(0));
        } else {
            // Drawn over the normal screen: the rows stay where they are.
            std::string text = Type.reset;
            int last = Unknown;
            for (int line = 0; line < Shown.rows; ++line)
                if (RowInUse(Shown.top + line)) last = line;
            CursorLine = Unknown;
            MoveTo(text, std::min(last + 1, Shown.lines - 1), 0);
            Emit(text);
        }
        Entered = 0;
    } else if (Mode != Drawing::Off && RowsStream == Unknown) {
        Emit(RowsInUseAsText(PlainRowsPrinted));
    }
}

}  // namespace bootward::vpc::tty

namespace bootward::vpc {

using namespace tty;

void TerminalScreenChanged() {
    if (Mode == Drawing::Cursor && std::chrono::steady_clock::now() - LastUpdate >= UpdateInterval) Update();
}

// The bell comes with the screen as it is then; a run that has not drawn
// yet keeps its screen for the text at the end.
void TerminalBell() {
    if (Mode == Drawing::Off) return;
    if (Entered) Update();
    Emit("\a");
}

}  // namespace bootward::vpc
