// SPDX-License-Identifier: MIT
// Software interrupts and the vector table on a real PC.
#include "platform/interrupts.h"

#include <cstddef>

namespace bootward::platform {

// The stub below reaches the block's fields by these byte offsets, written
// as numbers in its instructions: each is held here to the structure.
static_assert(offsetof(RegisterBlock, ax) == 0);
static_assert(offsetof(RegisterBlock, bx) == 2);
static_assert(offsetof(RegisterBlock, cx) == 4);
static_assert(offsetof(RegisterBlock, dx) == 6);
static_assert(offsetof(RegisterBlock, bp) == 8);
static_assert(offsetof(RegisterBlock, si) == 10);
static_assert(offsetof(RegisterBlock, di) == 12);
static_assert(offsetof(RegisterBlock, ds) == 14);
static_assert(offsetof(RegisterBlock, es) == 16);
static_assert(offsetof(RegisterBlock, flags) == 18);
static_assert(sizeof(RegisterBlock) == 20);

// The stub loads AX..ES from the block, executes one INT whose number byte
// RaiseInterrupt patches in beforehand, and stores all ten registers back.
// BP, DS and ES belong to the compiler and are put back before returning;
// the block pointer rides on the stack across the call because the handler
// may change every other register.
asm(R"(
    .pushsection .text.RaiseInterruptStub, "ax", @progbits
    .code16
    .globl RaiseInterruptStub
    .globl RaisedInterruptNumber
RaiseInterruptStub:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushw %ds
    pushw %es
    movw %sp, %bp
    movw 24(%bp), %bx
    pushw %bx
    movw 0(%bx), %ax
    movw 4(%bx), %cx
    movw 6(%bx), %dx
    movw 8(%bx), %bp
    movw 10(%bx), %si
    movw 12(%bx), %di
    movw 16(%bx), %es
    pushw 14(%bx)
    movw 2(%bx), %bx
    popw %ds
    jmp 1f
1:
    .byte 0xCD
RaisedInterruptNumber:
    .byte 0x00
    cld
    pushfw
    pushw %ds
    pushw %bx
    pushw %bp
    movw %sp, %bp
    movw 8(%bp), %bx
    pushw %ss
    popw %ds
    movw %ax, 0(%bx)
    movw %cx, 4(%bx)
    movw %dx, 6(%bx)
    movw %si, 10(%bx)
    movw %di, 12(%bx)
    movw %es, 16(%bx)
    popw 8(%bx)
    popw 2(%bx)
    popw 14(%bx)
    popw 18(%bx)
    addw $2, %sp
    popw %es
    popw %ds
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl $4
    .code16gcc
    .popsection
)");

extern "C" volatile uint8_t RaisedInterruptNumber;
// The stub takes its block on the stack whatever the build's register
// convention, and pops it.
extern "C" __attribute__((regparm(0), stdcall)) void RaiseInterruptStub(RegisterBlock* registers);

void RaiseInterrupt(uint8_t number, RegisterBlock& registers) {
    RaisedInterruptNumber = number;
    RaiseInterruptStub(&registers);
}

FarAddress GetInterruptVector(uint8_t number) {
    uint16_t offset;
    uint16_t segment;
    asm volatile(
        "pushw %%es\n\t"
        "int $0x21\n\t"
        "movw %%es, %w1\n\t"
        "popw %%es"
        : "=b"(offset), "=r"(segment)
        : "a"(static_cast<uint16_t>(0x3500 | number))
        : "memory");
    return FarAddress{offset, segment};
}

void SetInterruptVector(uint8_t number, FarAddress vector) {
    asm volatile(
        "pushw %%ds\n\t"
        "movw %w2, %%ds\n\t"
        "int $0x21\n\t"
        "popw %%ds"
        :
        : "a"(static_cast<uint16_t>(0x2500 | number)), "d"(vector.offset), "r"(vector.segment)
        : "memory");
}

}  // namespace bootward::platform
