// SPDX-License-Identifier: MIT
// The real-mode routines behind the backend's BIOS and DOS calls.
#include "platform/dos/calls.h"

volatile uint8_t DosCarry = 0;

// Entered by a 32-bit near call with the first three arguments in EAX, EDX
// and ECX (regparm) and the fourth on the stack above the return address,
// which the routine pops on return.
// EBX, ESI, EDI and EBP are the compiler's, whatever the handler does to them.
asm(R"(
    .code16
    .pushsection .text.DosCall, "ax", @progbits
    .globl DosCall
DosCall:
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl %ebp
    movw %dx, %bx
    movw 20(%esp), %dx
    pushw %ds
    pushw %es
    int $0x21
    popw %es
    popw %ds
    cld
    setc %cs:DosCarry
    shll $16, %edx
    movw %ax, %dx
    movl %edx, %eax
    popl %ebp
    popl %edi
    popl %esi
    popl %ebx
    retl $4
    .popsection
    .pushsection .text.VideoCallOnPage, "ax", @progbits
    .globl VideoCallOnPage
    .globl VideoCall
VideoCallOnPage:
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl %ebp
    movw %dx, %bx
    pushw %ax
    movb $0x0F, %ah
    int $0x10
    popw %ax
    jmp 1f
VideoCall:
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl %ebp
    movw %dx, %bx
1:
    movw 20(%esp), %dx
    pushw %ds
    pushw %es
    int $0x10
    popw %es
    popw %ds
    cld
    shll $16, %edx
    movw %ax, %dx
    movl %edx, %eax
    popl %ebp
    popl %edi
    popl %esi
    popl %ebx
    retl $4
    .popsection
    .pushsection .text.KeyboardCall, "ax", @progbits
    .globl KeyboardCall
KeyboardCall:
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl %ebp
    int $0x16
    movzwl %ax, %eax
    jnz 2f
    orl $0x10000, %eax
2:
    cld
    popl %ebp
    popl %edi
    popl %esi
    popl %ebx
    retl
    .popsection
    .code16gcc
)");
