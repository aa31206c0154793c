// SPDX-License-Identifier: MIT
// The layout of a hard disk's first sector (the master boot record) and of
// its partition entries, once for every program: the tools read it on DOS,
// and the virtual PC takes a disk's geometry from it. Constants and
// constexpr accessors only: nothing of it is left in a program that does not
// use it.
#pragma once
#include <cstdint>

namespace bootward::mbr {

// The partition table: four entries of 16 bytes from byte 446.
constexpr uint16_t TableOffset = 446;
constexpr uint16_t EntrySize = 16;
constexpr uint8_t Entries = 4;

// The signature that ends a sector the PC boots: 55h AAh at byte 510.
constexpr uint16_t SignatureOffset = 510;
constexpr uint8_t SignatureFirst = 0x55;
constexpr uint8_t SignatureSecond = 0xAA;

// An entry's fields, by their offsets in the entry.
constexpr uint16_t BootIndicatorOffset = 0;  // 80h: the active partition
constexpr uint16_t StartChsOffset = 1;       // head, sector and cylinder bits, as CH, CL, DH take them
constexpr uint16_t TypeOffset = 4;           // 0: the entry is unused
constexpr uint16_t EndChsOffset = 5;
constexpr uint16_t StartLbaOffset = 8;      // little-endian
constexpr uint16_t SectorCountOffset = 12;  // little-endian

// Entry `index`, from 0 to 3, of a first sector.
constexpr const uint8_t* EntryAt(const uint8_t* sector, uint8_t index) {
    return sector + TableOffset + EntrySize * index;
}

// Whether a sector ends in the boot signature.
constexpr bool HasSignature(const uint8_t* sector) {
    return sector[SignatureOffset] == SignatureFirst && sector[SignatureOffset + 1] == SignatureSecond;
}

// The little-endian 32-bit number at `bytes`.
constexpr uint32_t LittleEndian32At(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// An entry's first sector and its number of sectors, as its LBA fields give them.
constexpr uint32_t StartLba(const uint8_t* entry) { return LittleEndian32At(entry + StartLbaOffset); }
constexpr uint32_t SectorCount(const uint8_t* entry) { return LittleEndian32At(entry + SectorCountOffset); }

}  // namespace bootward::mbr
