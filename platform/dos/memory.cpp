// SPDX-License-Identifier: MIT
// Real-mode addresses in the tiny model: code, data and stack share the PSP's segment.
#include "platform/memory.h"

#include <cstdint>

namespace bootward::platform {

// Byte by byte, the offset wrapping within the segment as on an 8086: a
// 386 faults on a word that runs past offset FFFFh, and the address comes
// from the installation record, which may hold anything.
FarWords ReadFarMemory(FarAddress address) {
    uint16_t first;
    uint16_t second;
    uint16_t offset = address.offset;
    asm volatile(
        "pushw %%es\n\t"
        "movw %w3, %%es\n\t"
        "movb %%es:(%%bx), %%al\n\t"
        "incw %%bx\n\t"
        "movb %%es:(%%bx), %%ah\n\t"
        "incw %%bx\n\t"
        "movb %%es:(%%bx), %%dl\n\t"
        "incw %%bx\n\t"
        "movb %%es:(%%bx), %%dh\n\t"
        "popw %%es"
        : "=&a"(first), "=&d"(second), "+b"(offset)
        : "r"(address.segment)
        : "memory");
    return FarWords{first, second};
}

FarAddress FarAddressOf(const void* block, uint16_t) {
    uint16_t segment;
    asm("movw %%ds, %w0" : "=r"(segment));
    return FarAddress{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(block)), segment};
}

FarAddress CodeAddressOf(const void* code) {
    uint16_t segment;
    asm("movw %%cs, %w0" : "=r"(segment));
    return FarAddress{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(code)), segment};
}

}  // namespace bootward::platform
