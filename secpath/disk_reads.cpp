// SPDX-License-Identifier: MIT
// The hard disk as SECPATH reads it: the extensions asked once, the size
// from 48h or from the geometry, runs of sectors by 42h or one sector at a
// time by 02h.
#include "secpath/disk_reads.h"

#include <algorithm>

#include "platform/interrupts.h"
#include "platform/memory.h"
#include "shared/sector_io.h"

namespace bootward {

DiskShape Disk{};
uint8_t DiskDrive = 0;

namespace {

constexpr uint16_t ExtensionsAsked = 0x55AA;
constexpr uint16_t ExtensionsPresent = 0xAA55;
constexpr uint16_t FixedDiskAccess = 0x0001;
constexpr uint8_t DriveParametersFunction = 0x08;
constexpr uint8_t ExtendedParametersFunction = 0x48;
constexpr uint32_t AllOf32Bits = 0xFFFFFFFF;

// The result buffer of function 48h, as far as it is read.
struct __attribute__((packed)) ExtendedParameters {
    uint16_t size;
    uint16_t flags;
    uint32_t cylinders;
    uint32_t heads;
    uint32_t sectorsPerTrack;
    uint64_t total;
    uint16_t bytesPerSector;
};
static_assert(sizeof(ExtendedParameters) == 26);

// The disk address packet of function 42h.
struct DiskAddressPacket {
    uint8_t size;
    uint8_t reserved;
    uint16_t count;
    platform::FarAddress buffer;
    uint64_t lba;
};
static_assert(sizeof(DiskAddressPacket) == 16);

ExtendedParameters Parameters{};
DiskAddressPacket Packet{};
platform::RegisterBlock Registers{};

// Raises int 13h with `function` in AH and the drive in DL, the other
// registers as the caller left them; true when the carry came back clear.
bool Raise(uint8_t function) {
    Registers.ax = platform::MakeWord(function, 0);
    Registers.dx = DiskDrive;
    platform::RaiseInterrupt(platform::DiskInterrupt, Registers);
    return (Registers.flags & platform::CarryFlag) == 0;
}

void Point(const void* block, uint16_t size) {
    const platform::FarAddress address = platform::FarAddressOf(block, size);
    Registers.si = address.offset;
    Registers.ds = address.segment;
}

[[noreturn]] void ReadFailed() {
    LeaveDiskVector();
    DiskErrorExit(platform::LowByte(Registers.dx));
}

}  // namespace

void SetUpDisk(uint8_t drive) {
    DiskDrive = drive;
    Registers.bx = ExtensionsAsked;
    Disk.extensions = Raise(ExtensionsCheckFunction) && Registers.bx == ExtensionsPresent &&
                      (Registers.cx & FixedDiskAccess) != 0;
    if (Raise(DriveParametersFunction)) {
        const uint8_t cl = platform::LowByte(Registers.cx);
        const uint16_t cylinders =
            static_cast<uint16_t>((platform::HighByte(Registers.cx) | (cl & 0xC0) << 2) + 1);
        Disk.sectorsPerTrack = static_cast<uint8_t>(cl & 0x3F);
        Disk.heads = static_cast<uint16_t>(platform::HighByte(Registers.dx) + 1);
        Disk.chsSectors = uint32_t{cylinders} * Disk.heads * Disk.sectorsPerTrack;
    }
    Disk.sectors = Disk.chsSectors;
    Disk.tableBound = AllOf32Bits;
    if (!Disk.extensions) return;
    Parameters.size = sizeof Parameters;
    Point(&Parameters, sizeof Parameters);
    if (Raise(ExtendedParametersFunction)) Disk.sectors = Parameters.total;
    Disk.tableBound = Disk.sectors;
}

namespace {

// Reads `count` sectors from `lba` to `at`, which no 64 KiB boundary runs through.
void ReadInto(uint64_t lba, uint8_t count, platform::FarAddress at) {
    if (Disk.extensions) {
        Packet.size = sizeof Packet;
        Packet.count = count;
        Packet.buffer = at;
        Packet.lba = lba;
        Point(&Packet, sizeof Packet);
        if (!Raise(ExtendedReadFunction)) ReadFailed();
        return;
    }
    // One sector a call: a BIOS without the extensions may not cross a track.
    // A sector past what CHS reaches fails as the first one past it would.
    auto next = static_cast<uint32_t>(std::min<uint64_t>(lba, Disk.chsSectors));
    for (; count > 0; --count, ++next, at.offset = static_cast<uint16_t>(at.offset + SectorSize)) {
        if (next >= Disk.chsSectors) {
            Registers.dx = DiskDrive;
            ReadFailed();
        }
        const uint32_t track = next / Disk.sectorsPerTrack;
        const auto sector = static_cast<uint8_t>(next % Disk.sectorsPerTrack + 1);
        const auto cylinder = static_cast<uint16_t>(track / Disk.heads);
        Registers.ax = platform::MakeWord(ReadSectorsFunction, 1);
        Registers.bx = at.offset;
        Registers.es = at.segment;
        Registers.cx = platform::MakeWord(platform::LowByte(cylinder),
                                          static_cast<uint8_t>(sector | (cylinder >> 2 & 0xC0)));
        Registers.dx = platform::MakeWord(static_cast<uint8_t>(track % Disk.heads), DiskDrive);
        platform::RaiseInterrupt(platform::DiskInterrupt, Registers);
        if ((Registers.flags & platform::CarryFlag) != 0) ReadFailed();
    }
}

}  // namespace

// Many BIOSes refuse a transfer whose buffer crosses a 64 KiB physical
// boundary (status 09h), and where the buffer lies depends on where DOS
// loads the program: the run is read in parts that end at the boundary, a
// sector that straddles it through FileBlock, which lies on one side.
void ReadDiskSectors(uint64_t lba, uint8_t count, uint8_t* buffer) {
    platform::FarAddress at = platform::FarAddressOf(buffer, static_cast<uint16_t>(count * SectorSize));
    while (count > 0) {
        // Bytes to the next boundary; 0 when the buffer starts on one.
        const auto room = static_cast<uint16_t>(-((at.segment << 4) + at.offset));
        uint8_t part =
            room == 0 || room >= count * SectorSize ? count : static_cast<uint8_t>(room / SectorSize);
        if (part == 0) {
            part = 1;
            ReadInto(lba, 1, platform::FarAddressOf(FileBlock.bytes, SectorSize));
            std::copy(FileBlock.bytes, FileBlock.bytes + SectorSize, buffer);
        } else {
            ReadInto(lba, part, at);
        }
        lba += part;
        count = static_cast<uint8_t>(count - part);
        buffer += part * SectorSize;
        at.offset = static_cast<uint16_t>(at.offset + part * SectorSize);
    }
}

}  // namespace bootward
