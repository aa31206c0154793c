// SPDX-License-Identifier: MIT
// BIOS disk services: int 13h for the hard disks and int 40h for the
// diskette drives, on image files read and written sector by sector.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/base/byte_order.h"
#include "platform/host/bios/bios.h"
#include "platform/host/bios/disk_notes.h"
#include "platform/host/machine/chs.h"
#include "platform/host/machine/machine.h"
#include "platform/host/terminal/terminal.h"

namespace bootward::vpc {
namespace {

using platform::RegisterBlock;

constexpr uint32_t SectorSize = 512;

constexpr uint8_t StatusBadCommand = 0x01;
constexpr uint8_t StatusWriteProtected = 0x03;
constexpr uint8_t StatusSectorNotFound = 0x04;
constexpr uint8_t StatusBoundary = 0x09;   // the buffer crosses a 64 KiB physical boundary
constexpr uint8_t StatusBadSector = 0x10;  // the sector cannot be read (an uncorrectable error)
constexpr uint8_t StatusControllerFailure = 0x20;
constexpr uint8_t StatusNotReady = 0x80;
constexpr uint8_t StatusHardDiskNotReady = 0xAA;

constexpr platform::FarAddress DisketteParameterTable{0xEFD0, 0xF000};

// The int 13h extensions: 41h answers BX = AA55h, the version in AH (3.0)
// and in CX the subsets served (bit 0: the fixed-disk access functions,
// 42h among them).
constexpr uint16_t ExtensionsAsked = 0x55AA;
constexpr uint16_t ExtensionsPresent = 0xAA55;
constexpr uint8_t ExtensionsVersion = 0x30;
constexpr uint16_t FixedDiskAccessSubset = 0x0001;
constexpr uint8_t SmallestPacket = 0x10;
constexpr uint16_t PacketCountOffset = 2;
// An extended read moves at most 7Fh sectors, as the first version of the
// extensions allows.
constexpr uint16_t MostExtendedSectors = 0x7F;

enum class Direction : uint8_t { Read, Write };

void Succeed(RegisterBlock& registers, uint8_t al) {
    registers.ax = platform::MakeWord(0, al);
    registers.flags &= static_cast<uint16_t>(~platform::CarryFlag);
}

void Fail(RegisterBlock& registers, uint8_t status) {
    registers.ax = platform::MakeWord(status, 0);
    registers.flags |= platform::CarryFlag;
}

Disk* DiskOf(uint8_t drive) {
    const std::optional<size_t> index = DriveIndexOfNumber(drive);
    if (!index) return nullptr;
    Disk& disk = Disks().drives[*index];
    return disk.present ? &disk : nullptr;
}

uint8_t NotReadyStatus(const Disk& disk) {
    return disk.driveClass == DriveClass::Diskette ? StatusNotReady : StatusHardDiskNotReady;
}

struct Transfer {
    uint8_t status;
    uint64_t offset;
    uint32_t length;
};

// Where the addressed sectors lie in the image, or why they cannot be reached.
Transfer Locate(const Disk& disk, uint8_t drive, const RegisterBlock& registers, Direction direction) {
    if (!disk.image) return {NotReadyStatus(disk), 0, 0};
    const uint32_t count = platform::LowByte(registers.ax);
    const Chs chs = ChsOfRegisters(registers.cx, registers.dx);
    const uint32_t cylinder = chs.cylinder;
    const uint32_t sector = chs.sector;
    const uint32_t head = chs.head;
    if (count == 0) return {StatusBadCommand, 0, 0};
    const uint64_t first = (uint64_t{cylinder} * disk.heads + head) * disk.sectors + (sector - 1);
    const uint64_t total = uint64_t{disk.cylinders} * disk.heads * disk.sectors;
    if (sector == 0 || sector > disk.sectors || head >= disk.heads || cylinder >= disk.cylinders ||
        first + count > total) {
        NoteOutsideGeometry(disk, drive, cylinder, head, sector, count);
        return {StatusSectorNotFound, 0, 0};
    }
    if (direction == Direction::Write && disk.writeProtected) {
        if (disk.image->Format() != ImageFormat::Raw) NoteReadOnlyFormat(disk, drive);
        else NoteWriteRefused(disk, drive, disk.writeProtectedBy);
        return {StatusWriteProtected, 0, 0};
    }
    if ((first + count) * SectorSize > disk.imageSize) return {StatusSectorNotFound, 0, 0};
    return {0, first * SectorSize, count * SectorSize};
}

uint8_t StatusOf(TransferResult result) {
    switch (result) {
        case TransferResult::Done: return 0;
        case TransferResult::PastTheEnd: return StatusSectorNotFound;
        case TransferResult::Refused: return StatusWriteProtected;
        case TransferResult::HostFailure: return StatusControllerFailure;
        case TransferResult::Unreadable: return StatusBadSector;
    }
    return StatusControllerFailure;
}

// Applies an injected fault to this request; true when it fails the request.
bool Faulted(OperationKind kind, uint8_t drive, RegisterBlock& registers) {
    const FaultConfig* fault = CountOperation(kind, drive);
    if (fault == nullptr) return false;
    if (fault->pressBreak) PressBreak();
    if (!fault->status) return false;
    Fail(registers, *fault->status);
    return true;
}

void ResetDisk(Disk& disk, RegisterBlock& registers) {
    if (disk.driveClass == DriveClass::HardDisk && !disk.image)
        return Fail(registers, StatusHardDiskNotReady);
    Succeed(registers, 0);
}

// Reads from the disk's image; a read the image cannot serve (cut short, or
// its tables damaged) puts one line on stderr saying why.
uint8_t ReadImage(Disk& disk, uint8_t drive, const Transfer& transfer, uint8_t* data) {
    const TransferResult result = disk.image->Read(transfer.offset, data, transfer.length);
    if (result == TransferResult::Unreadable && !disk.image->ReadProblem().empty()) {
        const uint32_t count = transfer.length / SectorSize;
        std::string line = std::string("bootward: drive ") + DriveLetter(*DriveIndexOfNumber(drive)) +
                           ": LBA " + std::to_string(transfer.offset / SectorSize);
        if (count > 1) line += " (" + std::to_string(count) + " sectors)";
        HostNote(line + " cannot be read from the image: " + disk.image->ReadProblem());
    }
    return StatusOf(result);
}

void KeepRead(SectorRead read) {
    std::vector<SectorRead>& reads = Disks().sectorsRead;
    if (reads.size() < MostSectorsRead) reads.push_back(std::move(read));
}

// Whether a transfer of `length` bytes at `buffer` is refused as a BIOS
// that programs the DMA controller's 64 KiB pages refuses it
// (dma_boundary = true): the buffer runs across a multiple of 64 KiB.
bool CrossesBoundary(uint8_t drive, platform::FarAddress buffer, uint32_t length, Direction direction) {
    if (!Pc().config.dmaBoundary || length == 0) return false;
    const uint32_t first = Linear(buffer);
    if ((first >> 16) == ((first + length - 1) >> 16)) return false;
    NoteBoundary(drive, buffer, length, direction == Direction::Write);
    return true;
}

void ReadSectors(Disk& disk, uint8_t drive, RegisterBlock& registers) {
    if (Faulted(OperationKind::DiskRead, drive, registers)) return;
    const Transfer transfer = Locate(disk, drive, registers, Direction::Read);
    if (transfer.status != 0) return Fail(registers, transfer.status);
    if (CrossesBoundary(drive, {registers.bx, registers.es}, transfer.length, Direction::Read))
        return Fail(registers, StatusBoundary);
    std::vector<uint8_t> data(transfer.length);
    const uint8_t status = ReadImage(disk, drive, transfer, data.data());
    if (status != 0) return Fail(registers, status);
    WriteMemory(Linear({registers.bx, registers.es}), data.data(), transfer.length);
    KeepRead({drive, transfer.offset / SectorSize, std::move(data)});
    Succeed(registers, platform::LowByte(registers.ax));
}

void WriteSectors(Disk& disk, uint8_t drive, RegisterBlock& registers) {
    if (Faulted(OperationKind::DiskWrite, drive, registers)) return;
    const Transfer transfer = Locate(disk, drive, registers, Direction::Write);
    if (transfer.status != 0) return Fail(registers, transfer.status);
    if (CrossesBoundary(drive, {registers.bx, registers.es}, transfer.length, Direction::Write))
        return Fail(registers, StatusBoundary);
    std::vector<uint8_t> data(transfer.length);
    ReadMemory(Linear({registers.bx, registers.es}), data.data(), transfer.length);
    const TransferResult result = disk.image->Write(transfer.offset, data.data(), transfer.length);
    if (result == TransferResult::Refused) NoteWriteRefused(disk, drive, disk.image->WriteProblem());
    const uint8_t status = StatusOf(result);
    if (status != 0) return Fail(registers, status);
    Succeed(registers, platform::LowByte(registers.ax));
}

bool ExtensionsServed(const Disk& disk) {
    return Pc().config.diskExtensions && disk.driveClass == DriveClass::HardDisk;
}

// Whether a hard disk's request for the extensions fails only because the
// machine file turned them off; then a line on stderr says so.
bool ExtensionsTurnedOff(const Disk& disk, uint8_t drive, uint8_t function) {
    if (Pc().config.diskExtensions || disk.driveClass != DriveClass::HardDisk) return false;
    NoteNoExtensions(drive, function);
    return true;
}

void CheckExtensions(const Disk& disk, uint8_t drive, RegisterBlock& registers) {
    if (ExtensionsTurnedOff(disk, drive, 0x41)) return Fail(registers, StatusBadCommand);
    if (!ExtensionsServed(disk) || registers.bx != ExtensionsAsked) return Fail(registers, StatusBadCommand);
    Succeed(registers, 0);
    registers.ax = platform::MakeWord(ExtensionsVersion, 0);
    registers.bx = ExtensionsPresent;
    registers.cx = FixedDiskAccessSubset;
}

void WritePacketCount(const RegisterBlock& registers, uint16_t count) {
    const uint8_t bytes[2] = {platform::LowByte(count), platform::HighByte(count)};
    WriteMemory(Linear({static_cast<uint16_t>(registers.si + PacketCountOffset), registers.ds}), bytes, 2);
}

// Where the packet's sectors lie in the image, or why they cannot be reached.
Transfer LocatePacket(const Disk& disk, uint8_t drive, const DiskAddressPacket& packet) {
    if (packet.size < SmallestPacket || packet.count == 0 || packet.count > MostExtendedSectors)
        return {StatusBadCommand, 0, 0};
    if (!disk.image) return {NotReadyStatus(disk), 0, 0};
    const uint64_t sectors = disk.imageSize / SectorSize;
    if (packet.lba >= sectors || sectors - packet.lba < packet.count) {
        NotePastTheEnd(drive, packet.lba, packet.count, sectors);
        return {StatusSectorNotFound, 0, 0};
    }
    return {0, packet.lba * SectorSize, uint32_t{packet.count} * SectorSize};
}

// The count done goes back into the packet: 0 until the read succeeds.
void ExtendedRead(Disk& disk, uint8_t drive, RegisterBlock& registers) {
    if (ExtensionsTurnedOff(disk, drive, 0x42) || !ExtensionsServed(disk))
        return Fail(registers, StatusBadCommand);
    const DiskAddressPacket packet = ReadDiskAddressPacket(registers);
    WritePacketCount(registers, 0);
    if (Faulted(OperationKind::DiskRead, drive, registers)) return;
    const Transfer transfer = LocatePacket(disk, drive, packet);
    if (transfer.status != 0) return Fail(registers, transfer.status);
    if (CrossesBoundary(drive, packet.buffer, transfer.length, Direction::Read))
        return Fail(registers, StatusBoundary);
    std::vector<uint8_t> data(transfer.length);
    const uint8_t status = ReadImage(disk, drive, transfer, data.data());
    if (status != 0) return Fail(registers, status);
    WriteMemory(Linear(packet.buffer), data.data(), transfer.length);
    KeepRead({drive, packet.lba, std::move(data)});
    WritePacketCount(registers, packet.count);
    Succeed(registers, 0);
}

// Function 48h's result buffer: its size as the caller gives it (at least
// 1Ah), then flags, the geometry in doublewords, the total sectors in a
// quadword and the sector size.
constexpr uint16_t SmallestParameterBuffer = 0x1A;

void ExtendedParameters(Disk& disk, RegisterBlock& registers) {
    if (!ExtensionsServed(disk)) return Fail(registers, StatusBadCommand);
    if (!disk.image) return Fail(registers, NotReadyStatus(disk));
    const uint32_t buffer = Linear({registers.si, registers.ds});
    uint8_t size[2];
    ReadMemory(buffer, size, sizeof size);
    if (LittleEndian16(size) < SmallestParameterBuffer) return Fail(registers, StatusBadCommand);
    uint8_t bytes[SmallestParameterBuffer] = {SmallestParameterBuffer, 0};
    const auto put = [&bytes](size_t offset, uint64_t value, size_t length) {
        for (size_t index = 0; index < length; ++index)
            bytes[offset + index] = static_cast<uint8_t>(value >> (8 * index));
    };
    put(4, disk.cylinders, 4);
    put(8, disk.heads, 4);
    put(12, disk.sectors, 4);
    put(16, disk.imageSize / SectorSize, 8);
    put(24, SectorSize, 2);
    WriteMemory(buffer, bytes, sizeof bytes);
    Succeed(registers, 0);
}

uint8_t DisketteDriveType(const Disk& disk) {
    for (const StandardDiskette& standard : StandardDiskettes)
        if (standard.geometry.cylinders == disk.cylinders && standard.geometry.heads == disk.heads &&
            standard.geometry.sectors == disk.sectors)
            return standard.driveType;
    return 4;
}

// DL stays the drive asked about, as for every function here; a PC BIOS
// would hand back the number of drives in it.
void DriveParameters(Disk& disk, RegisterBlock& registers) {
    if (disk.driveClass == DriveClass::HardDisk && !disk.image)
        return Fail(registers, StatusHardDiskNotReady);
    const uint32_t lastCylinder = disk.cylinders - 1;
    registers.cx = ChsCx(lastCylinder, disk.sectors);
    registers.dx = platform::MakeWord(static_cast<uint8_t>(disk.heads - 1), platform::LowByte(registers.dx));
    if (disk.driveClass == DriveClass::Diskette) {
        registers.bx = platform::MakeWord(platform::HighByte(registers.bx), DisketteDriveType(disk));
        registers.es = DisketteParameterTable.segment;
        registers.di = DisketteParameterTable.offset;
    }
    Succeed(registers, 0);
}

// Which drive A..D a request addressed that had no disk in it, for the
// built-in machine's hint at the end.
void NoteDriveWithoutDisk(uint8_t drive, const Disk* disk) {
    DiskState& disks = Disks();
    if (disks.driveWithoutDisk || (disk != nullptr && disk->image)) return;
    if (DriveIndexOfNumber(drive)) disks.driveWithoutDisk = drive;
}

void ServeDrive(RegisterBlock& registers) {
    const uint8_t drive = platform::LowByte(registers.dx);
    Disk* disk = DiskOf(drive);
    NoteDriveWithoutDisk(drive, disk);
    if (disk == nullptr) return Fail(registers, StatusBadCommand);
    switch (platform::HighByte(registers.ax)) {
        case 0x00:  // reset
            return ResetDisk(*disk, registers);
        case 0x02:  // read sectors
            return ReadSectors(*disk, drive, registers);
        case 0x03:  // write sectors
            return WriteSectors(*disk, drive, registers);
        case 0x08:  // drive parameters
            return DriveParameters(*disk, registers);
        case 0x41:  // extensions present?
            return CheckExtensions(*disk, drive, registers);
        case 0x42:  // extended read
            return ExtendedRead(*disk, drive, registers);
        case 0x48:  // extended drive parameters
            return ExtendedParameters(*disk, registers);
        default: return Fail(registers, StatusBadCommand);
    }
}

}  // namespace

DiskAddressPacket ReadDiskAddressPacket(const platform::RegisterBlock& registers) {
    uint8_t bytes[16];
    ReadMemory(Linear({registers.si, registers.ds}), bytes, sizeof bytes);
    return {bytes[0],
            LittleEndian16(bytes + 2),
            {LittleEndian16(bytes + 4), LittleEndian16(bytes + 6)},
            LittleEndian64(bytes + 8)};
}

void FixedDiskService(RegisterBlock& registers) {
    if (platform::LowByte(registers.dx) < 0x80) {
        EnterHandlerAt(ReadVector(platform::DisketteInterrupt), registers);
        return;
    }
    ServeDrive(registers);
}

// A diskette BIOS knows no hard disks: drive numbers 80h and up are refused.
void DisketteService(RegisterBlock& registers) {
    if (platform::LowByte(registers.dx) >= 0x80) return Fail(registers, StatusBadCommand);
    ServeDrive(registers);
}

}  // namespace bootward::vpc
