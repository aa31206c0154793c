// SPDX-License-Identifier: MIT
// One-sector transfers through int 13h: one attempt, the carry flag and DL
// deciding the message.
#include "shared/sector_io.h"

#include "platform/memory.h"
#include "shared/frame.h"

using namespace std::string_view_literals;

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

}  // namespace

platform::RegisterBlock TransferSector(uint8_t function, uint16_t drive, uint16_t cylinder,
                                       uint16_t sector, uint16_t head, SectorBuffer& buffer) {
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

void DiskErrorExit(uint8_t returnedDrive) {
    const size_t length =
        returnedDrive >= FirstDriveWithoutQuestion ? DiskErrorLength : DiskQuestionMessage.size();
    FatalExit(DiskQuestionMessage.substr(0, length), Usage::Without);
}

void ReadSector(uint16_t drive, uint16_t cylinder, uint16_t sector, uint16_t head,
                SectorBuffer& buffer) {
    const platform::RegisterBlock registers =
        TransferSector(ReadSectorsFunction, drive, cylinder, sector, head, buffer);
    if ((registers.flags & platform::CarryFlag) != 0) DiskErrorExit(platform::LowByte(registers.dx));
}

void WriteSector(int16_t drive, uint16_t cylinder, uint16_t sector, uint16_t head,
                 SectorBuffer& buffer) {
    if (drive > 0) FatalExit("You must be out of your mind!"sv, Usage::Without);
    const platform::RegisterBlock registers = TransferSector(
        WriteSectorsFunction, static_cast<uint16_t>(drive), cylinder, sector, head, buffer);
    if ((registers.flags & platform::CarryFlag) != 0) DiskErrorExit(platform::LowByte(registers.dx));
}
