// SPDX-License-Identifier: MIT
// What the terminal's renderer (terminal_screen.cpp), its session with the
// tty and the signals (terminal_session.cpp) and its key reading
// (terminal_keys.cpp) share; the virtual PC's other code sees terminal.h.
#pragma once
#include <csignal>
#include <cstdint>
#include <string>

#include "platform/host/terminal/terminfo.h"

namespace bootward::vpc::tty {

constexpr int Unknown = -1;
enum class Drawing : uint8_t { Off, Plain, Cursor };

// The session's: the terminal, how it is drawn, and what the signal
// handlers set.
extern int TerminalFd;
extern Drawing Mode;
extern TerminalType Type;
extern bool UseColour;
extern volatile sig_atomic_t Resumed;  // continued after a stop: the terminal shows something else
extern volatile sig_atomic_t WaitingForKey;
extern volatile sig_atomic_t PendingSignal;
extern volatile sig_atomic_t Resized;
extern volatile sig_atomic_t Entered;  // the DOS screen is on the terminal
extern std::string HeldOutput[3];      // for fds 1 and 2, while the alternate screen is shown
extern std::string LeaveSequence;      // what puts the terminal's screen back, for a signal too
// Where the rows left after the run go: standard error or output when it is
// not the terminal, else the terminal keeps them (Unknown).
extern int RowsStream;

// The screen's (terminal_screen.cpp).
void Emit(const std::string& text);
// Measures the terminal and starts the update clock.
void StartScreen();
// Brings the terminal up to date with the DOS screen.
void Update();
// What the program waits for, in words.
std::string WaitingLine();
// The line below the DOS rows: the words given, or cleared with "".
void StatusLineText(const std::string& words);
bool StatusLineShown();
// Plain text: the rows so far and what the program waits for.
void PlainWait();
// What the terminal keeps of the DOS screen at the end.
void LeaveScreen();

// The session's (terminal_session.cpp).
void EnterRawMode();
void RestoreModes();
// The signals a key wait lets in.
sigset_t WaitSignalSet();

}  // namespace bootward::vpc::tty
