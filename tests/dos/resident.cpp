// SPDX-License-Identifier: MIT
// Keeping a test-only program resident (int 21h 31h) behind a hooked vector.
#include "tests/dos/resident.h"

#include "platform/interrupts.h"

namespace bootward {

extern "C" char ProgramEnd[];

void StayResident() {
    const uint16_t paragraphs = static_cast<uint16_t>((reinterpret_cast<uintptr_t>(ProgramEnd) + 15) / 16);
    asm volatile("int $0x21" : : "a"(0x3100), "d"(paragraphs) : "memory");
    __builtin_unreachable();
}

void HookInterrupt(uint8_t number, void (*handler)(), volatile platform::FarAddress& previous) {
    const platform::FarAddress found = platform::GetInterruptVector(number);
    previous.offset = found.offset;
    previous.segment = found.segment;
    platform::SetInterruptVector(number, platform::CodeAddressOf(reinterpret_cast<const void*>(handler)));
}

}  // namespace bootward
