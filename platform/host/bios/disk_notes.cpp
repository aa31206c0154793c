// SPDX-License-Identifier: MIT
// The lines on stderr about a disk: a request outside its geometry or past
// its end, and a write to a format that is read-only here, each with why.
#include "platform/host/bios/disk_notes.h"

#include <string>
#include <string_view>

#include "platform/host/machine/machine.h"
#include "platform/host/terminal/terminal.h"

namespace bootward::vpc {
namespace {

constexpr uint32_t SectorSize = 512;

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

// "vm/disk.qcow2" with another extension: "vm/disk.raw".
std::string WithExtension(const std::string& path, std::string_view extension) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? path.substr(0, dot) : path) + "." + std::string(extension);
}

}  // namespace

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
            SourceText(disk, 0, key) + "; " + SourceText(disk, 1, key) + "; " + SourceText(disk, 2, key) +
            ")";
    HostNote(line);
}

void NoteNoExtensions(uint8_t drive, uint8_t function) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    const std::string number = {Digits[function >> 4], Digits[function & 0xF], 'h'};
    HostNote(
        std::string("bootward: drive ") + DriveLetter(*DriveIndexOfNumber(drive)) + ": int 13h function " +
        number +
        " (the extended disk services, which reach past cylinder 1023) failed with status 01h: the machine "
        "has none, as disk_extensions = false in its machine file says");
}

void NoteBoundary(uint8_t drive, platform::FarAddress buffer, uint32_t length, bool write) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    const auto hex = [](uint16_t word) {
        return std::string{Digits[word >> 12], Digits[word >> 8 & 0xF], Digits[word >> 4 & 0xF],
                           Digits[word & 0xF]};
    };
    HostNote(std::string("bootward: drive ") + DriveLetter(*DriveIndexOfNumber(drive)) +
             (write ? ": a write of " : ": a read of ") + std::to_string(length / SectorSize) +
             (write ? " sectors from " : " sectors into ") + hex(buffer.segment) + ":" + hex(buffer.offset) +
             " failed with status 09h: the buffer crosses a 64 KiB boundary, which the machine's BIOS "
             "refuses, as dma_boundary = true in its machine file says");
}

// One line on stderr for an extended read past the disk's end.
void NotePastTheEnd(uint8_t drive, uint64_t lba, uint32_t count, uint64_t sectors) {
    std::string line = std::string("bootward: drive ") + DriveLetter(*DriveIndexOfNumber(drive)) + ": LBA " +
                       std::to_string(lba);
    if (count > 1) line += " (" + std::to_string(count) + " sectors)";
    HostNote(line + " lies past the disk's end of " + std::to_string(sectors) + " sectors");
}

// A write refused because the disk's format is read-only here: one line on
// stderr naming the drive and the format, and the way out: a raw copy to
// put the sector on, and the command that turns it back into the format as
// a new file, the disk itself left as it was.
void NoteReadOnlyFormat(const Disk& disk, uint8_t drive) {
    const size_t index = *DriveIndexOfNumber(drive);
    const auto& image = Pc().config.drives[index].image;
    if (!image) return;
    const std::string path = image->string();
    const std::string raw = WithExtension(path, "raw");
    const std::string back =
        WithExtension(path, "new." + std::string(DiskFormatOf(disk.image->Format()).extension));
    const std::string letter(1, DriveLetter(index));
    // A VHD diskette's size is rounded up to its own cylinders: the copy is
    // cut back to the diskette's standard size, which its geometry came from.
    std::string copy = "qemu-img convert -O raw " + path + " " + raw;
    const uint64_t geometryBytes = uint64_t{disk.cylinders} * disk.heads * disk.sectors * SectorSize;
    if (disk.driveClass == DriveClass::Diskette && geometryBytes != disk.imageSize)
        copy += " && truncate -s " + std::to_string(geometryBytes) + " " + raw;
    HostNote(
        "bootward: drive " + letter + ": '" + path + "' is a " +
        std::string(FormatName(disk.image->Format())) +
        " disk, which is read-only here: the write was refused and the disk is as it was; to write to it, "
        "make a raw copy with \"" +
        copy + "\", run the program again with --drive " + letter + "=" + raw +
        ", then turn the copy into the format again with \"qemu-img convert -O " +
        std::string(ConverterName(disk.image->Format())) + " " + raw + " " + back + "\"");
}

void NoteWriteRefused(const Disk& disk, uint8_t drive, const std::string& reason) {
    const size_t index = *DriveIndexOfNumber(drive);
    const auto& image = Pc().config.drives[index].image;
    if (!image) return;
    const std::string letter(1, DriveLetter(index));
    std::string line = "bootward: drive " + letter + ": '" + image->string() + "' cannot be written (" +
                       (reason.empty() ? std::string("the host refused the write") : reason) +
                       "): the write was refused as on a write-protected ";
    line += disk.driveClass == DriveClass::Diskette ? "diskette" : "disk";
    line += " and the disk is as it was";
    if (disk.writeProtectedBy.rfind("the machine file", 0) != 0)
        line += "; make the file writable, or copy it where it can be written and name the copy";
    HostNote(line);
}

}  // namespace bootward::vpc
