// SPDX-License-Identifier: MIT
// Disk fixtures made the way users make disks: mkfs.fat, sfdisk and mtools.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bootward::test {

using Bytes = std::vector<uint8_t>;

// A fresh folder for one test, removed when the test ends.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs a shell command; fails the current test (and returns false) when it
// does not exit 0.
bool Shell(const std::string& command);

// What a shell command writes to its standard output; fails the current test
// when it does not exit 0.
std::string ShellOutput(const std::string& command);

// A formatted FAT diskette image of `kilobytes` (360, 720, 1200, 1440, 2880).
void MakeFloppy(const std::filesystem::path& image, int kilobytes);

// A hard-disk image of `megabytes`, partitioned by sfdisk from `layout` (its
// script, e.g. "start=2048, type=6, bootable\n"), with a FAT file system on
// the first partition. sfdisk writes CHS for 255 heads and 63 sectors, which
// the virtual PC takes from the table when the machine file gives none.
void MakeHardDisk(const std::filesystem::path& image, int megabytes, const std::string& layout);

// The start sector (LBA) of partition `number` (from 1), as sfdisk reports it.
uint64_t PartitionStart(const std::filesystem::path& image, int number);

Bytes ReadBytes(const std::filesystem::path& file);
void WriteBytes(const std::filesystem::path& file, const Bytes& bytes);
// 512 bytes at logical sector `lba` of an image, as dd would extract them.
Bytes ReadImageSector(const std::filesystem::path& image, uint64_t lba);
void WriteImageSector(const std::filesystem::path& image, uint64_t lba, const Bytes& sector);

// `count` sectors from logical sector `lba` of an image or device, as `dd`
// extracts them.
Bytes DdSectors(const std::filesystem::path& image, uint64_t lba, uint64_t count);

// A loop device over an image while the object lives, where the machine lets
// us make one (/dev/loop-control and root); Device() is empty otherwise.
// With its partitions scanned, each gets its node (DEVICEpN) where the
// kernel makes them. The device clears itself when the object and every
// program holding it have closed it; no other device is ever detached.
class LoopDevice {
public:
    enum class Partitions : uint8_t { Ignored, Scanned };
    // `offset`: the device starts that many bytes into the file.
    LoopDevice(const std::filesystem::path& image, bool readOnly, Partitions partitions = Partitions::Ignored,
               uint64_t offset = 0);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& Device() const { return device_; }
    // Why there is none, for a skipped test.
    static constexpr const char* Missing =
        "no loop device can be set up on this machine (it needs /dev/loop-control and root)";

private:
    std::string device_;
    int fd_ = -1;
};

// A TOML string literal for a path.
std::string TomlPath(const std::filesystem::path& path);

// A differencing VHD at `child` over the dynamic or fixed VHD `parent`,
// naming it `parentName` (its file name when empty). qemu-img makes none.
void MakeDifferencingVhd(const std::filesystem::path& child, const std::filesystem::path& parent,
                         const std::string& parentName = "");

// Sets the checksum field at `field` of the VHD structure (footer or
// dynamic header) of `length` bytes at `at`.
void SetVhdChecksum(Bytes& image, size_t at, size_t length, size_t field);

// The parts of a VHDX file a test edits, found as the format lays them out.
struct VhdxLayout {
    size_t currentHeader = 0;  // 64 KiB or 128 KiB: the header with the larger sequence number
    size_t bat = 0;            // the BAT region
    size_t metadata = 0;       // the metadata region, its table first
};
VhdxLayout VhdxLayoutOf(const Bytes& image);
// The metadata item `guid` (its usual text): where its bytes lie in the
// file, and where its table entry does; 0 when the table names none.
size_t VhdxItem(const Bytes& image, const VhdxLayout& layout, const std::string& guid,
                size_t* entry = nullptr);
// The GUID at `at` as a VHDX stores it (the first three fields little-endian), in its usual text.
std::string VhdxGuidText(const Bytes& image, size_t at);
// Sets the CRC-32C (at byte 4) of the VHDX structure of `length` bytes at `at`.
void SetVhdxChecksum(Bytes& image, size_t at, size_t length);

// A differencing VHDX at `child` (blocks of 1 MiB, none present) over the
// VHDX `parent`, of the parent's size, whose parent locator names it by the
// relative path ".\NAME" and identifies it by `linkage` (the parent's
// data-write GUID when empty). qemu-img makes none.
void MakeDifferencingVhdx(const std::filesystem::path& child, const std::filesystem::path& parent,
                          const std::string& linkage = "");

}  // namespace bootward::test
