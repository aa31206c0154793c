// SPDX-License-Identifier: MIT
// The drives A to D assembled from the machine's configuration: each disk
// opened, its geometry from the machine file, its size or its partition
// table.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/base/identity.h"
#include "platform/host/base/quoting.h"
#include "platform/host/bios/bios.h"
#include "platform/host/machine/machine.h"
#include "platform/host/terminal/terminal.h"

namespace bootward::vpc {
namespace {

constexpr uint32_t SectorSize = 512;

// A check says so when a disk's format came from its own bytes, which a
// guest that writes the disk writes too: one line, with the way to name it.
void NoteFormatFromContent(const DiskImage& image, const DriveConfig& config, size_t index) {
    if (!ToldByContent(image.Source()) || std::string_view(HostTool.name) != "secwatch") return;
    const std::string name(FormatName(image.Format()));
    const std::string how = image.Source() == FormatSource::Footer
                                ? " is read as a fixed " + std::string(DiskFormatOf(image.Format()).title) +
                                      " (its data as raw bytes), as its last sector tells"
                                : " is read as a " + std::string(DiskFormatOf(image.Format()).title) +
                                      " disk, as its first sector tells";
    HostNote(std::string("bootward: drive ") + DriveLetter(index) + ": " + Quoted(config.image->string()) +
             how + "; a guest that writes the disk could change that: name its format (format = \"" + name +
             "\" in " + DriveKey(index) + ", or --drive " + DriveLetter(index) + ":" + name + "=...)");
}

// Opens the disk for reading only; a raw one is opened for writing at its
// first write request. A format read through a library is never written.
// An image file without any write permission bit is a write-protected disk.
Refusable<void> OpenImage(const DriveConfig& config, Disk& disk, size_t index) {
    // Every file of the disk is held for the run as it is opened; another
    // file the run holds (the machine file, the program) is never a disk: a
    // write to the disk would change it. The image's permission bits are
    // looked at on the open file.
    OpenedImage opened = OpenDiskImage(
        *config.image, config.format,
        [&disk](int descriptor, const struct stat& status, const std::filesystem::path& path,
                DiskFileRole role) -> Refusable<void> {
            if (role == DiskFileRole::Image && IsReadOnlyFile(status)) {
                disk.writeProtected = true;
                disk.writeProtectedBy = "its permission bits allow no writing";
            }
            if (const HeldFile* held = HeldBesidesDisks(descriptor, status))
                return Refusal("is " + DescribeHeldFile(*held) + ", which is never a disk");
            HoldOpenFile(descriptor, status,
                         role == DiskFileRole::Image ? HeldRole::Disk : HeldRole::DiskPart, path.string());
            return {};
        });
    ClaimHeldFiles(static_cast<int>(index));
    if (opened.Refused()) return std::move(opened).Context(DriveKey(index) + ".image");
    disk.image = std::move(opened).Value();
    disk.imageSize = disk.image->Size();
    if (disk.image->Format() != ImageFormat::Raw) disk.writeProtected = true;
    NoteFormatFromContent(*disk.image, config, index);
    return {};
}

// A diskette's geometry from its size: a standard size exactly, or for a
// VHD, whose size is rounded up to whole cylinders of its own geometry, the
// standard size it was rounded up from.
std::optional<Geometry> DisketteGeometryOf(const DiskImage& image) {
    const uint64_t size = image.Size();
    for (const StandardDiskette& standard : StandardDiskettes)
        if (standard.size == size || (image.SizeRounding() > SectorSize && standard.size < size &&
                                      size - standard.size < image.SizeRounding()))
            return standard.geometry;
    return std::nullopt;
}

Refusable<void> SetDisketteGeometry(const DriveConfig& config, Disk& disk, size_t index) {
    const std::optional<Geometry> standard =
        disk.image ? DisketteGeometryOf(*disk.image) : std::optional<Geometry>(EmptyDisketteDrive);
    const bool given = config.cylinders && config.heads && config.sectors;
    if (!standard && !given)
        return Refusal(DriveKey(index) + ".image: " + std::to_string(disk.imageSize) +
                       " bytes is no standard diskette size; give cylinders, heads and sectors");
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
        else if (disk.imageSize >= SectorSize &&
                 disk.image->Read(0, first.data(), SectorSize) == TransferResult::Done)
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

}  // namespace

Refusable<void> InstallDisks(const MachineConfig& config) {
    for (size_t index = 0; index < config.drives.size(); ++index) {
        const DriveConfig& drive = config.drives[index];
        Disk& disk = Disks().drives[index];
        disk = Disk{};
        if (!drive.present) continue;
        disk.present = true;
        disk.driveClass = index < 2 ? DriveClass::Diskette : DriveClass::HardDisk;
        disk.writeProtected = drive.writeProtected;
        if (drive.writeProtected)
            disk.writeProtectedBy = "the machine file sets " + DriveKey(index) + ".write_protected";
        if (drive.image)
            if (Refusable<void> opened = OpenImage(drive, disk, index); opened.Refused()) return opened;
        if (disk.driveClass == DriveClass::Diskette) {
            if (Refusable<void> set = SetDisketteGeometry(drive, disk, index); set.Refused()) return set;
        } else {
            SetHardDiskGeometry(drive, disk);
        }
    }
    return {};
}

}  // namespace bootward::vpc
