// SPDX-License-Identifier: MIT
// Numbers as the formats of files and disks store them: big-endian (qcow,
// VHD, VHDX's GUIDs aside) or little-endian (VMDK, VHDX, VDI, QED), read
// from bytes at any alignment. The one copy of them on the host.
#pragma once
#include <cstdint>

namespace bootward::vpc {

constexpr uint16_t BigEndian16(const uint8_t* bytes) { return uint16_t(bytes[0] << 8 | bytes[1]); }
constexpr uint32_t BigEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}
constexpr uint64_t BigEndian64(const uint8_t* bytes) {
    return uint64_t{BigEndian32(bytes)} << 32 | BigEndian32(bytes + 4);
}

constexpr uint16_t LittleEndian16(const uint8_t* bytes) { return uint16_t(bytes[0] | bytes[1] << 8); }
constexpr uint32_t LittleEndian32(const uint8_t* bytes) {
    return bytes[0] | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}
constexpr uint64_t LittleEndian64(const uint8_t* bytes) {
    return LittleEndian32(bytes) | uint64_t{LittleEndian32(bytes + 4)} << 32;
}

}  // namespace bootward::vpc
