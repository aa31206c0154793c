// SPDX-License-Identifier: MIT
// BIOS keyboard service: the key queue, fed by the script or the terminal,
// and the Ctrl-Break line to int 1Bh.
#include <unistd.h>

#include <cstdio>

#include "platform/host/bios/bios.h"
#include "platform/host/machine/keys.h"
#include "platform/host/machine/machine.h"
#include "platform/host/terminal/terminal.h"
#include "platform/keyboard.h"

namespace bootward::vpc {
namespace {

// A program that keeps reading after the keyboard ran dry, and ignores the
// breaks it gets, would wait forever on a PC; here the run ends instead.
constexpr uint32_t MaxReadsPastEnd = 64;

void KeyboardExhausted() {
    KeyboardState& keyboard = Keyboard();
    if (++keyboard.readsPastEnd <= MaxReadsPastEnd) return PressBreak();
    WriteHostLine("bootward: the keyboard has no more keys; run ended");
    FinishRun(255);
}

// A signal that stops a key wait strikes as Ctrl-Break, so the program leaves
// through its own break exit and puts its vectors back; the run ends with
// status 255 whatever the program makes of it.
void EndOnSignal() {
    RunState& run = Run();
    if (run.signalled) FinishRun(255);
    run.signalled = true;
    PressBreak();
}

// Scripted keys are pressed one at a time, each when the program next reads
// the keyboard; so the queue never holds more than the key being read (or
// the 0000h of a Break), and a flush has nothing else to drop.
void PressNextKey() {
    const MachineConfig& config = Pc().config;
    KeyboardState& keyboard = Keyboard();
    if (config.keys) {
        if (keyboard.nextScripted >= config.keyWords.size()) return KeyboardExhausted();
        const uint16_t word = config.keyWords[keyboard.nextScripted++];
        if (word == BreakWord) return PressBreak();
        keyboard.queue.push_back(word);
        return;
    }
    if (!TerminalHasKeys()) return KeyboardExhausted();
    const TerminalKey key = TerminalReadKey();
    if (key.kind == TerminalKeyKind::Gone) return KeyboardExhausted();
    if (key.kind == TerminalKeyKind::Signalled) return EndOnSignal();
    if (key.kind == TerminalKeyKind::Break) return PressBreak();
    keyboard.queue.push_back(key.word);
}

}  // namespace

// As the BIOS keyboard interrupt does on Ctrl-Break: the buffer is emptied,
// 0000h put in, and int 1Bh raised through its vector.
void PressBreak() {
    KeyboardState& keyboard = Keyboard();
    keyboard.queue.clear();
    keyboard.queue.push_back(BreakWord);
    platform::RegisterBlock registers{};
    platform::RaiseInterrupt(platform::BreakInterrupt, registers);
}

}  // namespace bootward::vpc

namespace bootward::platform {

using namespace bootward::vpc;

uint16_t ReadKeyWord() {
    KeyboardState& keyboard = Keyboard();
    RunState& run = Run();
    const FaultConfig* fault = CountOperation(OperationKind::KeyRead);
    if (fault != nullptr && fault->pressBreak) PressBreak();
    if (run.signalled) FinishRun(255);
    if (keyboard.queue.empty()) PressNextKey();
    const uint16_t word = keyboard.queue.front();
    keyboard.queue.erase(keyboard.queue.begin());
    return word;
}

void FlushKeyboard() { Keyboard().queue.clear(); }

}  // namespace bootward::platform
