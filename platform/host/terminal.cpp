// The real terminal: the screen drawn live with ANSI colours, and keys read
// in raw mode, the terminal restored on every way out.
#include "platform/host/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "platform/host/cp437.h"
#include "platform/host/keys.h"
#include "platform/host/machine.h"

namespace bootward::vpc {
namespace {

constexpr int EscapeWaitMilliseconds = 50;
constexpr int HandledSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The PC's colour order (blue first) against ANSI's (red first).
constexpr int AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int TerminalFd = -1;
bool Drawing = false;
bool RawMode = false;
termios SavedModes{};
volatile sig_atomic_t ModesSaved = 0;
volatile sig_atomic_t WaitingForKey = 0;
volatile sig_atomic_t PendingSignal = 0;
std::string PendingInput;

void Emit(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = write(TerminalFd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        done += static_cast<size_t>(put);
    }
}

std::string Position(uint8_t column, uint8_t row) {
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

// Foreground, background and intensity; the blink bit is not shown.
std::string Colours(uint8_t attribute) {
    std::string text = "\x1b[0;3" + std::to_string(AnsiColour[attribute & 7]) + ";4" +
                       std::to_string(AnsiColour[(attribute >> 4) & 7]);
    if (attribute & 0x08) text += ";1";
    return text + "m";
}

// One row from `column` on, colours given only where they change.
std::string RowText(uint8_t row, uint8_t column, uint8_t end) {
    const Machine& pc = Pc();
    std::string text = Position(column, row);
    int shown = -1;
    for (; column < end; ++column) {
        const size_t cell = size_t{row} * pc.columns + column;
        if (pc.attributes[cell] != shown) text += Colours(pc.attributes[cell]);
        shown = pc.attributes[cell];
        text += GlyphOf(pc.characters[cell]);
    }
    return text;
}

void RestoreModes() {
    if (!ModesSaved) return;
    tcsetattr(TerminalFd, TCSANOW, &SavedModes);
    ModesSaved = 0;
    RawMode = false;
}

// Outside a key wait the signal ends the process at once, terminal restored;
// inside one the wait notices it and ends the run with its dump.
void OnSignal(int number) {
    PendingSignal = number;
    if (WaitingForKey) return;
    if (ModesSaved) tcsetattr(TerminalFd, TCSANOW, &SavedModes);
    signal(number, SIG_DFL);
    raise(number);
}

sigset_t HandledSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : HandledSignals) sigaddset(&set, number);
    return set;
}

// The handlers are in place before the terminal goes raw, and the saved
// modes are marked before the change: a signal at any moment finds what it
// needs to put the terminal back.
void EnterRawMode() {
    if (RawMode || tcgetattr(TerminalFd, &SavedModes) != 0) return;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (const int number : HandledSignals) sigaction(number, &action, nullptr);
    ModesSaved = 1;
    termios raw = SavedModes;
    raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | IXON | INLCR | IGNCR | ISTRIP));
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(TerminalFd, TCSANOW, &raw) != 0) return;
    RawMode = true;
}

enum class Input : uint8_t { More, None, Signalled };

// Waits for input, at most `timeout` milliseconds (-1: no limit).
Input ReadMore(int timeout) {
    pollfd wait{TerminalFd, POLLIN, 0};
    // The signals stay blocked until ppoll lets them in, so one that comes
    // just before the wait still ends it instead of waiting for a key.
    const sigset_t handled = HandledSignalSet();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &handled, &previous);
    WaitingForKey = 1;
    int ready = -1;
    errno = EINTR;
    if (PendingSignal == 0) {
        timespec limit{timeout / 1000, (timeout % 1000) * 1000000L};
        ready = ppoll(&wait, 1, timeout < 0 ? nullptr : &limit, &previous);
    }
    const int waitError = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    WaitingForKey = 0;
    errno = waitError;
    if (PendingSignal != 0) return Input::Signalled;
    if (ready < 0 && errno == EINTR) return ReadMore(timeout);
    if (ready <= 0) return Input::None;
    char bytes[64];
    const ssize_t got = read(TerminalFd, bytes, sizeof bytes);
    if (got <= 0) return Input::None;
    PendingInput.append(bytes, static_cast<size_t>(got));
    return Input::More;
}

}  // namespace

void TerminalStart(LiveDrawing drawing) {
    TerminalFd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    Drawing = TerminalFd >= 0 && drawing == LiveDrawing::On;
    Pc().liveTerminal = Drawing;
}

bool TerminalHasKeys() { return TerminalFd >= 0; }

void TerminalDrawCell(uint8_t column, uint8_t row) {
    if (Drawing) Emit(RowText(row, column, static_cast<uint8_t>(column + 1)));
}

void TerminalDrawAll() {
    if (!Drawing) return;
    std::string text;
    for (uint8_t row = 0; row < Pc().rows; ++row) text += RowText(row, 0, Pc().columns);
    Emit(text);
}

void TerminalBell() {
    if (Drawing) Emit("\a");
}

TerminalKey TerminalReadKey() {
    EnterRawMode();
    if (Drawing) Emit(Position(Pc().cursorColumn, Pc().cursorRow));
    for (;;) {
        if (PendingInput.empty()) {
            const Input input = ReadMore(-1);
            if (input == Input::Signalled) return {TerminalKeyKind::Signalled, 0};
            if (input == Input::None) return {TerminalKeyKind::Gone, 0};
        }
        DecodedKey key = DecodeTerminalKey(PendingInput);
        if (key.kind == DecodedKind::Incomplete) {
            const Input input = ReadMore(EscapeWaitMilliseconds);
            if (input == Input::Signalled) return {TerminalKeyKind::Signalled, 0};
            if (input == Input::None) key = {DecodedKind::Key, 0x011B, 1};  // a lone Esc
        }
        if (key.kind == DecodedKind::Incomplete) continue;
        PendingInput.erase(0, key.length);
        if (key.kind == DecodedKind::Break) return {TerminalKeyKind::Break, BreakWord};
        if (key.kind == DecodedKind::Key) return {TerminalKeyKind::Key, key.word};
    }
}

void TerminalFinish() {
    if (TerminalFd < 0) return;
    RestoreModes();
    if (Drawing) {
        const Machine& pc = Pc();
        Emit("\x1b[0m" + Position(pc.cursorColumn, pc.cursorRow));
        if (pc.cursorColumn != 0) Emit("\r\n");
    }
    Drawing = false;
    close(TerminalFd);
    TerminalFd = -1;
}

}  // namespace bootward::vpc
