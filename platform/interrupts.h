// SPDX-License-Identifier: MIT
// Software interrupts and the interrupt vector table.
#pragma once
#include <cstdint>

#include "platform/memory.h"

namespace bootward::platform {

// The registers a software interrupt takes and gives back, in this order.
struct RegisterBlock {
    uint16_t ax;
    uint16_t bx;
    uint16_t cx;
    uint16_t dx;
    uint16_t bp;
    uint16_t si;
    uint16_t di;
    uint16_t ds;
    uint16_t es;
    uint16_t flags;
};

constexpr uint16_t CarryFlag = 0x0001;

// The interrupts the programs raise, hook or read the vector of.
constexpr uint8_t DiskInterrupt = 0x13;           // BIOS disk services
constexpr uint8_t BreakInterrupt = 0x1B;          // Ctrl-Break, raised by the keyboard BIOS
constexpr uint8_t SystemBreakInterrupt = 0x23;    // Ctrl-C, raised by DOS during a call
constexpr uint8_t CriticalErrorInterrupt = 0x24;  // critical errors, raised by DOS during a call
constexpr uint8_t DisketteInterrupt = 0x40;       // the diskette routine that int 13h passes on to

constexpr uint8_t LowByte(uint16_t word) { return static_cast<uint8_t>(word & 0xFF); }
constexpr uint8_t HighByte(uint16_t word) { return static_cast<uint8_t>(word >> 8); }
constexpr uint16_t MakeWord(uint8_t high, uint8_t low) { return static_cast<uint16_t>((high << 8) | low); }

// Raises interrupt `number` as the processor's INT instruction does: the
// handler is taken from the vector table as it stands at the moment of the
// call. AX..ES are loaded from `registers` (Flags is not loaded); when the
// handler returns, all ten fields receive what it left. Tests nothing,
// repeats nothing.
void RaiseInterrupt(uint8_t number, RegisterBlock& registers);

// DOS int 21h functions 35h and 25h: the vector takes effect at once for
// the whole machine. Neither can fail.
FarAddress GetInterruptVector(uint8_t number);
void SetInterruptVector(uint8_t number, FarAddress vector);

}  // namespace bootward::platform
