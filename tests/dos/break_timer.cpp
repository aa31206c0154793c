// SPDX-License-Identifier: MIT
// BRKTIMER.COM N: a test-only resident that presses Ctrl-Break N timer ticks after loading.
//
// On the Nth tick (int 1Ch) it does what the BIOS does on Ctrl-Break: sets
// the break bit at 40:71, empties the keyboard ring, puts the word 0000h into
// it and raises int 1Bh. It fires once.
#include "platform/process.h"
#include "tests/dos/resident.h"

namespace bootward {

extern "C" {
__attribute__((used)) volatile platform::FarAddress TimerPrevious = {0, 0};
__attribute__((used)) volatile uint16_t TicksLeft = 0;
void BreakTimerHandler();
}

asm(R"(
    .pushsection .text.BreakTimerHandler, "ax", @progbits
    .code16
    .globl BreakTimerHandler
BreakTimerHandler:
    cmpw $0, %cs:TicksLeft
    je 1f
    decw %cs:TicksLeft
    jnz 1f
    pushw %ds
    pushw %ax
    movw $0x0040, %ax
    movw %ax, %ds
    orb $0x80, 0x0071
    movw $0x001E, 0x001A
    movw $0x0000, 0x001E
    movw $0x0020, 0x001C
    popw %ax
    popw %ds
    int $0x1B
1:
    ljmpw *%cs:TimerPrevious
    .code16gcc
    .popsection
)");

void ProgramMain() {
    const platform::CommandTail tail = platform::GetCommandTail();
    uint16_t ticks = 0;
    for (uint16_t index = 0; index < tail.length; ++index) {
        const char digit = tail.characters[index];
        if (digit >= '0' && digit <= '9') ticks = static_cast<uint16_t>(ticks * 10 + (digit - '0'));
    }
    if (ticks == 0) platform::ExitProgram(1);
    TicksLeft = ticks;
    HookInterrupt(0x1C, BreakTimerHandler, TimerPrevious);
    StayResident();
}

}  // namespace bootward
