// SPDX-License-Identifier: MIT
// A disk address by cylinder, head and sector, as the BIOS disk services
// take it in CX and DX and a partition entry stores it: CH the cylinder's
// low eight bits, CL the sector in bits 0-5 and the cylinder's bits 8 and 9
// in bits 6 and 7, DH the head.
#pragma once
#include <cstdint>

#include "platform/interrupts.h"

namespace bootward::vpc {

struct Chs {
    uint16_t cylinder = 0;  // 0 to 1023
    uint8_t head = 0;
    uint8_t sector = 1;  // 1 to 63
    bool operator==(const Chs&) const = default;
};

constexpr Chs ChsOfRegisters(uint16_t cx, uint16_t dx) {
    const uint8_t cl = platform::LowByte(cx);
    return {static_cast<uint16_t>(platform::HighByte(cx) | (cl & 0xC0) << 2), platform::HighByte(dx),
            static_cast<uint8_t>(cl & 0x3F)};
}

// The three address bytes of a partition entry: the head, then CL and CH.
constexpr Chs ChsOfEntry(const uint8_t* address) {
    return ChsOfRegisters(platform::MakeWord(address[2], address[1]), platform::MakeWord(address[0], 0));
}

// CX for a cylinder and a sector; what does not fit the fields is cut.
constexpr uint16_t ChsCx(uint32_t cylinder, uint32_t sector) {
    return platform::MakeWord(static_cast<uint8_t>(cylinder & 0xFF),
                              static_cast<uint8_t>((sector & 0x3F) | ((cylinder >> 2) & 0xC0)));
}

// Puts the address in CX and DH; DL, the drive, stays.
inline void SetChs(platform::RegisterBlock& registers, Chs chs) {
    registers.cx = ChsCx(chs.cylinder, chs.sector);
    registers.dx = platform::MakeWord(chs.head, platform::LowByte(registers.dx));
}

}  // namespace bootward::vpc
