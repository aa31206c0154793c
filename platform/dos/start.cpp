// SPDX-License-Identifier: MIT
// The .COM start-up: DOS enters at 100h with CS = DS = ES = SS = the PSP.
#include "platform/process.h"

// DOS leaves .bss as whatever memory held, so it is cleared here; the upper
// half of ESP is cleared because 386 code addresses the stack through ESP.
asm(R"(
    .pushsection .text.start, "ax", @progbits
    .code16
    .globl ComEntry
ComEntry:
    cld
    movw $BssStart, %di
    movw $BssEnd, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    movzwl %sp, %esp
    calll StartProgram
    .code16gcc
    .popsection
)");

// Called from the asm above only, hence `used`.
extern "C" [[noreturn]] __attribute__((used)) void StartProgram() {
    bootward::ProgramMain();
    bootward::platform::ExitProgram(0);
}
