// SPDX-License-Identifier: MIT
// A VDI image read the way its published description lays it out: a text
// line, the signature and the version, then the header (its length, the
// image's type, where the block map and the blocks begin, the disk's size,
// the size of a block and how many there are), the block map (one
// little-endian 32-bit entry a block: the block's place among the blocks
// the file holds, or none), and the blocks.
//
// Nothing in the file is trusted: the header's fields are checked against
// the format's bounds and the file's size when it is opened, and each read
// checks the one map entry it reads and the data it points at. A read takes
// only that entry and the data, with positioned reads; the map is never read
// whole. A block the map does not place reads as zeros, as the format has
// no parent but a differencing image's, which is refused; a sector the file
// does not hold fails as unreadable, never as zeros.
#include "platform/host/disks/vdi/vdi_image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/host/base/byte_order.h"
#include "platform/host/base/quoting.h"

namespace bootward::vpc {
namespace {

constexpr uint32_t Signature = 0xBEDA107F;
constexpr uint32_t Version = 0x00010001;  // 1.1, the only version written since the first releases
constexpr uint64_t SectorSize = 512;
// The block size every writer uses and the only one QEMU reads: other
// sizes are refused rather than guessed at.
constexpr uint32_t BlockSize = 1u << 20;

// The header's fields, by offset from the file's start.
constexpr size_t AtSignature = 0x40;
constexpr size_t AtVersion = 0x44;
constexpr size_t AtHeaderLength = 0x48;
constexpr size_t AtType = 0x4C;
constexpr size_t AtMapOffset = 0x154;
constexpr size_t AtDataOffset = 0x158;
constexpr size_t AtSectorSize = 0x168;
constexpr size_t AtDiskSize = 0x170;
constexpr size_t AtBlockSize = 0x178;
constexpr size_t AtBlockExtra = 0x17C;
constexpr size_t AtBlocks = 0x180;
constexpr size_t AtBlocksAllocated = 0x184;
constexpr size_t AtParentUuid = 0x1A8;        // the parent's creation UUID
constexpr size_t AtParentModifyUuid = 0x1B8;  // the parent's state when this image was made
constexpr size_t UuidLength = 16;
// The version 1.1 header runs from its length field to the end of the
// parent's modification UUID; a longer one adds fields read by no one here.
constexpr uint32_t MinHeaderLength = AtParentModifyUuid + UuidLength - AtHeaderLength;
constexpr size_t HeaderBytes = AtParentModifyUuid + UuidLength;

// Image types.
constexpr uint32_t TypeDynamic = 1;
constexpr uint32_t TypeStatic = 2;
constexpr uint32_t TypeUndo = 3;
constexpr uint32_t TypeDifferencing = 4;

// Block map entries that place no block: one never written, and one
// discarded (its data given back); both read as zeros.
constexpr uint32_t Unallocated = 0xFFFFFFFF;
constexpr uint32_t Discarded = 0xFFFFFFFE;

std::string Number(uint64_t value) { return std::to_string(value); }

class VdiImage final : public DiskImage {
public:
    VdiImage(std::unique_ptr<DiskFile> file, uint64_t size, uint64_t mapOffset, uint64_t dataOffset,
             uint32_t blocksAllocated)
        : file_(std::move(file)),
          mapOffset_(mapOffset),
          dataOffset_(dataOffset),
          blocksAllocated_(blocksAllocated) {
        format_ = ImageFormat::Vdi;
        size_ = size;
        files_.push_back(file_->Identity());
    }

    TransferResult Read(uint64_t offset, uint8_t* data, uint32_t length) override {
        return ReadInPieces(offset, data, length, {BlockSize},
                            [this](uint64_t at, uint8_t* into, uint32_t n) {
                                return ReadInBlock(at / BlockSize, at % BlockSize, into, n);
                            });
    }

    TransferResult Write(uint64_t, const uint8_t*, uint32_t) override { return TransferResult::Refused; }

private:
    // `length` bytes from `within` of block `block`; the open has checked
    // that the map holds the entry of every block of the disk.
    TransferResult ReadInBlock(uint64_t block, uint64_t within, uint8_t* data, uint32_t length) {
        std::array<uint8_t, 4> bytes{};
        const uint64_t entryAt = mapOffset_ + 4 * block;
        if (const TransferResult result = file_->ReadAt(entryAt, bytes.data(), bytes.size());
            result != TransferResult::Done)
            return result == TransferResult::Unreadable
                       ? Damaged(*file_, "its block map entry at byte " + Number(entryAt) + " cannot be read")
                       : result;
        const uint32_t entry = LittleEndian32(bytes.data());
        if (entry == Unallocated || entry == Discarded) {
            std::memset(data, 0, length);
            return TransferResult::Done;
        }
        if (entry >= blocksAllocated_)
            return Damaged(*file_, "its block map entry for block " + Number(block) + " names block " +
                                       Number(entry) + ", past the " + Number(blocksAllocated_) +
                                       " blocks it holds");
        const uint64_t at = dataOffset_ + uint64_t{entry} * BlockSize + within;
        const TransferResult result = file_->ReadAt(at, data, length);
        if (result == TransferResult::Unreadable)
            return Damaged(*file_, "the data of block " + Number(block) + " at byte " + Number(at) + " (" +
                                       Number(length) + " bytes) lies past the file's end of " +
                                       Number(file_->Size()) + " bytes");
        return result;
    }

    std::unique_ptr<DiskFile> file_;
    uint64_t mapOffset_;
    uint64_t dataOffset_;
    uint32_t blocksAllocated_;
};

std::string CannotBeRead(const std::string& why) {
    return "is a VDI image that cannot be read (" + why + ")";
}

std::string NotReadHere(const std::string& what) {
    return "is a VDI image that " + what + ", which cannot be read here";
}

bool IsNull(const uint8_t* uuid) {
    return std::all_of(uuid, uuid + UuidLength, [](uint8_t byte) { return byte == 0; });
}

// A differencing image's parent is known by its UUID alone, which only the
// VirtualBox that made it can turn into a file: the way out is a whole copy
// made there.
std::string Differencing(const DiskFile& file) {
    std::filesystem::path raw = file.Path();
    raw.replace_extension(".raw");
    if (raw == file.Path()) raw += ".raw";
    return "is a differencing VDI image, which names its parent only by a UUID that no file here "
           "records; make a whole raw copy where its parent is known, with \"VBoxManage clonemedium "
           "disk " +
           ShellWord(file.Path()) + " " + ShellWord(raw) + " --format RAW\", and name that";
}

}  // namespace

OpenedImage OpenVdiImage(std::unique_ptr<DiskFile> file) {
    std::array<uint8_t, HeaderBytes> header{};
    if (file->ReadAt(0, header.data(), AtHeaderLength + 4) != TransferResult::Done)
        return Refusal(CannotBeRead("its header is cut short"));
    if (LittleEndian32(&header[AtSignature]) != Signature)
        return Refusal(CannotBeRead("it has no VDI signature"));
    const uint32_t version = LittleEndian32(&header[AtVersion]);
    if (version != Version)
        return Refusal(
            NotReadHere("is of version " + Number(version >> 16) + "." + Number(version & 0xFFFF)));
    const uint32_t headerLength = LittleEndian32(&header[AtHeaderLength]);
    if (headerLength < MinHeaderLength || headerLength > file->Size() - AtHeaderLength)
        return Refusal(CannotBeRead("its header length " + Number(headerLength) + " is out of bounds"));
    if (file->ReadAt(0, header.data(), header.size()) != TransferResult::Done)
        return Refusal(CannotBeRead("its header is cut short"));

    const uint32_t type = LittleEndian32(&header[AtType]);
    const uint64_t mapOffset = LittleEndian32(&header[AtMapOffset]);
    const uint64_t dataOffset = LittleEndian32(&header[AtDataOffset]);
    const uint32_t sectorSize = LittleEndian32(&header[AtSectorSize]);
    const uint64_t diskSize = LittleEndian64(&header[AtDiskSize]);
    const uint32_t blockSize = LittleEndian32(&header[AtBlockSize]);
    const uint32_t blockExtra = LittleEndian32(&header[AtBlockExtra]);
    const uint32_t blocks = LittleEndian32(&header[AtBlocks]);
    const uint32_t blocksAllocated = LittleEndian32(&header[AtBlocksAllocated]);

    if (type == TypeDifferencing || !IsNull(&header[AtParentUuid]) || !IsNull(&header[AtParentModifyUuid]))
        return Refusal(Differencing(*file));
    if (type == TypeUndo) return Refusal(NotReadHere("is an undo image"));
    if (type != TypeDynamic && type != TypeStatic)
        return Refusal(CannotBeRead("its type " + Number(type) + " is none the format has"));
    if (sectorSize != SectorSize)
        return Refusal(NotReadHere("has sectors of " + Number(sectorSize) + " bytes"));
    if (blockSize != BlockSize) return Refusal(NotReadHere("has blocks of " + Number(blockSize) + " bytes"));
    if (blockExtra != 0)
        return Refusal(NotReadHere("keeps " + Number(blockExtra) + " more bytes with each block"));

    // The map after the header and before the blocks, inside the file; the
    // blocks on sector boundaries.
    if (mapOffset % SectorSize != 0 || dataOffset % SectorSize != 0)
        return Refusal(CannotBeRead("its block map or its blocks lie off a sector boundary"));
    if (mapOffset < AtHeaderLength + headerLength || mapOffset + 4 * uint64_t{blocks} > dataOffset ||
        mapOffset + 4 * uint64_t{blocks} > file->Size())
        return Refusal(
            CannotBeRead("its block map lies outside the space between its header and its blocks"));
    if (diskSize > uint64_t{blocks} * BlockSize)
        return Refusal(CannotBeRead("its size of " + Number(diskSize) + " bytes is more than its " +
                                    Number(blocks) + " blocks hold"));
    if (blocksAllocated > blocks)
        return Refusal(
            CannotBeRead("it holds " + Number(blocksAllocated) + " blocks of a disk of " + Number(blocks)));

    // A part of a sector at the end is a whole sector, as qemu-img reads it
    // (it lies in the last block, which holds whole sectors).
    const uint64_t size = (diskSize + SectorSize - 1) / SectorSize * SectorSize;
    return std::make_unique<VdiImage>(std::move(file), size, mapOffset, dataOffset, blocksAllocated);
}

}  // namespace bootward::vpc
