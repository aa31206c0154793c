// SPDX-License-Identifier: MIT
// The virtual PC's BIOS: its ROM entries and disk services.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/host/machine/machine.h"
#include "platform/host/machine/machine_config.h"
#include "platform/interrupts.h"

namespace bootward::vpc {

// Memory as the processor addresses it: the program's storage windows
// first, else the machine's own memory (wrapping at 1 MiB). ReadVector and
// ReadEveryVector are declared in machine.h, whose build reads the vectors.
void WriteMemory(uint32_t linear, const uint8_t* bytes, uint32_t length);
void ReadMemory(uint32_t linear, uint8_t* bytes, uint32_t length);
void WriteVector(uint8_t number, platform::FarAddress vector);
// Every vector set to `vector` in one call, as 256 calls of WriteVector would.
void WriteEveryVector(platform::FarAddress vector);

// The native routines at far addresses: the ROM's services, DOS, the
// residents, the program's hooks.
void RegisterHandler(platform::FarAddress address, std::string kind,
                     std::function<void(platform::RegisterBlock&)> routine);
// Enters whatever lives at `address` as INT would; nothing there acts as IRET.
void EnterHandlerAt(platform::FarAddress address, platform::RegisterBlock& registers);
const Handler* HandlerAt(platform::FarAddress address);

// Ctrl-Break, as the BIOS's keyboard interrupt takes it: the key buffer
// emptied, 0000h put in, int 1Bh raised.
void PressBreak();

platform::FarAddress RomDiskEntry(BiosProfile profile);

// int 13h as the ROM serves it: hard disks here, diskette requests passed on
// through int 40h.
void FixedDiskService(platform::RegisterBlock& registers);
// int 40h: the diskette drives.
void DisketteService(platform::RegisterBlock& registers);

// The disk address packet of an extended read (int 13h function 42h), read
// from DS:SI as the BIOS takes it.
struct DiskAddressPacket {
    uint8_t size;    // at least 10h
    uint16_t count;  // sectors; written back with the count done
    platform::FarAddress buffer;
    uint64_t lba;
};
DiskAddressPacket ReadDiskAddressPacket(const platform::RegisterBlock& registers);

// A disk's CHS geometry.
struct Geometry {
    uint32_t cylinders;
    uint32_t heads;
    uint32_t sectors;
};

constexpr uint32_t MaxCylinders = 1024;  // ten bits of CH and CL

// The standard diskettes: their image sizes, geometries and drive types.
struct StandardDiskette {
    uint64_t size;
    Geometry geometry;
    uint8_t driveType;  // as function 08h reports it in BL
};

inline constexpr StandardDiskette StandardDiskettes[] = {
    {163840, {40, 1, 8}, 1}, {184320, {40, 1, 9}, 1},   {327680, {40, 2, 8}, 1},   {368640, {40, 2, 9}, 1},
    {737280, {80, 2, 9}, 3}, {1228800, {80, 2, 15}, 2}, {1474560, {80, 2, 18}, 4}, {2949120, {80, 2, 36}, 6},
};
// A diskette drive with no diskette in it.
inline constexpr Geometry EmptyDisketteDrive{80, 2, 18};

// A hard disk's heads and sectors as its partition table (the sector at
// LBA 0, 512 bytes) shows them, the way PC BIOSes guess a disk's logical
// geometry: from the CHS addresses of the used entries, where they agree
// with the entries' LBA fields. nullopt: no table, or none that agrees.
struct TrackGeometry {
    uint32_t heads;
    uint32_t sectors;
};
std::optional<TrackGeometry> GeometryOfPartitionTable(const uint8_t* sector);

}  // namespace bootward::vpc
