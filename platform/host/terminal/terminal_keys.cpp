// SPDX-License-Identifier: MIT
// Keys from the terminal: raw input decoded into PC key words, the wait
// ended by a signal, and shown again after a stop or a size change.
#include "platform/host/terminal/terminal.h"
#include "platform/host/terminal/terminal_state.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "platform/host/machine/keys.h"

namespace bootward::vpc {
namespace {

using namespace tty;

std::string PendingInput;
constexpr int EscapeWaitMilliseconds = 50;

enum class Input : uint8_t { More, None, Signalled, Resized, Resumed };

// Waits for input, at most `timeout` milliseconds (-1: no limit).
Input ReadMore(int timeout) {
    pollfd wait{TerminalFd, POLLIN, 0};
    // The signals stay blocked until ppoll lets them in, so one that comes
    // just before the wait still ends it instead of waiting for a key.
    const sigset_t handled = WaitSignalSet();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &handled, &previous);
    WaitingForKey = 1;
    int ready = -1;
    errno = EINTR;
    if (PendingSignal == 0 && Resized == 0 && Resumed == 0) {
        timespec limit{timeout / 1000, (timeout % 1000) * 1000000L};
        ready = ppoll(&wait, 1, timeout < 0 ? nullptr : &limit, &previous);
    }
    const int waitError = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    WaitingForKey = 0;
    errno = waitError;
    if (PendingSignal != 0) return Input::Signalled;
    if (Resumed != 0) return Input::Resumed;
    if (Resized != 0 && Mode == Drawing::Cursor) return Input::Resized;
    Resized = 0;
    if (ready < 0 && errno == EINTR) return ReadMore(timeout);
    if (ready <= 0) return Input::None;
    char bytes[64];
    const ssize_t got = read(TerminalFd, bytes, sizeof bytes);
    if (got <= 0) return Input::None;
    PendingInput.append(bytes, static_cast<size_t>(got));
    return Input::More;
}

// After a stop the terminal shows the shell's screen: the wait is shown
// again, the whole DOS screen drawn anew.
void ShowWaitAgain() {
    if (Mode == Drawing::Cursor) {
        Update();
        StatusLineText(WaitingLine());
        return;
    }
    Resumed = 0;
    if (Mode == Drawing::Plain) PlainWait();
}

// Reads until one key is decoded.
TerminalKey NextKey() {
    for (;;) {
        if (PendingInput.empty()) {
            const Input input = ReadMore(-1);
            if (input == Input::Signalled) return {TerminalKeyKind::Signalled, 0};
            if (input == Input::None) return {TerminalKeyKind::Gone, 0};
            if (input == Input::Resized || input == Input::Resumed) {
                ShowWaitAgain();
                continue;
            }
        }
        DecodedKey key = DecodeTerminalKey(PendingInput);
        if (key.kind == DecodedKind::Incomplete) {
            Input input = ReadMore(EscapeWaitMilliseconds);
            while (input == Input::Resized || input == Input::Resumed) {
                if (input == Input::Resumed) ShowWaitAgain();
                input = ReadMore(EscapeWaitMilliseconds);
            }
            if (input == Input::Signalled) return {TerminalKeyKind::Signalled, 0};
            if (input == Input::None) key = {DecodedKind::Key, 0x011B, 1};  // a lone Esc
        }
        if (key.kind == DecodedKind::Incomplete) continue;
        PendingInput.erase(0, key.length);
        if (key.kind == DecodedKind::Break) return {TerminalKeyKind::Break, BreakWord};
        if (key.kind == DecodedKind::Key) return {TerminalKeyKind::Key, key.word};
    }
}

}  // namespace

TerminalKey TerminalReadKey() {
    EnterRawMode();
    if (Mode == Drawing::Cursor) {
        Update();
        StatusLineText(WaitingLine());
    }
    if (Mode == Drawing::Plain) PlainWait();
    const TerminalKey key = NextKey();
    if (Mode == Drawing::Cursor && StatusLineShown()) StatusLineText("");
    return key;
}

}  // namespace bootward::vpc
