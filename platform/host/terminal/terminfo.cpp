// SPDX-License-Identifier: MIT
// The terminfo database through ncurses' low-level library. Its header
// defines macros for every capability name, so it is included here alone.
#include "platform/host/terminal/terminfo.h"

#include <curses.h>
#include <term.h>

namespace bootward::vpc {
namespace {

// Reads the terminal's terminfo entry into a TerminalType and builds cursor and colour sequences
// from it. LookUpTerminal has to run first: it fills these three pointers, which CursorTo,
// Foreground and Background later expand through Filled. Until a lookup finds the capability its
// pointer is null, and the sequence built from it is an empty string.
const char* CursorAddress = nullptr;
const char* SetForeground = nullptr;
const char* SetBackground = nullptr;

// tigetstr answers -1 for a name that is no string capability and null for one the terminal lacks;
// both become null here.
const char* StringCapability(const char* name) {
    const char* value = tigetstr(name);
    return value == reinterpret_cast<const char*>(-1) ? nullptr : value;
}

// A capability's text without its padding marks ("$<5>"): the terminal
// needs no delay that a modern terminal would honour.
std::string Text(const char* value) {
    std::string text;
    for (const char* at = value; at != nullptr && *at != '\0'; ++at) {
        if (at[0] == '$' && at[1] == '<') {
            const char* end = at + 2;
            while (*end != '\0' && *end != '>') ++end;
            if (*end == '>') {
                // The loop's own step then passes the '>': "ab$<5>c" gives "abc". A "$<" that is
                // never closed is copied as it stands.
                at = end;
                continue;
            }
        }
        text += *at;
    }
    return text;
}

std::string Filled(const char* capability, int first, int second = 0) {
    if (capability == nullptr) return {};
    return Text(tiparm(capability, first, second));
}

}  // namespace

TerminalType LookUpTerminal(int fd) {
    TerminalType type;
    int error = 0;
    // Given `error`, setupterm returns on failure; with a null pointer there it would print a
    // message and exit the process.
    if (setupterm(nullptr, fd, &error) != OK) return type;
    type.givenLines = tigetnum("lines") > 0 ? tigetnum("lines") : 0;
    type.givenColumns = tigetnum("cols") > 0 ? tigetnum("cols") : 0;
    CursorAddress = StringCapability("cup");
    if (CursorAddress == nullptr) return type;
    type.cursorAddressing = true;
    SetForeground = StringCapability("setaf");
    SetBackground = StringCapability("setab");
    const int colours = tigetnum("colors");
    type.colours = SetForeground != nullptr && SetBackground != nullptr && colours > 0 ? colours : 0;
    const char* enter = StringCapability("smcup");
    const char* leave = StringCapability("rmcup");
    // Taken as a pair, so the alternate screen is never entered without a way back.
    if (enter != nullptr && leave != nullptr) {
        type.alternateOn = enter;
        type.alternateOff = leave;
    }
    type.clear = Text(StringCapability("clear"));
    type.clearToEnd = Text(StringCapability("el"));
    type.reset = Text(StringCapability("sgr0"));
    type.bold = Text(StringCapability("bold"));
    type.reverse = Text(StringCapability("rev"));
    return type;
}

std::string CursorTo(int row, int column) { return Filled(CursorAddress, row, column); }

std::string Foreground(int colour) { return Filled(SetForeground, colour); }

std::string Background(int colour) { return Filled(SetBackground, colour); }

}  // namespace bootward::vpc
