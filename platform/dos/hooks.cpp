// The program's handlers for Ctrl-Break (1Bh), Ctrl-C (23h) and critical errors (24h).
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

namespace platform {

namespace {

constexpr uint8_t BreakInterrupt = 0x1B;
constexpr uint8_t SystemBreakInterrupt = 0x23;
constexpr uint8_t CriticalErrorInterrupt = 0x24;

FarAddress HandlerAddress(void (*handler)()) {
    return CodeAddressOf(reinterpret_cast<const void*>(handler));
}

}  // namespace

void InstallBreakHook(volatile uint8_t* flag) {
    BreakFlagAddress = flag;
    SetInterruptVector(BreakInterrupt, HandlerAddress(BreakHandler));
}

// DOS enters int 23h on the program's own stack with the registers of the
// interrupted call; the callback ends the program through int 21h 4Ch,
// which DOS allows from here (the handler itself ends with 255 should the
// callback ever return).
void InstallSystemBreakHook(void (*onSystemBreak)()) {
    SystemBreakCallback = onSystemBreak;
    SetInterruptVector(SystemBreakInterrupt, HandlerAddress(SystemBreakHandler));
}

// AL = 3 asks DOS to fail the call (error 83) instead of asking the user.
void InstallCriticalErrorHook() {
    SetInterruptVector(CriticalErrorInterrupt, HandlerAddress(CriticalErrorHandler));
}

int16_t TakeCriticalError() {
    const int16_t recorded = RecordedCriticalError;
    RecordedCriticalError = -1;
    return recorded;
}

}  // namespace platform
