// SPDX-License-Identifier: MIT
// WPROTECT.COM: a test-only resident that makes the diskette in drive A write-protected.
//
// Int 13h writes (AH=03h) to drive 0 fail with carry and status 03h.
#include "platform/interrupts.h"
#include "platform/process.h"
#include "tests/dos/resident.h"

namespace bootward {

extern "C" {
__attribute__((used)) volatile platform::FarAddress WriteProtectPrevious = {0, 0};
void WriteProtectHandler();
}

asm(R"(
    .pushsection .text.WriteProtectHandler, "ax", @progbits
    .code16
    .globl WriteProtectHandler
WriteProtectHandler:
    cmpb $0x03, %ah
    jne 1f
    cmpb $0x00, %dl
    jne 1f
    movw $0x0300, %ax
    pushw %bp
    movw %sp, %bp
    orw $0x0001, 6(%bp)
    popw %bp
    iretw
1:
    ljmpw *%cs:WriteProtectPrevious
    .code16gcc
    .popsection
)");

void ProgramMain() {
    HookInterrupt(platform::DiskInterrupt, WriteProtectHandler, WriteProtectPrevious);
    StayResident();
}

}  // namespace bootward
