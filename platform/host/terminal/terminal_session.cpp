// SPDX-License-Identifier: MIT
// The terminal's session: /dev/tty opened, raw mode for keys, the signals
// that stop, continue or end a run, output held while the DOS screen is
// shown, and the terminal restored on every way out.
#include "platform/host/terminal/terminal.h"
#include "platform/host/terminal/terminal_state.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/host/base/write_all.h"
#include "platform/host/machine/machine.h"

namespace bootward::vpc::tty {

int TerminalFd = -1;
Drawing Mode = Drawing::Off;
TerminalType Type;
bool UseColour = false;
volatile sig_atomic_t Resumed = 0;  // continued after a stop: the terminal shows something else
volatile sig_atomic_t WaitingForKey = 0;
volatile sig_atomic_t PendingSignal = 0;
volatile sig_atomic_t Resized = 0;
volatile sig_atomic_t Entered = 0;  // the DOS screen is on the terminal
std::string HeldOutput[3];          // for fds 1 and 2, while the alternate screen is shown
std::string LeaveSequence;          // what puts the terminal's screen back, for a signal too
int RowsStream = 2;

namespace {

constexpr int HandledSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t RawMode = 0;
termios SavedModes{};
termios RawModes{};
volatile sig_atomic_t ModesSaved = 0;

// Ctrl-Z or SIGTSTP: the terminal goes back to the user as it was found,
// its own screen shown, and the process stops as it would without this
// handler (a process group that no shell could continue is not stopped,
// by the kernel's rule).
void OnStop(int number) {
    const int savedErrno = errno;
    if (ModesSaved) tcsetattr(TerminalFd, TCSANOW, &SavedModes);
    if (Entered) WriteAll(TerminalFd, LeaveSequence);  // write(2) alone: safe in a signal handler
    struct sigaction previous {};
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(number, &stop, &previous);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(number);
    sigaction(number, &previous, nullptr);
    errno = savedErrno;
}

// Continued (after a stop of any kind): raw again; the next update draws
// the whole screen anew.
void OnContinue(int) {
    const int savedErrno = errno;
    if (RawMode) tcsetattr(TerminalFd, TCSANOW, &RawModes);
    Resumed = 1;
    errno = savedErrno;
}

// Outside a key wait the signal ends the process at once, terminal restored;
// inside one the wait notices it and ends the run with its dump.
void OnSignal(int number) {
    PendingSignal = number;
    if (WaitingForKey) return;
    if (ModesSaved) tcsetattr(TerminalFd, TCSANOW, &SavedModes);
    if (Entered) WriteAll(TerminalFd, LeaveSequence);  // write(2) alone: safe in a signal handler
    signal(number, SIG_DFL);
    raise(number);
}

// Whether `fd` leads to the terminal the screen is drawn on, the
// controlling terminal that /dev/tty opened: another terminal is not it.
bool IsTheTerminal(int fd) { return isatty(fd) && tcgetsid(fd) == getsid(0); }

bool NoColourWanted() {
    const char* value = std::getenv("NO_COLOR");
    return value != nullptr && *value != '\0';
}

}  // namespace

void RestoreModes() {
    if (!ModesSaved) return;
    RawMode = 0;
    tcsetattr(TerminalFd, TCSANOW, &SavedModes);
    ModesSaved = 0;
}

// With the stop and the continuation: a resume just before the wait
// still shows the wait again.
sigset_t WaitSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : HandledSignals) sigaddset(&set, number);
    sigaddset(&set, SIGWINCH);
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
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
    action.sa_handler = OnStop;
    sigaction(SIGTSTP, &action, nullptr);
    action.sa_handler = OnContinue;
    sigaction(SIGCONT, &action, nullptr);
    ModesSaved = 1;
    // Ctrl-C and Ctrl-\ come in as keys (Ctrl-C is the break); the
    // terminal's suspend character (Ctrl-Z) still stops the tool. No flush
    // on it: the terminal would otherwise throw away, at any moment after
    // the stop began, what the stop handler writes to give its screen back.
    RawModes = SavedModes;
    RawModes.c_iflag &= static_cast<tcflag_t>(~(ICRNL | IXON | INLCR | IGNCR | ISTRIP));
    RawModes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    RawModes.c_lflag |= ISIG | NOFLSH;
    RawModes.c_cc[VINTR] = _POSIX_VDISABLE;
    RawModes.c_cc[VQUIT] = _POSIX_VDISABLE;
    RawModes.c_cc[VMIN] = 1;
    RawModes.c_cc[VTIME] = 0;
    RawMode = 1;
    if (tcsetattr(TerminalFd, TCSANOW, &RawModes) != 0) RawMode = 0;
}

}  // namespace bootward::vpc::tty

namespace bootward::vpc {

using namespace tty;

void TerminalStart(LiveDrawing drawing) {
    TerminalFd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    Mode = Drawing::Off;
    RowsStream = 2;
    if (TerminalFd >= 0 && drawing == LiveDrawing::On) {
        RowsStream = !IsTheTerminal(2) ? 2 : !IsTheTerminal(1) ? 1 : Unknown;
        Type = LookUpTerminal(TerminalFd);
        Mode = Type.cursorAddressing ? Drawing::Cursor : Drawing::Plain;
        UseColour = Type.colours >= 8 && !NoColourWanted();
        StartScreen();
    }
    Video().liveTerminal = Mode != Drawing::Off;
}

bool TerminalHasKeys() { return TerminalFd >= 0; }

int TerminalRowsStream() { return RowsStream; }

bool TerminalHoldsOutput(int fd, char character) {
    if (!Entered || Type.alternateOff.empty() || (fd != 1 && fd != 2) || !isatty(fd)) return false;
    HeldOutput[fd] += character;
    return true;
}

void WriteHostLine(const std::string& line) {
    const std::string text = line + "\n";
    if (TerminalHoldsOutput(2, '\n')) {
        HeldOutput[2].pop_back();
        HeldOutput[2] += text;
        return;
    }
    WriteAll(2, text);
}

void HostNote(const std::string& line) {
    RunState& run = Run();
    for (const std::string& noted : run.hostNotes)
        if (noted == line) return;
    run.hostNotes.push_back(line);
    if (!run.inProcess) WriteHostLine(line);
}

void TerminalFinish() {
    if (TerminalFd < 0) return;
    RestoreModes();
    LeaveScreen();
    Mode = Drawing::Off;
    close(TerminalFd);
    TerminalFd = -1;
}

}  // namespace bootward::vpc
