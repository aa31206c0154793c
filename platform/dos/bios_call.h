// The backend's own BIOS and DOS calls: one INT instruction in line.
//
// AX..DX go in and come back with the carry flag; BP, DS and ES are kept for
// the compiler, since some BIOSes change BP.
#pragma once
#include <cstdint>

namespace platform::dos {

struct CallResult {
    uint16_t ax;
    uint16_t bx;
    uint16_t cx;
    uint16_t dx;
    bool carry;
};

template <uint8_t Number>
inline CallResult Call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    bool carry;
    asm volatile(
        "pushl %%ebp\n\t"
        "pushw %%ds\n\t"
        "pushw %%es\n\t"
        "int %5\n\t"
        "popw %%es\n\t"
        "popw %%ds\n\t"
        "popl %%ebp\n\t"
        "cld"
        : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "=@ccc"(carry)
        : "i"(Number)
        : "esi", "edi", "memory");
    return CallResult{ax, bx, cx, dx, carry};
}

constexpr uint8_t VideoInterrupt = 0x10;
constexpr uint8_t KeyboardInterrupt = 0x16;
constexpr uint8_t DosInterrupt = 0x21;

constexpr uint16_t Function(uint8_t high, uint8_t low = 0) {
    return static_cast<uint16_t>((high << 8) | low);
}

// Near pointers of the tiny model are offsets in DS, as DOS takes them in DX.
inline uint16_t Offset(const void* pointer) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
}

}  // namespace platform::dos
