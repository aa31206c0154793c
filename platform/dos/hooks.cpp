// SPDX-License-Identifier: MIT
// The program's handlers for Ctrl-Break, Ctrl-C and critical errors, and the vectors they replaced.
//
// They run with whatever DS the interrupted code had, so every access to the
// program's data goes through CS (tiny model: CS is the data segment too).
#include "platform/hooks.h"

#include "platform/interrupts.h"

// The handlers reach these by name only: `used` keeps them through
// link-time optimisation.
extern "C" {
__attribute__((used)) volatile uint8_t* volatile BreakFlagAddress = nullptr;
__attribute__((used)) void (*volatile SystemBreakCallback)() = nullptr;
__attribute__((used)) volatile int16_t RecordedCriticalError = -1;
void BreakHandler();
void SystemBreakHandler();
void CriticalErrorHandler();
}

asm(R"(
    .pushsection .text.BreakHandler, "ax", @progbits
    .code16
    .globl BreakHandler
BreakHandler:
    pushw %bx
    movw %cs:BreakFlagAddress, %bx
    movb $1, %cs:(%bx)
    popw %bx
    iretw

    .globl CriticalErrorHandler
CriticalErrorHandler:
    pushw %di
    andw $0x00FF, %di
    movw %di, %cs:RecordedCriticalError
    popw %di
    movb $3, %al
    iretw

    .globl SystemBreakHandler
SystemBreakHandler:
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    cld
    movzwl %sp, %esp
    calll *%cs:SystemBreakCallback
    movw $0x4CFF, %ax
    int $0x21
    .code16gcc
    .popsection
)");

namespace bootward::platform {

namespace {

enum Hook : uint8_t { Break, SystemBreak, CriticalError, HookCount };
constexpr uint8_t HookedInterrupt[HookCount] = {BreakInterrupt, SystemBreakInterrupt, CriticalErrorInterrupt};

FarAddress Replaced[HookCount]{};
bool Installed[HookCount]{};

void Install(Hook hook, void (*handler)()) {
    if (!Installed[hook]) Replaced[hook] = GetInterruptVector(HookedInterrupt[hook]);
    Installed[hook] = true;
    SetInterruptVector(HookedInterrupt[hook], CodeAddressOf(reinterpret_cast<const void*>(handler)));
}

}  // namespace

void InstallBreakHook(volatile uint8_t* flag) {
    BreakFlagAddress = flag;
    Install(Break, BreakHandler);
}

// DOS enters int 23h on the program's own stack with the registers of the
// interrupted call; the callback ends the program through int 21h 4Ch,
// which DOS allows from here (the handler itself ends with 255 should the
// callback ever return).
void InstallSystemBreakHook(void (*onSystemBreak)()) {
    SystemBreakCallback = onSystemBreak;
    Install(SystemBreak, SystemBreakHandler);
}

// AL = 3 asks DOS to fail the call (error 83) instead of asking the user.
void InstallCriticalErrorHook() { Install(CriticalError, CriticalErrorHandler); }

void RemoveHooks() {
    for (uint8_t hook = 0; hook < HookCount; ++hook) {
        if (!Installed[hook]) continue;
        Installed[hook] = false;
        SetInterruptVector(HookedInterrupt[hook], Replaced[hook]);
    }
}

int16_t TakeCriticalError() {
    const int16_t recorded = RecordedCriticalError;
    RecordedCriticalError = -1;
    return recorded;
}

void ForgetCriticalError() { RecordedCriticalError = -1; }

}  // namespace bootward::platform
