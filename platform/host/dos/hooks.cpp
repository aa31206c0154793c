// SPDX-License-Identifier: MIT
// The program's hooks: native handlers in the program's code segment,
// reached through the vector table, and the vectors they replaced.
#include "platform/hooks.h"

#include "platform/host/bios/bios.h"
#include "platform/host/machine/machine.h"

namespace bootward::platform {

using namespace bootward::vpc;

namespace {

// Points interrupt vectors at native routines in the program's segment and puts the old vectors
// back on removal. Routines, installers and RemoveHooks share the state in Hooks(). A critical
// error passes through one field there from its handler to a later reader, with -1 for none, so
// error 0 still counts.
constexpr uint8_t ActionFail = 3;

void BreakHook(RegisterBlock&) {
    if (Hooks().breakFlag != nullptr) *Hooks().breakFlag = 1;
}

void SystemBreakHook(RegisterBlock&) {
    if (Hooks().onSystemBreak != nullptr) Hooks().onSystemBreak();
}

void CriticalErrorHook(RegisterBlock& registers) {
    Hooks().criticalError = LowByte(registers.di);
    // Only AL changes: an AX of 1A00h comes back as 1A03h, the answer that fails the DOS call.
    registers.ax = MakeWord(HighByte(registers.ax), ActionFail);
}

void Install(uint8_t number, uint16_t offset, void (*routine)(RegisterBlock&)) {
    const FarAddress address{offset, ProgramSegment};
    RegisterHandler(address, "program", routine);
    // Keeps the first vector saved for a number, so installing twice doesn't record the program's
    // own hook as the one to restore.
    Hooks().replacedVectors.try_emplace(number, GetInterruptVector(number));
    SetInterruptVector(number, address);
}

}  // namespace

void InstallBreakHook(volatile uint8_t* flag) {
    Hooks().breakFlag = flag;
    Install(BreakInterrupt, BreakHookOffset, BreakHook);
}

void InstallSystemBreakHook(void (*onSystemBreak)()) {
    Hooks().onSystemBreak = onSystemBreak;
    Install(SystemBreakInterrupt, SystemBreakHookOffset, SystemBreakHook);
}

void InstallCriticalErrorHook() {
    Install(CriticalErrorInterrupt, CriticalErrorHookOffset, CriticalErrorHook);
}

void RemoveHooks() {
    for (const auto& [number, vector] : Hooks().replacedVectors) SetInterruptVector(number, vector);
    Hooks().replacedVectors.clear();
}

int16_t TakeCriticalError() {
    const int16_t error = Hooks().criticalError;
    Hooks().criticalError = -1;
    return error;
}

void ForgetCriticalError() { Hooks().criticalError = -1; }

}  // namespace bootward::platform
