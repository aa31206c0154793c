// BIOS disk services: int 13h for the hard disks and int 40h for the
// diskette drives, on image files read and written sector by sector.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstring>
#include <vector>

#include "platform/host/bios.h"
#include "platform/host/machine.h"

namespace bootward::vpc {
namespace {

using platform::RegisterBlock;

constexpr uint32_t SectorSize = 512;
constexpr uint32_t MaxCylinders = 1024;  // ten bits of CH and CL

constexpr uint8_t StatusBadCommand = 0x01;
constexpr uint8_t StatusWriteProtected = 0x03;
constexpr uint8_t StatusSectorNotFound = 0x04;
constexpr uint8_t StatusControllerFailure = 0x20;
constexpr uint8_t StatusNotReady = 0x80;
constexpr uint8_t StatusHardDiskNotReady = 0xAA;

constexpr platform::FarAddress DisketteParameterTable{0xEFD0, 0xF000};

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
    size_t index = 0;
    if (drive == 0x00 || drive == 0x01) index = drive;
    else if (drive == 0x80 || drive == 0x81) index = drive - 0x80 + 2;
    else return nullptr;
    Disk& disk = Pc().disks[index];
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
Transfer Locate(const Disk& disk, const RegisterBlock& registers, Direction direction) {
    if (disk.fd < 0) return {NotReadyStatus(disk), 0, 0};
    const uint32_t count = platform::LowByte(registers.ax);
    const uint8_t cl = platform::LowByte(registers.cx);
    const uint32_t cylinder = platform::HighByte(registers.cx) | uint32_t(cl & 0xC0) << 2;
    const uint32_t sector = cl & 0x3F;
    const uint32_t head = platform::HighByte(registers.dx);
    if (count == 0) return {StatusBadCommand, 0, 0};
    if (sector == 0 || sector > disk.sectors || head >= disk.heads || cylinder >= disk.cylinders)
        return {StatusSectorNotFound, 0, 0};
    const uint64_t first = (uint64_t{cylinder} * disk.heads + head) * disk.sectors + (sector - 1);
    const uint64_t total = uint64_t{disk.cylinders} * disk.heads * disk.sectors;
    if (first + count > total) return {StatusSectorNotFound, 0, 0};
    if (direction == Direction::Write && disk.writeProtected)
        return {StatusWriteProtected, 0, 0};
    if ((first + count) * SectorSize > disk.imageSize) return {StatusSectorNotFound, 0, 0};
    return {0, first * SectorSize, count * SectorSize};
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
    if (disk.driveClass == DriveClass::HardDisk && disk.fd < 0)
        return Fail(registers, StatusHardDiskNotReady);
    Succeed(registers, 0);
}

void ReadSectors(Disk& disk, uint8_t drive, RegisterBlock& registers) {
    if (Faulted(OperationKind::DiskRead, drive, registers)) return;
    const Transfer transfer = Locate(disk, registers, Direction::Read);
    if (transfer.status != 0) return Fail(registers, transfer.status);
    std::vector<uint8_t> data(transfer.length);
    uint32_t done = 0;
    while (done < transfer.length) {
        const ssize_t got = pread(disk.fd, data.data() + done, transfer.length - done,
                                  static_cast<off_t>(transfer.offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Fail(registers, StatusControllerFailure);
        if (got == 0) return Fail(registers, StatusSectorNotFound);
        done += static_cast<uint32_t>(got);
    }
    WriteMemory(Linear({registers.bx, registers.es}), data.data(), transfer.length);
    Succeed(registers, platform::LowByte(registers.ax));
}

// The host's file-size limit would store only part of the sectors: the
// request fails whole instead, as a BIOS transfers nothing on failure.
// The limit binds regular files only.
bool PastFileSizeLimit(const Disk& disk, const Transfer& transfer) {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    struct stat status {};
    if (fstat(disk.fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    return transfer.offset + transfer.length > limit.rlim_cur;
}

void WriteSectors(Disk& disk, uint8_t drive, RegisterBlock& registers) {
    if (Faulted(OperationKind::DiskWrite, drive, registers)) return;
    const Transfer transfer = Locate(disk, registers, Direction::Write);
    if (transfer.status != 0) return Fail(registers, transfer.status);
    if (PastFileSizeLimit(disk, transfer)) return Fail(registers, StatusControllerFailure);
    std::vector<uint8_t> data(transfer.length);
    ReadMemory(Linear({registers.bx, registers.es}), data.data(), transfer.length);
    uint32_t done = 0;
    while (done < transfer.length) {
        const ssize_t put = pwrite(disk.fd, data.data() + done, transfer.length - done,
                                   static_cast<off_t>(transfer.offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && (errno == EBADF || errno == EROFS || errno == EPERM))
            return Fail(registers, StatusWriteProtected);
        if (put <= 0) return Fail(registers, StatusControllerFailure);
        done += static_cast<uint32_t>(put);
    }
    Succeed(registers, platform::LowByte(registers.ax));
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
    if (disk.driveClass == DriveClass::HardDisk && disk.fd < 0)
        return Fail(registers, StatusHardDiskNotReady);
    const uint32_t lastCylinder = disk.cylinders - 1;
    registers.cx = platform::MakeWord(static_cast<uint8_t>(lastCylinder & 0xFF),
                                      static_cast<uint8_t>((disk.sectors & 0x3F) |
                                                           ((lastCylinder >> 2) & 0xC0)));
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
    Machine& pc = Pc();
    if (pc.driveWithoutDisk || (disk != nullptr && disk->fd >= 0)) return;
    if (drive <= 1 || drive == 0x80 || drive == 0x81) pc.driveWithoutDisk = drive;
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
    default:
        return Fail(registers, StatusBadCommand);
    }
}

std::string DriveKey(size_t index) {
    return std::string("drives.") + static_cast<char>('A' + index);
}

// An image file without any write permission bit is a write-protected disk,
// even for root, as a read-only DOS file is.
bool ReadOnlyImage(const std::filesystem::path& image) {
    struct stat status {};
    return stat(image.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Checked on the open image too: what was looked at when the machine file
// was read may have been replaced since.
bool RegularOrBlock(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
}

// Opens the image for reading and writing unless the disk is write-protected;
// one the host lets us only read acts as a write-protected disk.
std::string OpenImage(const DriveConfig& config, Disk& disk, size_t index) {
    if (ReadOnlyImage(*config.image)) disk.writeProtected = true;
    constexpr int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = open(config.image->c_str(), (disk.writeProtected ? O_RDONLY : O_RDWR) | flags);
    if (fd < 0 && !disk.writeProtected && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        fd = open(config.image->c_str(), O_RDONLY | flags);
        disk.writeProtected = true;
    }
    if (fd < 0)
        return DriveKey(index) + ".image: cannot open '" + config.image->string() +
               "': " + std::strerror(errno);
    if (!RegularOrBlock(fd)) {
        close(fd);
        return DriveKey(index) + ".image: '" + config.image->string() +
               "' is neither a regular file nor a block device";
    }
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0) {
        close(fd);
        return DriveKey(index) + ".image: cannot size '" + config.image->string() + "'";
    }
    disk.fd = fd;
    disk.imageSize = static_cast<uint64_t>(size);
    return {};
}

std::string SetGeometry(const DriveConfig& config, Disk& disk, size_t index) {
    if (disk.driveClass == DriveClass::Diskette) {
        std::optional<Geometry> standard =
            disk.fd < 0 ? std::optional<Geometry>(EmptyDisketteDrive) : DisketteGeometry(disk.imageSize);
        const bool given = config.cylinders && config.heads && config.sectors;
        if (!standard && !given)
            return DriveKey(index) + ".image: " + std::to_string(disk.imageSize) +
                   " bytes is no standard diskette size; give cylinders, heads and sectors";
        const Geometry fallback = standard.value_or(Geometry{0, 0, 0});
        disk.cylinders = config.cylinders.value_or(fallback.cylinders);
        disk.heads = config.heads.value_or(fallback.heads);
        disk.sectors = config.sectors.value_or(fallback.sectors);
        return {};
    }
    disk.heads = config.heads.value_or(16);
    disk.sectors = config.sectors.value_or(63);
    const uint64_t perCylinder = uint64_t{disk.heads} * disk.sectors * SectorSize;
    const uint64_t fromSize = std::clamp<uint64_t>(disk.imageSize / perCylinder, 1, MaxCylinders);
    disk.cylinders = config.cylinders.value_or(static_cast<uint32_t>(fromSize));
    return {};
}

}  // namespace

std::optional<Geometry> DisketteGeometry(uint64_t imageSize) {
    for (const StandardDiskette& standard : StandardDiskettes)
        if (standard.size == imageSize) return standard.geometry;
    return std::nullopt;
}

void FixedDiskService(RegisterBlock& registers) {
    if (platform::LowByte(registers.dx) < 0x80) {
        EnterHandlerAt(ReadVector(platform::DisketteInterrupt), registers);
        return;
    }
    ServeDrive(registers);
}

void DisketteService(RegisterBlock& registers) { ServeDrive(registers); }

void InstallDisks(const MachineConfig& config, std::string& error) {
    for (size_t index = 0; index < config.drives.size(); ++index) {
        const DriveConfig& drive = config.drives[index];
        Disk& disk = Pc().disks[index];
        disk = Disk{};
        if (!drive.present) continue;
        disk.present = true;
        disk.driveClass = index < 2 ? DriveClass::Diskette : DriveClass::HardDisk;
        disk.writeProtected = drive.writeProtected;
        if (drive.image) error = OpenImage(drive, disk, index);
        if (error.empty()) error = SetGeometry(drive, disk, index);
        if (!error.empty()) return;
    }
}

}  // namespace bootward::vpc
