// Real-mode addresses in the tiny model: code, data and stack share the PSP's segment.
#include "platform/memory.h"

#include <cstdint>

namespace platform {

FarWords ReadFarMemory(FarAddress address) {
    uint16_t first;
    uint16_t second;
    asm volatile(
        "pushw %%es\n\t"
        "movw %w2, %%es\n\t"
        "movw %%es:(%%bx), %w0\n\t"
        "movw %%es:2(%%bx), %w1\n\t"
        "popw %%es"
        : "=&r"(first), "=&r"(second)
        : "r"(address.segment), "b"(address.offset)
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

}  // namespace platform
