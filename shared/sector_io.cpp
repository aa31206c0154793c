// SPDX-License-Identifier: MIT
// One-sector transfers through int 13h: one attempt, the carry flag and DL
// deciding the message.
#include "shared/sector_io.h"

#include "platform/memory.h"
#include "shared/frame.h"

using namespace std::string_view_literals;

namespace bootward {

namespace {

constexpr uint8_t OneSector = 1;
// Diskette drives get the question about the disk; the threshold is 80, so
// the numbers 224 to 255 that odd drive letters produce count as hard disks.
constexpr uint8_t FirstDriveWithoutQuestion = 80;

// The message without the question is the head of the one with it, so the
// program carries the text once.
constexpr std::string_view DiskQuestionMessage = "Disk read error: disk in drive? "sv;
constexpr size_t DiskErrorLength = 15;
static_assert(DiskQuestionMessage.substr(0, DiskErrorLength) == "Disk read error"sv);

uint8_t Low(uint16_t value) { return platform::LowByte(value); }

constexpr uint16_t ExtensionsAsked = 0x55AA;
constexpr uint16_t ExtensionsPresent = 0xAA55;
constexpr uint16_t FixedDiskAccess = 0x0001;  // CX bit 0: functions 42h to 44h, 47h and 48h

// The disk address packet of function 42h.
struct DiskAddressPacket {
    uint8_t size;
    uint8_t reserved;
    uint16_t count;
    platform::FarAddress buffer;
    uint32_t lba;
    uint32_t lbaHigh;
};
static_assert(sizeof(DiskAddressPacket) == 16);

DiskAddressPacket Packet{};

constexpr uint16_t LastUnbrokenStart = 0x10000 - SectorSize;

bool CarrySet(const platform::RegisterBlock& registers) {
    return (registers.flags & platform::CarryFlag) != 0;
}

void EndIfFailed(const platform::RegisterBlock& registers) {
    if (CarrySet(registers)) DiskErrorExit(platform::LowByte(registers.dx));
}

}  // namespace

platform::RegisterBlock TransferSector(uint8_t function, uint16_t drive, uint16_t cylinder, uint16_t sector,
                                       uint16_t head, SectorBuffer& buffer) {
    const platform::FarAddress address = platform::FarAddressOf(&buffer, SectorSize);
    platform::RegisterBlock registers{};
    registers.ax = platform::MakeWord(function, OneSector);
    registers.bx = address.offset;
    registers.cx = platform::MakeWord(Low(cylinder), Low(sector));
    registers.dx = platform::MakeWord(Low(head), Low(drive));
    registers.es = address.segment;
    platform::RaiseInterrupt(platform::DiskInterrupt, registers);
    return registers;
}

platform::RegisterBlock TransferSectorAtLba(uint16_t drive, uint32_t lba, SectorBuffer& buffer) {
    platform::RegisterBlock registers{};
    registers.ax = platform::MakeWord(ExtensionsCheckFunction, 0);
    registers.bx = ExtensionsAsked;
    registers.dx = drive;
    platform::RaiseInterrupt(platform::DiskInterrupt, registers);
    if (CarrySet(registers) || registers.bx != ExtensionsPresent || (registers.cx & FixedDiskAccess) == 0) {
        registers.flags |= platform::CarryFlag;
        return registers;
    }
    // The reserved byte and the upper half of the LBA stay 0.
    Packet.size = sizeof Packet;
    Packet.count = OneSector;
    Packet.buffer = platform::FarAddressOf(&buffer, SectorSize);
    Packet.lba = lba;
    const platform::FarAddress packet = platform::FarAddressOf(&Packet, sizeof Packet);
    registers.ax = platform::MakeWord(ExtendedReadFunction, 0);
    registers.dx = drive;
    registers.si = packet.offset;
    registers.ds = packet.segment;
    platform::RaiseInterrupt(platform::DiskInterrupt, registers);
    return registers;
}

platform::RegisterBlock TransferStartSector(uint16_t drive, const uint8_t* entry, SectorBuffer& buffer) {
    const uint32_t lba = StartLba(entry);
    if (lba != 0) return TransferSectorAtLba(drive, lba, buffer);
    const PartitionEntry start{entry[0], entry[1], entry[2], entry[3]};
    return TransferSector(ReadSectorsFunction, drive, start.startCylinder, start.startSector, start.startHead,
                          buffer);
}

// A sector crosses a boundary when it starts less than a sector's length
// below one: the low 16 bits of its physical address lie above 10000h - 512.
SectorBuffer& UnbrokenSector(SectorPair& pair) {
    const platform::FarAddress at = platform::FarAddressOf(&pair, sizeof pair);
    const auto start = static_cast<uint16_t>((at.segment << 4) + at.offset);
    SectorBuffer* sector = pair.sectors;
    if (start > LastUnbrokenStart) ++sector;
    return *sector;
}

void DiskErrorExit(uint8_t returnedDrive) {
    const size_t length =
        returnedDrive >= FirstDriveWithoutQuestion ? DiskErrorLength : DiskQuestionMessage.size();
    FatalExit(DiskQuestionMessage.substr(0, length), Usage::Without);
}

void ReadSector(uint16_t drive, uint16_t cylinder, uint16_t sector, uint16_t head, SectorBuffer& buffer) {
    EndIfFailed(TransferSector(ReadSectorsFunction, drive, cylinder, sector, head, buffer));
}

void ReadStartSector(uint16_t drive, const uint8_t* entry, SectorBuffer& buffer) {
    EndIfFailed(TransferStartSector(drive, entry, buffer));
}

void WriteSector(int16_t drive, uint16_t cylinder, uint16_t sector, uint16_t head, SectorBuffer& buffer) {
    if (drive > 0) FatalExit("You must be out of your mind!"sv, Usage::Without);
    EndIfFailed(
        TransferSector(WriteSectorsFunction, static_cast<uint16_t>(drive), cylinder, sector, head, buffer));
}

}  // namespace bootward
