// SPDX-License-Identifier: MIT
// BIOS disk services: int 13h for the hard disks and int 40h for the
// diskette drives, on image files read and written sector by sector.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstring>
#include <vector>

#include "platform/host/bios.h"
#include "platform/host/chs.h"
#include "platform/host/machine.h"

namespace bootward::vpc {
namespace {

using platform::RegisterBlock;

constexpr uint32_t SectorSize = 512;
constexpr uint32_t MaxCylinders = 1024;  // ten bits of CH and CL

constexpr uint8_t StatusBadCommand = 0x01;
constexpr uint8_t StatusWriteProtected = 0x03;
constexpr uint8_t StatusSectorNotFound = 0x04;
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

struct StandardDiskette {
    uint64_t size;
    Geometry geometry;
    uint8_t driveType;  // as function 08h reports it in BL
};

constexpr StandardDiskette StandardDiskettes[] = {
    {163840, {40, 1, 8}, 1},    {184320, {40, 1, 9}, 1},    {327680, {40, 2, 8}, 1},
    {368640, {40, 2, 9}, 1},    {737280, {80, 2, 9}, 3},    {1228800, {80, 2, 15}, 2},
    {1474560, {80, 2, 18}, 4},  {2949120, {80, 2, 36}, 6},
};
constexpr Geometry EmptyDisketteDrive{80, 2, 18};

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

// Where one value of the geometry came from, in the words of the stderr line.
std::string SourceText(const Disk& disk, size_t value, const std::string& key) {
    static constexpr const char* Names[] = {"cylinders", "heads", "sectors"};
    const std::string named = key + "." + Names[value];
    switch (disk.geometrySource[value]) {
    case GeometrySource::MachineFile: return Names[value] + std::string(" from ") + named;
    case GeometrySource::ImageSize:
        return Names[value] + std::string(" from the image size, no ") + named;
    case GeometrySource::PartitionTable:
        return Names[value] + std::string(" from the partition table, no ") + named;
    case GeometrySource::Default: return Names[value] + std::string(" by default, no ") + named;
    }
    return {};
}

// One line on stderr for a request whose address lies outside the geometry,
// so a user sees why a disk that is there cannot be read.
void NoteOutsideGeometry(const Disk& disk, uint8_t drive, uint32_t cylinder, uint32_t head, uint32_t sector,
                         uint32_t count) {
    const size_t index = *DriveIndexOfNumber(drive);
    const std::string key = DriveKey(index);
    std::string line = std::string("bootward: drive ") + DriveLetter(index) + ": cylinder " +
                       std::to_string(cylinder) + ", head " + std::to_string(head) + ", sector " +
                       std::to_string(sector);
    if (count > 1) line += " (" + std::to_string(count) + " sectors)";
    line += " lies outside the disk's geometry of " + std::to_string(disk.cylinders) + " cylinders, " +
            std::to_string(disk.heads) + " heads, " + std::to_string(disk.sectors) + " sectors (" +
            SourceText(disk, 0, key) + "; " + SourceText(disk, 1, key) + "; " + SourceText(disk, 2, key) + ")";
    HostNote(line);
}

// "vm/disk.qcow2" with another extension: "vm/disk.raw".
std::string WithExtension(const std::string& path, std::string_view extension) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? path.substr(0, dot) : path) + "." + std::string(extension);
}

// A write refused because the disk's format is read-only here: one line on
// stderr naming the drive and the format, and the way out: a raw copy to
// put the sector on, and the command that turns it back into the format as
// a new file, the disk itself left as it was.
void NoteReadOnlyFormat(const Disk& disk, uint8_t drive) {
    const size_t index = drive < 0x80 ? drive : drive - 0x80 + 2;
    const auto& image = Pc().config.drives[index].image;
    if (!image) return;
    const std::string path = image->string();
    const std::string raw = WithExtension(path, "raw");
    const std::string back = WithExtension(path, "new." + std::string(DiskFormatOf(disk.image->Format()).extension));
    const std::string letter(1, DriveLetter(drive));
    // A VHD diskette's size is rounded up to its own cylinders: the copy is
    // cut back to the diskette's standard size, which its geometry came from.
    std::string copy = "qemu-img convert -O raw " + path + " " + raw;
    const uint64_t geometryBytes = uint64_t{disk.cylinders} * disk.heads * disk.sectors * SectorSize;
    if (disk.driveClass == DriveClass::Diskette && geometryBytes != disk.imageSize)
        copy += " && truncate -s " + std::to_string(geometryBytes) + " " + raw;
    HostNote("bootward: drive " + letter + ": '" + path + "' is a " + std::string(FormatName(disk.image->Format())) +
             " disk, which is read-only here: the write was refused and the disk is as it was; to write to it, "
             "make a raw copy with \"" + copy +
             "\", run the program again with --drive " + letter + "=" + raw +
             ", then turn the copy into the format again with \"qemu-img convert -O " + std::string(ConverterName(disk.image->Format())) + " " +
             raw + " " + back + "\"");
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
        std::string line = std::string("bootward: drive ") + DriveLetter(*DriveIndexOfNumber(drive)) + ": LBA " +
                           std::to_string(transfer.offset / SectorSize);
        if (count > 1) line += " (" + std::to_string(count) + " sectors)";
        HostNote(line + " cannot be read from the image: " + disk.image->ReadProblem());
    }
    return StatusOf(result);
}

void ReadSectors(Disk& disk, uint8_t drive, RegisterBlock& registers) {
    if (Faulted(OperationKind::DiskRead, drive, registers)) return;
    const Transfer transfer = Locate(disk, drive, registers, Direction::Read);
    if (transfer.status != 0) return Fail(registers, transfer.status);
    std::vector<uint8_t> data(transfer.length);
    const uint8_t status = ReadImage(disk, drive, transfer, data.data());
    if (status != 0) return Fail(registers, status);
    WriteMemory(Linear({registers.bx, registers.es}), data.data(), transfer.length);
    Succeed(registers, platform::LowByte(registers.ax));
}

void WriteSectors(Disk& disk, uint8_t drive, RegisterBlock& registers) {
    if (Faulted(OperationKind::DiskWrite, drive, registers)) return;
    const Transfer transfer = Locate(disk, drive, registers, Direction::Write);
    if (transfer.status != 0) return Fail(registers, transfer.status);
    std::vector<uint8_t> data(transfer.length);
    ReadMemory(Linear({registers.bx, registers.es}), data.data(), transfer.length);
    const uint8_t status = StatusOf(disk.image->Write(transfer.offset, data.data(), transfer.length));
    if (status != 0) return Fail(registers, status);
    Succeed(registers, platform::LowByte(registers.ax));
}

bool ExtensionsServed(const Disk& disk) {
    return Pc().config.diskExtensions && disk.driveClass == DriveClass::HardDisk;
}

void CheckExtensions(const Disk& disk, RegisterBlock& registers) {
    if (!ExtensionsServed(disk) || registers.bx != ExtensionsAsked)
        return Fail(registers, StatusBadCommand);
    Succeed(registers, 0);
    registers.ax = platform::MakeWord(ExtensionsVersion, 0);
    registers.bx = ExtensionsPresent;
    registers.cx = FixedDiskAccessSubset;
}

void WritePacketCount(const RegisterBlock& registers, uint16_t count) {
    const uint8_t bytes[2] = {platform::LowByte(count), platform::HighByte(count)};
    WriteMemory(Linear({static_cast<uint16_t>(registers.si + PacketCountOffset), registers.ds}), bytes, 2);
}

// One line on stderr for an extended read past the disk's end.
void NotePastTheEnd(uint8_t drive, uint64_t lba, uint32_t count, uint64_t sectors) {
    std::string line = std::string("bootward: drive ") + DriveLetter(*DriveIndexOfNumber(drive)) + ": LBA " +
                       std::to_string(lba);
    if (count > 1) line += " (" + std::to_string(count) + " sectors)";
    HostNote(line + " lies past the disk's end of " + std::to_string(sectors) + " sectors");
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
    if (!ExtensionsServed(disk)) return Fail(registers, StatusBadCommand);
    const DiskAddressPacket packet = ReadDiskAddressPacket(registers);
    WritePacketCount(registers, 0);
    if (Faulted(OperationKind::DiskRead, drive, registers)) return;
    const Transfer transfer = LocatePacket(disk, drive, packet);
    if (transfer.status != 0) return Fail(registers, transfer.status);
    std::vector<uint8_t> data(transfer.length);
    const uint8_t status = ReadImage(disk, drive, transfer, data.data());
    if (status != 0) return Fail(registers, status);
    WriteMemory(Linear(packet.buffer), data.data(), transfer.length);
    WritePacketCount(registers, packet.count);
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
        return CheckExtensions(*disk, registers);
    case 0x42:  // extended read
        return ExtendedRead(*disk, drive, registers);
    default:
        return Fail(registers, StatusBadCommand);
    }
}

// Opens the disk for reading only; a raw one is opened for writing at its
// first write request. A format read through a library is never written.
// An image file without any write permission bit is a write-protected disk.
std::string OpenImage(const DriveConfig& config, Disk& disk, size_t index) {
    if (IsReadOnlyFile(*config.image)) disk.writeProtected = true;
    OpenedImage opened = OpenDiskImage(*config.image, config.format);
    ClaimHeldFiles(static_cast<int>(index));
    if (!opened.image) return DriveKey(index) + ".image: " + opened.problem;
    disk.image = std::move(opened.image);
    disk.imageSize = disk.image->Size();
    if (disk.image->Format() != ImageFormat::Raw) disk.writeProtected = true;
    return {};
}

// A diskette's geometry from its size: a standard size exactly, or for a
// VHD, whose size is rounded up to whole cylinders of its own geometry, the
// standard size it was rounded up from.
std::optional<Geometry> DisketteGeometryOf(const DiskImage& image) {
    const uint64_t size = image.Size();
    for (const StandardDiskette& standard : StandardDiskettes)
        if (standard.size == size ||
            (image.SizeRounding() > SectorSize && standard.size < size && size - standard.size < image.SizeRounding()))
            return standard.geometry;
    return std::nullopt;
}

std::string SetDisketteGeometry(const DriveConfig& config, Disk& disk, size_t index) {
    const std::optional<Geometry> standard =
        disk.image ? DisketteGeometryOf(*disk.image) : std::optional<Geometry>(EmptyDisketteDrive);
    const bool given = config.cylinders && config.heads && config.sectors;
    if (!standard && !given)
        return DriveKey(index) + ".image: " + std::to_string(disk.imageSize) +
               " bytes is no standard diskette size; give cylinders, heads and sectors";
    const Geometry fallback = standard.value_or(Geometry{0, 0, 0});
    const std::optional<uint32_t> keys[] = {config.cylinders, config.heads, config.sectors};
    const uint32_t values[] = {fallback.cylinders, fallback.heads, fallback.sectors};
    uint32_t* targets[] = {&disk.cylinders, &disk.heads, &disk.sectors};
    for (size_t value = 0; value < 3; ++value) {
        *targets[value] = keys[value].value_or(values[value]);
        disk.geometrySource[value] = keys[value] ? GeometrySource::MachineFile : GeometrySource::ImageSize;
    }
    return {};
}

// A hard disk's heads and sectors from the machine file, else from its
// partition table, else 16 and 63; its cylinders from the machine file,
// else as many whole ones as the disk holds, at least 1 and at most 1024.
void SetHardDiskGeometry(const DriveConfig& config, Disk& disk) {
    std::optional<TrackGeometry> guessed;
    if (disk.image && (!config.heads || !config.sectors)) {
        std::array<uint8_t, SectorSize> first{};
        if (const uint8_t* probed = disk.image->ProbedFirstSector())
            guessed = GeometryOfPartitionTable(probed);
        else if (disk.imageSize >= SectorSize && disk.image->Read(0, first.data(), SectorSize) == TransferResult::Done)
            guessed = GeometryOfPartitionTable(first.data());
    }
    const GeometrySource unset = guessed ? GeometrySource::PartitionTable : GeometrySource::Default;
    disk.heads = config.heads.value_or(guessed ? guessed->heads : 16);
    disk.sectors = config.sectors.value_or(guessed ? guessed->sectors : 63);
    disk.geometrySource[1] = config.heads ? GeometrySource::MachineFile : unset;
    disk.geometrySource[2] = config.sectors ? GeometrySource::MachineFile : unset;
    const uint64_t perCylinder = uint64_t{disk.heads} * disk.sectors * SectorSize;
    const uint64_t fromSize = std::clamp<uint64_t>(disk.imageSize / perCylinder, 1, MaxCylinders);
    disk.cylinders = config.cylinders.value_or(static_cast<uint32_t>(fromSize));
    disk.geometrySource[0] = config.cylinders ? GeometrySource::MachineFile : GeometrySource::ImageSize;
}

// One address of a partition entry: its CHS as written and the LBA it
// stands for.
struct EntryAddress {
    uint32_t cylinder;
    uint32_t head;
    uint32_t sector;
    uint64_t lba;
};

EntryAddress AddressAt(const uint8_t* address, uint64_t lba) {
    const Chs chs = ChsOfEntry(address);
    return {chs.cylinder, chs.head, chs.sector, lba};
}

// Whether every address's CHS is where its LBA lands with this geometry. An
// LBA past cylinder 1023 cannot be written in CHS: tools write cylinder
// 1023 there, and nothing more can be checked. At least one address must be
// checkable.
bool AgreesWith(const std::vector<EntryAddress>& addresses, uint32_t heads, uint32_t sectors) {
    bool checked = false;
    for (const EntryAddress& address : addresses) {
        const uint64_t cylinder = address.lba / (uint64_t{heads} * sectors);
        if (cylinder >= MaxCylinders) {
            if (address.cylinder != MaxCylinders - 1) return false;
            continue;
        }
        if (address.cylinder != cylinder || address.head != (address.lba / sectors) % heads ||
            address.sector != address.lba % sectors + 1)
            return false;
        checked = true;
    }
    return checked;
}

}  // namespace

std::optional<TrackGeometry> GeometryOfPartitionTable(const uint8_t* sector) {
    if (sector[510] != 0x55 || sector[511] != 0xAA) return std::nullopt;
    std::vector<EntryAddress> addresses;
    uint32_t endHead = 0;
    uint32_t endSector = 0;
    for (size_t number = 0; number < 4; ++number) {
        const uint8_t* entry = sector + 446 + 16 * number;
        const uint64_t start = uint64_t(entry[8]) | uint64_t(entry[9]) << 8 | uint64_t(entry[10]) << 16 |
                               uint64_t(entry[11]) << 24;
        const uint64_t count = uint64_t(entry[12]) | uint64_t(entry[13]) << 8 | uint64_t(entry[14]) << 16 |
                               uint64_t(entry[15]) << 24;
        if (entry[4] == 0 || count == 0) continue;
        addresses.push_back(AddressAt(entry + 1, start));
        addresses.push_back(AddressAt(entry + 5, start + count - 1));
        endHead = std::max<uint32_t>(endHead, entry[5]);
        endSector = std::max<uint32_t>(endSector, entry[6] & 0x3F);
    }
    if (addresses.empty()) return std::nullopt;
    // Partitions that end on a cylinder's last sector name the geometry in
    // their end address.
    if (endSector != 0 && AgreesWith(addresses, endHead + 1, endSector)) return TrackGeometry{endHead + 1, endSector};
    // Partitions aligned otherwise (to 1 MiB, as tools do now): the geometry
    // under which every address lands where it says, the commonest first.
    for (uint32_t sectors = 63; sectors >= 1; --sectors)
        for (uint32_t heads = 255; heads >= 1; --heads)
            if (AgreesWith(addresses, heads, sectors)) return TrackGeometry{heads, sectors};
    return std::nullopt;
}

DiskAddressPacket ReadDiskAddressPacket(const platform::RegisterBlock& registers) {
    uint8_t bytes[16];
    ReadMemory(Linear({registers.si, registers.ds}), bytes, sizeof bytes);
    uint64_t lba = 0;
    for (size_t index = 0; index < 8; ++index) lba |= uint64_t{bytes[8 + index]} << (8 * index);
    return {bytes[0], static_cast<uint16_t>(bytes[2] | bytes[3] << 8),
            {static_cast<uint16_t>(bytes[4] | bytes[5] << 8), static_cast<uint16_t>(bytes[6] | bytes[7] << 8)},
            lba};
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

void InstallDisks(const MachineConfig& config, std::string& error) {
    for (size_t index = 0; index < config.drives.size(); ++index) {
        const DriveConfig& drive = config.drives[index];
        Disk& disk = Disks().drives[index];
        disk = Disk{};
        if (!drive.present) continue;
        disk.present = true;
        disk.driveClass = index < 2 ? DriveClass::Diskette : DriveClass::HardDisk;
        disk.writeProtected = drive.writeProtected;
        if (drive.image) error = OpenImage(drive, disk, index);
        if (error.empty() && disk.driveClass == DriveClass::Diskette) error = SetDisketteGeometry(drive, disk, index);
        if (error.empty() && disk.driveClass == DriveClass::HardDisk) SetHardDiskGeometry(drive, disk);
        if (!error.empty()) return;
    }
}

}  // namespace bootward::vpc
