// SPDX-License-Identifier: MIT
// STEALTH.COM: a test-only resident that hides the partition table as a stealth virus does.
//
// Int 13h reads of 80h C0/H0/S1 are answered with C0/H0/S7, where such a
// virus keeps the original.
#include "platform/interrupts.h"
#include "platform/process.h"
#include "tests/dos/resident.h"

namespace bootward {

extern "C" {
__attribute__((used)) volatile platform::FarAddress StealthPrevious = {0, 0};
void StealthHandler();
}

// The chained call returns its carry in FLAGS; it is copied into the
// caller's FLAGS on the stack, since IRET restores those.
asm(R"(
    .pushsection .text.StealthHandler, "ax", @progbits
    .code16
    .globl StealthHandler
StealthHandler:
    cmpb $0x02, %ah
    jne 2f
    cmpb $0x80, %dl
    jne 2f
    cmpw $0x0001, %cx
    jne 2f
    cmpb $0x00, %dh
    jne 2f
    movb $0x07, %cl
    pushfw
    lcallw *%cs:StealthPrevious
    movb $0x01, %cl
    pushw %bp
    movw %sp, %bp
    jc 1f
    andw $0xFFFE, 6(%bp)
    popw %bp
    iretw
1:
    orw $0x0001, 6(%bp)
    popw %bp
    iretw
2:
    ljmpw *%cs:StealthPrevious
    .code16gcc
    .popsection
)");

void ProgramMain() {
    HookInterrupt(platform::DiskInterrupt, StealthHandler, StealthPrevious);
    StayResident();
}

}  // namespace bootward
