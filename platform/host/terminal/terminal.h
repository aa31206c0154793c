// SPDX-License-Identifier: MIT
// The real terminal: live drawing of the screen, and keys in raw mode.
#pragma once
#include <cstdint>
#include <string>

namespace bootward::vpc {

// Opens /dev/tty when it can; drawing is live only when `draw` is set.
enum class LiveDrawing : uint8_t { Off, On };
void TerminalStart(LiveDrawing drawing);
bool TerminalHasKeys();

// The screen changed: drawn on the terminal when the update interval has
// passed since the last drawing.
void TerminalScreenChanged();
void TerminalBell();

enum class TerminalKeyKind : uint8_t { Key, Break, Gone, Signalled };
struct TerminalKey {
    TerminalKeyKind kind;
    uint16_t word;
};
// Waits for one key. A SIGINT, SIGTERM or SIGHUP while waiting ends the
// wait as Signalled.
TerminalKey TerminalReadKey();

// While the DOS screen is in the terminal's alternate screen, a character
// for standard output or error (fd 1 or 2) that would land on the same
// terminal is held, and written after the screen is put back, so it stays
// visible. Returns whether it was held.
bool TerminalHoldsOutput(int fd, char character);
// A line of the virtual PC's own on stderr, held as above while the screen
// is in the alternate screen.
void WriteHostLine(const std::string& line);
// A line for stderr about the machine (never the DOS screen), written as
// WriteHostLine does and kept in the run's notes; the same line is written
// only once, and not at all in a run in process.
void HostNote(const std::string& line);

// The stream the rows left after the run are written to as text: standard
// error when it is not the terminal (always without live drawing), else
// standard output when that is not the terminal; -1 when they stay on the
// terminal, which prints them itself.
int TerminalRowsStream();

// Puts the terminal back as it was found; safe to call more than once.
void TerminalFinish();

}  // namespace bootward::vpc
