// SPDX-License-Identifier: MIT
// What the user's terminal can do, from the terminfo database by TERM.
#pragma once
#include <string>

namespace bootward::vpc {

struct TerminalType {
    bool cursorAddressing = false;  // the cursor can be placed: the screen can be drawn
    int colours = 0;                // 0: none
    int givenLines = 0;             // the size terminfo gives; 0: none
    int givenColumns = 0;
    std::string alternateOn, alternateOff;  // empty: no alternate screen
    std::string clear, clearToEnd, reset, bold, reverse;
};

// Looks TERM up for the terminal open on `fd`; an unknown TERM, or none,
// is a terminal without cursor addressing.
TerminalType LookUpTerminal(int fd);

// Only after a LookUpTerminal that found cursor addressing.
std::string CursorTo(int row, int column);  // from 0
std::string Foreground(int colour);         // terminal colour numbers
std::string Background(int colour);

}  // namespace bootward::vpc
