// SPDX-License-Identifier: MIT
// The backend's own BIOS and DOS calls: small real-mode routines, one INT each.
//
// The routines take AX, BX, CX and DX as arguments and keep BP, DS and ES for
// the compiler (some BIOSes change BP). The fourth argument comes on the
// stack, and the routine pops it (stdcall).
#pragma once
#include <cstdint>

extern "C" {
// int 21h; the result holds AX in bits 0-15 and DX in bits 16-31, and
// DosCarry the carry flag (0 or 1).
__attribute__((stdcall)) uint32_t DosCall(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx);
extern volatile uint8_t DosCarry;
// int 10h, with BH the display page on screen now (BL, CX and DX as given);
// the result holds AX in bits 0-15 and DX in bits 16-31.
__attribute__((stdcall)) uint32_t VideoCallOnPage(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx);
// int 10h with the registers as given.
__attribute__((stdcall)) uint32_t VideoCall(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx);
// int 16h; AX in bits 0-15, the zero flag in bit 16.
uint32_t KeyboardCall(uint16_t ax);
}

namespace bootward::platform::dos {

constexpr uint16_t Function(uint8_t high, uint8_t low = 0) {
    return static_cast<uint16_t>((high << 8) | low);
}

// A DOS call's AX, and whether it failed (carry set; AX is then the error).
inline uint16_t Dos(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    return static_cast<uint16_t>(DosCall(ax, bx, cx, dx));
}
inline bool DosFailed() { return DosCarry != 0; }

// Near pointers of the tiny model are offsets in DS, as DOS takes them in DX.
inline uint16_t Offset(const void* pointer) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
}

}  // namespace bootward::platform::dos
