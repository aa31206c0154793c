// SPDX-License-Identifier: MIT
// A VHD disk read the way its published description lays it out: a
// 512-byte footer ends the file; a fixed disk is the bytes before it, a
// dynamic or differencing disk has a copy of the footer first, then a
// header that names a block allocation table, and its data in blocks, each
// a bitmap of the sectors written in it followed by the sectors.
//
// Nothing in the file is trusted: the footer, its copy and the header must
// carry their checksums and fit the file, and each read checks the table
// entry, the bitmap and the data it reads. A read takes only the one table
// entry, the bitmap bytes and the data it needs, with positioned reads; no
// table is read whole. A sector whose bit says it was never written reads
// from the parent of a differencing disk; in a dynamic disk it reads as
// zeros only when it holds zeros, and otherwise fails as damaged: which of
// the bitmap and the data is wrong cannot be told.
#include "platform/host/disks/vhd/vhd_image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/host/base/byte_order.h"

namespace bootward::vpc {
namespace {

constexpr uint64_t SectorSize = 512;
constexpr uint64_t FooterSize = 512;
constexpr uint64_t HeaderSize = 1024;
// A read is made in pieces that lie in one block and in one aligned 256 KiB,
// whose bits are 64 bytes of the block's bitmap.
constexpr uint64_t PieceBytes = 256 * 1024;

// The footer's fields, by offset (every number big-endian).
constexpr size_t FooterVersion = 12;
constexpr size_t FooterDataOffset = 16;
constexpr size_t FooterCurrentSize = 48;
constexpr size_t FooterType = 60;
constexpr size_t FooterChecksum = 64;
constexpr size_t FooterUniqueId = 68;

// The dynamic disk header's.
constexpr size_t HeaderTableOffset = 16;
constexpr size_t HeaderVersion = 24;
constexpr size_t HeaderTableEntries = 28;
constexpr size_t HeaderBlockSize = 32;
constexpr size_t HeaderChecksum = 36;
constexpr size_t HeaderParentId = 40;
constexpr size_t HeaderParentName = 64;
constexpr size_t ParentNameBytes = 512;
constexpr size_t HeaderLocators = 576;
constexpr size_t LocatorCount = 8;
constexpr size_t LocatorSize = 24;

constexpr uint32_t TypeFixed = 2;
constexpr uint32_t TypeDynamic = 3;
constexpr uint32_t TypeDifferencing = 4;
constexpr uint32_t Unallocated = 0xFFFFFFFF;
constexpr uint32_t RelativeWindowsPath = 0x57327275;  // "W2ru": UTF-16LE
constexpr uint32_t MaxLocatorBytes = 4096;

// The ones' complement of the sum of a structure's bytes, its own checksum
// field counted as zero.
uint32_t Checksum(const uint8_t* bytes, size_t length, size_t field) {
    uint32_t sum = 0;
    for (size_t index = 0; index < length; ++index)
        if (index < field || index >= field + 4) sum += bytes[index];
    return ~sum;
}

// UTF-16 text (up to a NUL) as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8Of(const uint8_t* bytes, size_t length, bool bigEndian) {
    std::string text;
    const auto unit = [&](size_t at) {
        return uint32_t{bigEndian ? BigEndian16(bytes + at) : LittleEndian16(bytes + at)};
    };
    for (size_t at = 0; at + 1 < length; at += 2) {
        uint32_t code = unit(at);
        if (code == 0) break;
        if (code >= 0xD800 && code < 0xDC00 && at + 3 < length && unit(at + 2) >= 0xDC00 &&
            unit(at + 2) < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (unit(at + 2) - 0xDC00);
            at += 2;
        } else if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            text += char(code);
        } else if (code < 0x800) {
            text += char(0xC0 | code >> 6);
            text += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            text += char(0xE0 | code >> 12);
            text += char(0x80 | (code >> 6 & 0x3F));
            text += char(0x80 | (code & 0x3F));
        } else {
            text += char(0xF0 | code >> 18);
            text += char(0x80 | (code >> 12 & 0x3F));
            text += char(0x80 | (code >> 6 & 0x3F));
            text += char(0x80 | (code & 0x3F));
        }
    }
    return text;
}

using UniqueId = std::array<uint8_t, 16>;

class VhdImage final : public DiskImage {
public:
    VhdImage(std::unique_ptr<DiskFile> file, uint32_t type, uint64_t size, uint64_t rounding,
             const UniqueId& id)
        : file_(std::move(file)), type_(type), id_(id) {
        format_ = ImageFormat::Vhd;
        size_ = size;
        sizeRounding_ = rounding;
        files_.push_back(file_->Identity());
    }

    const DiskFile& File() const { return *file_; }
    const UniqueId& Id() const { return id_; }

    void SetTable(uint64_t tableOffset, uint32_t blockSize, uint64_t bitmapBytes) {
        tableOffset_ = tableOffset;
        blockSize_ = blockSize;
        bitmapBytes_ = bitmapBytes;
    }

    void KeepProbedFirstSector(std::span<const uint8_t> sector) {
        if (sector.size() == SectorSize) probedFirst_.assign(sector.begin(), sector.end());
    }

    TransferResult Read(uint64_t offset, uint8_t* data, uint32_t length) override {
        if (type_ != TypeFixed)
            return ReadInPieces(offset, data, length, {blockSize_, PieceBytes},
                                [this](uint64_t at, uint8_t* into, uint32_t n) {
                                    return ReadInBlock(at / blockSize_, at % blockSize_, into, n);
                                });
        if (offset > size_ || length > size_ - offset) return TransferResult::PastTheEnd;
        const TransferResult result = file_->ReadAt(offset, data, length);
        if (result == TransferResult::Unreadable) return PastTheFile(offset, length);
        return result;
    }

    TransferResult Write(uint64_t, const uint8_t*, uint32_t) override { return TransferResult::Refused; }

private:
    TransferResult PastTheFile(uint64_t at, uint64_t length) {
        return Damaged(*file_, "the data at byte " + std::to_string(at) + " (" + std::to_string(length) +
                                   " bytes) lies past the end of its data at byte " +
                                   std::to_string(file_->Size() - FooterSize));
    }

    // `length` bytes at `within` of block `block`.
    TransferResult ReadInBlock(uint64_t block, uint64_t within, uint8_t* data, uint32_t length) {
        const uint64_t offset = block * blockSize_ + within;
        uint8_t bytes[4];
        const uint64_t entryAt = tableOffset_ + 4 * block;
        if (const TransferResult result = file_->ReadAt(entryAt, bytes, sizeof bytes);
            result != TransferResult::Done)
            return result == TransferResult::Unreadable ? PastTheFile(entryAt, 4) : result;
        const uint32_t entry = BigEndian32(bytes);
        if (entry == Unallocated) {
            if (type_ == TypeDifferencing) return ReadBeneath(offset, data, length);
            std::memset(data, 0, length);
            return TransferResult::Done;
        }

        // The block's bitmap, then its sectors; both before the footer.
        const uint64_t start = uint64_t{entry} * SectorSize;
        const uint64_t firstSector = within / SectorSize;
        const uint64_t lastSector = (within + length - 1) / SectorSize;
        const uint64_t bitmapFrom = firstSector / 8;
        const uint64_t bitmapLength = lastSector / 8 - bitmapFrom + 1;
        const uint64_t dataEnd = file_->Size() - FooterSize;
        const uint64_t dataAt = start + bitmapBytes_ + within;
        if (dataAt > dataEnd || length > dataEnd - dataAt)
            return Damaged(*file_, "its block " + std::to_string(block) + " (table entry at byte " +
                                       std::to_string(entryAt) + ") lies past the end of its data at byte " +
                                       std::to_string(dataEnd));
        std::array<uint8_t, PieceBytes / SectorSize / 8> bitmap;
        if (const TransferResult result = file_->ReadAt(start + bitmapFrom, bitmap.data(), bitmapLength);
            result != TransferResult::Done)
            return result;
        if (const TransferResult result = file_->ReadAt(dataAt, data, length); result != TransferResult::Done)
            return result;

        // The sectors whose bits are clear, in runs.
        for (uint64_t sector = firstSector; sector <= lastSector;) {
            const auto written = [&](uint64_t at) {
                return (bitmap[at / 8 - bitmapFrom] >> (7 - at % 8) & 1) != 0;
            };
            if (written(sector)) {
                ++sector;
                continue;
            }
            uint64_t end = sector + 1;
            while (end <= lastSector && !written(end)) ++end;
            const uint64_t from = std::max(sector * SectorSize, within);
            const uint64_t to = std::min(end * SectorSize, within + length);
            uint8_t* run = data + (from - within);
            if (type_ == TypeDifferencing) {
                if (const TransferResult result =
                        ReadBeneath(block * blockSize_ + from, run, static_cast<uint32_t>(to - from));
                    result != TransferResult::Done)
                    return result;
            } else if (std::any_of(run, run + (to - from), [](uint8_t byte) { return byte != 0; })) {
                return Damaged(*file_,
                               "its block " + std::to_string(block) + " holds data in sector " +
                                   std::to_string(block * (blockSize_ / SectorSize) + from / SectorSize) +
                                   ", which its bitmap says was never written");
            }
            sector = end;
        }
        return TransferResult::Done;
    }

    std::unique_ptr<DiskFile> file_;
    uint32_t type_;
    UniqueId id_;
    uint64_t tableOffset_ = 0;
    uint64_t blockSize_ = 0;
    uint64_t bitmapBytes_ = 0;
};

std::string CannotBeRead(const std::string& why) {
    return "is a vhd image that cannot be read (" + why + ")";
}

// Its own structures damaged past what qemu-img reads too: no raw copy can
// be made of it, so none is advised.
Refusal DamagedPastCopying(const std::string& why) {
    return Refusal(CannotBeRead(why))
        .Advising(
            "it is damaged, and neither this reader nor qemu-img reads it: put an undamaged copy in its "
            "place");
}

// The name a differencing disk gives its parent: its relative locator's
// (a Windows path, taken with forward slashes), else the parent's name.
Refusable<std::string> ParentName(const DiskFile& file, const uint8_t* header) {
    for (size_t index = 0; index < LocatorCount; ++index) {
        const uint8_t* locator = header + HeaderLocators + LocatorSize * index;
        if (BigEndian32(locator) != RelativeWindowsPath) continue;
        const uint32_t length = BigEndian32(locator + 8);
        const uint64_t at = BigEndian64(locator + 16);
        if (length == 0 || length > MaxLocatorBytes || at > file.Size() || length > file.Size() - at)
            return Refusal(CannotBeRead("its parent locator lies outside the file"));
        std::string bytes(length, '\0');
        if (file.ReadAt(at, bytes.data(), length) != TransferResult::Done)
            return Refusal(CannotBeRead("its parent locator cannot be read"));
        std::string name = Utf8Of(reinterpret_cast<const uint8_t*>(bytes.data()), length, false);
        std::replace(name.begin(), name.end(), '\\', '/');
        while (name.starts_with("./")) name.erase(0, 2);
        if (!name.empty()) return name;
    }
    return Utf8Of(header + HeaderParentName, ParentNameBytes, true);
}

}  // namespace

OpenedImage OpenVhdImage(std::unique_ptr<DiskFile> file, uint64_t rounding, const ProbedSectors& probed,
                         const ImageChain& chain) {
    const uint64_t fileSize = file->Size();
    const auto cookie = [](std::span<const uint8_t> sector, const char* name) {
        return sector.size() >= 8 && std::memcmp(sector.data(), name, 8) == 0;
    };
    if (probed.last.size() != FooterSize || !cookie(probed.last, "conectix"))
        return Refusal(CannotBeRead("it does not end with its footer: the file is cut short"));
    std::array<uint8_t, FooterSize> footer;
    std::copy(probed.last.begin(), probed.last.end(), footer.begin());
    if (Checksum(footer.data(), FooterSize, FooterChecksum) != BigEndian32(&footer[FooterChecksum]))
        return Refusal(CannotBeRead("its footer's checksum is wrong"));
    if (BigEndian32(&footer[FooterVersion]) >> 16 != 1)
        return Refusal("is a vhd image of version " +
                       std::to_string(BigEndian32(&footer[FooterVersion]) >> 16) +
                       ", which cannot be read here");
    const uint32_t type = BigEndian32(&footer[FooterType]);
    if (type != TypeFixed && type != TypeDynamic && type != TypeDifferencing)
        return Refusal(CannotBeRead("its disk type " + std::to_string(type) + " is none of VHD's"));
    const uint64_t size = BigEndian64(&footer[FooterCurrentSize]);
    if (size % SectorSize != 0) return Refusal(CannotBeRead("its size is not a whole number of sectors"));
    UniqueId id;
    std::copy_n(&footer[FooterUniqueId], id.size(), id.begin());

    if (type == TypeFixed) {
        if (size > fileSize - FooterSize)
            return Refusal(CannotBeRead("its footer gives a size of " + std::to_string(size) +
                                        " bytes, more than the file holds"));
        auto image = std::make_unique<VhdImage>(std::move(file), type, size, rounding, id);
        image->KeepProbedFirstSector(probed.first);
        return image;
    }

    // A dynamic or differencing disk starts with the footer's copy.
    if (probed.first.size() != FooterSize || !std::equal(footer.begin(), footer.end(), probed.first.begin()))
        return Refusal(CannotBeRead("the copy of its footer at its start differs from its footer"));
    const uint64_t headerAt = BigEndian64(&footer[FooterDataOffset]);
    const uint64_t dataEnd = fileSize - FooterSize;
    if (headerAt < FooterSize || headerAt > dataEnd || HeaderSize > dataEnd - headerAt)
        return DamagedPastCopying("its dynamic disk header lies outside the file");
    std::array<uint8_t, HeaderSize> header;
    if (file->ReadAt(headerAt, header.data(), header.size()) != TransferResult::Done)
        return Refusal(CannotBeRead("its dynamic disk header cannot be read"));
    if (std::memcmp(header.data(), "cxsparse", 8) != 0)
        return DamagedPastCopying("its dynamic disk header is missing");
    if (Checksum(header.data(), HeaderSize, HeaderChecksum) != BigEndian32(&header[HeaderChecksum]))
        return DamagedPastCopying("its dynamic disk header's checksum is wrong");
    if (BigEndian32(&header[HeaderVersion]) >> 16 != 1)
        return Refusal(CannotBeRead("its dynamic disk header is of version " +
                                    std::to_string(BigEndian32(&header[HeaderVersion]) >> 16)));
    const uint64_t tableOffset = BigEndian64(&header[HeaderTableOffset]);
    const uint32_t entries = BigEndian32(&header[HeaderTableEntries]);
    const uint32_t blockSize = BigEndian32(&header[HeaderBlockSize]);
    if (blockSize < SectorSize || (blockSize & (blockSize - 1)) != 0)
        return DamagedPastCopying("its blocks of " + std::to_string(blockSize) +
                                  " bytes are not a power of two of 512 or more");
    if (tableOffset > dataEnd || uint64_t{entries} * 4 > dataEnd - tableOffset)
        return DamagedPastCopying("its block table lies outside the file");
    if (uint64_t{entries} * blockSize < size)
        return DamagedPastCopying("its block table is too small for its size");
    const uint64_t bitmapBytes =
        ((blockSize / SectorSize + 7) / 8 + SectorSize - 1) / SectorSize * SectorSize;

    auto image = std::make_unique<VhdImage>(std::move(file), type, size, rounding, id);
    image->SetTable(tableOffset, blockSize, bitmapBytes);
    if (type == TypeDifferencing) {
        Refusable<std::string> named = ParentName(image->File(), header.data());
        if (named.Refused()) return std::move(named).TakeRefusal();
        const std::string& name = named.Value();
        if (name.empty()) return Refusal(CannotBeRead("it names no parent image it is a difference to"));
        OpenedImage parent = OpenParentImage(name, image->File(), "vpc", chain);
        if (parent.Refused()) return std::move(parent).Context("is a vhd image that cannot be used");
        const auto* vhd = dynamic_cast<const VhdImage*>(parent.Value().get());
        if (vhd == nullptr || !std::equal(vhd->Id().begin(), vhd->Id().end(), &header[HeaderParentId]))
            return Refusal("is a vhd image that cannot be used: its parent image " +
                           (vhd != nullptr ? vhd->File().Named() : "'" + name + "'") +
                           " is not the disk it was made from (its identity is another)");
        image->SetBeneath(std::move(parent).Value());
    }
    return image;
}

}  // namespace bootward::vpc
