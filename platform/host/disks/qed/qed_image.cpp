// SPDX-License-Identifier: MIT
// A QED image read the way its published description lays it out: a header
// in the first clusters, then a two-level map from guest clusters to the
// file's (an L1 table naming L2 tables, both of the header's table size,
// whose little-endian entries name the data by byte offset), with clusters
// that are unallocated (read from the backing file, else zeros) or that read
// as zeros.
//
// Nothing in the file is trusted: the header's fields are checked against
// the format's bounds and the file's size when it is opened, and each read
// checks the two table entries it reads and the data they point at. A read
// takes only those two entries and the data, with positioned reads; no table
// is read whole and nothing grows with the disk's size. A sector the file
// does not hold fails as unreadable, never as zeros.
//
// The header's "needs a check" flag says the tables may have been left
// half-written: a writer checks and mends them before it writes, and a
// reader, which writes nothing, reads the image as it is, as QEMU does for a
// read-only image. What a half-written table could name is checked at each
// read like anything else.
#include "platform/host/disks/qed/qed_image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/host/base/byte_order.h"

namespace bootward::vpc {
namespace {

constexpr uint32_t Magic = 0x00444551;  // "QED" 00h, little-endian
constexpr uint64_t SectorSize = 512;
constexpr uint32_t MinClusterBits = 12;  // 4 KiB
constexpr uint32_t MaxClusterBits = 26;  // 64 MiB
constexpr uint32_t MaxTableClusters = 16;
constexpr uint32_t MaxBackingNameLength = 4095;

// The header's fields, by offset.
constexpr size_t AtClusterSize = 4;
constexpr size_t AtTableSize = 8;
constexpr size_t AtHeaderSize = 12;
constexpr size_t AtFeatures = 16;
constexpr size_t AtL1Offset = 40;
constexpr size_t AtImageSize = 48;
constexpr size_t AtBackingNameOffset = 56;
constexpr size_t AtBackingNameLength = 60;
constexpr size_t HeaderBytes = 64;

// Feature bits: an image with one that is not known must not be opened.
// Compatible and self-clearing features change nothing for a reader.
constexpr uint64_t FeatureBackingFile = 1u << 0;
constexpr uint64_t FeatureNeedsCheck = 1u << 1;
constexpr uint64_t FeatureBackingIsRaw = 1u << 2;  // the backing file is raw, never probed
constexpr uint64_t KnownFeatures = FeatureBackingFile | FeatureNeedsCheck | FeatureBackingIsRaw;

// An L2 entry of 1 names no data: the cluster reads as zeros, whatever the
// backing file holds there.
constexpr uint64_t ZeroCluster = 1;

std::string Number(uint64_t value) { return std::to_string(value); }

// The power of two `value` is, or 0 when it is none.
uint32_t Log2(uint64_t value) {
    if (value == 0 || (value & (value - 1)) != 0) return 0;
    uint32_t bits = 0;
    while ((value >> bits) != 1) ++bits;
    return bits;
}

class QedImage final : public DiskImage {
public:
    QedImage(std::unique_ptr<DiskFile> file, uint64_t size, uint32_t clusterBits, uint32_t entryBits,
             uint64_t headerEnd, uint64_t l1Offset)
        : file_(std::move(file)),
          clusterBits_(clusterBits),
          clusterSize_(uint64_t{1} << clusterBits),
          entryBits_(entryBits),
          tableBytes_(uint64_t{8} << entryBits),
          headerEnd_(headerEnd),
          l1Offset_(l1Offset) {
        format_ = ImageFormat::Qed;
        size_ = size;
        files_.push_back(file_->Identity());
    }

    const DiskFile& File() const { return *file_; }

    TransferResult Read(uint64_t offset, uint8_t* data, uint32_t length) override {
        return ReadInPieces(
            offset, data, length, {clusterSize_},
            [this](uint64_t at, uint8_t* into, uint32_t n) { return ReadInCluster(at, into, n); });
    }

    TransferResult Write(uint64_t, const uint8_t*, uint32_t) override { return TransferResult::Refused; }

private:
    std::string PastTheEnd() const { return "past the file's end of " + Number(file_->Size()) + " bytes"; }

    TransferResult Entry(const char* table, uint64_t at, uint64_t& entry) {
        std::array<uint8_t, 8> bytes{};
        const TransferResult result = file_->ReadAt(at, bytes.data(), bytes.size());
        entry = LittleEndian64(bytes.data());
        if (result == TransferResult::Unreadable)
            return Damaged(*file_, std::string("its ") + table + " entry at byte " + Number(at) + " lies " +
                                       PastTheEnd());
        return result;
    }

    // Whether `offset`, named by a table entry, is a cluster of the file
    // after the header.
    bool IsCluster(uint64_t offset) const {
        return (offset & (clusterSize_ - 1)) == 0 && offset >= headerEnd_ && offset < file_->Size();
    }

    // `length` bytes at guest `offset`, all inside one cluster.
    TransferResult ReadInCluster(uint64_t offset, uint8_t* data, uint32_t length) {
        const uint64_t cluster = offset >> clusterBits_;
        const uint64_t entries = uint64_t{1} << entryBits_;
        const uint64_t l1Index = cluster >> entryBits_;  // below `entries`: the open bounds the size
        uint64_t l2Offset = 0;
        if (const TransferResult result = Entry("L1 table", l1Offset_ + 8 * l1Index, l2Offset);
            result != TransferResult::Done)
            return result;
        if (l2Offset == 0) return ReadBeneath(offset, data, length);
        if (!IsCluster(l2Offset) || tableBytes_ > file_->Size() - l2Offset)
            return Damaged(*file_, "its L1 table entry " + Number(l1Index) + " names an L2 table at byte " +
                                       Number(l2Offset) +
                                       " that is not a whole table of the file's clusters");

        const uint64_t l2At = l2Offset + 8 * (cluster & (entries - 1));
        uint64_t host = 0;
        if (const TransferResult result = Entry("L2 table", l2At, host); result != TransferResult::Done)
            return result;
        if (host == 0) return ReadBeneath(offset, data, length);
        if (host == ZeroCluster) {
            std::memset(data, 0, length);
            return TransferResult::Done;
        }
        if (!IsCluster(host))
            return Damaged(*file_, "its L2 table entry at byte " + Number(l2At) + " names data at byte " +
                                       Number(host) + ", which is no cluster of the file");
        const uint64_t at = host + (offset & (clusterSize_ - 1));
        const TransferResult result = file_->ReadAt(at, data, length);
        if (result == TransferResult::Unreadable)
            return Damaged(*file_, "the data at byte " + Number(at) + " (" + Number(length) +
                                       " bytes) lies " + PastTheEnd());
        return result;
    }

    std::unique_ptr<DiskFile> file_;
    uint32_t clusterBits_;
    uint64_t clusterSize_;
    uint32_t entryBits_;  // a table holds 2^entryBits_ entries
    uint64_t tableBytes_;
    uint64_t headerEnd_;
    uint64_t l1Offset_;
};

std::string CannotBeRead(const std::string& why) {
    return "is a QED image that cannot be read (" + why + ")";
}

}  // namespace

OpenedImage OpenQedImage(std::unique_ptr<DiskFile> file, const ImageChain& chain) {
    std::array<uint8_t, HeaderBytes> header{};
    const uint64_t fileSize = file->Size();
    if (file->ReadAt(0, header.data(), header.size()) != TransferResult::Done)
        return Refusal(CannotBeRead("its header is cut short"));
    if (LittleEndian32(header.data()) != Magic) return Refusal(CannotBeRead("it has no QED magic"));
    const uint32_t clusterSize = LittleEndian32(&header[AtClusterSize]);
    const uint32_t tableClusters = LittleEndian32(&header[AtTableSize]);
    const uint32_t headerClusters = LittleEndian32(&header[AtHeaderSize]);
    const uint64_t features = LittleEndian64(&header[AtFeatures]);
    const uint64_t l1Offset = LittleEndian64(&header[AtL1Offset]);
    const uint64_t size = LittleEndian64(&header[AtImageSize]);

    const uint32_t clusterBits = Log2(clusterSize);
    if (clusterBits < MinClusterBits || clusterBits > MaxClusterBits)
        return Refusal(CannotBeRead("its cluster size of " + Number(clusterSize) +
                                    " bytes is not a power of two from 4 KiB to 64 MiB"));
    if (tableClusters == 0 || (tableClusters & (tableClusters - 1)) != 0 || tableClusters > MaxTableClusters)
        return Refusal(CannotBeRead("its tables of " + Number(tableClusters) +
                                    " clusters are not a power of two up to " + Number(MaxTableClusters)));
    if ((features & ~KnownFeatures) != 0) {
        uint32_t bit = 0;
        while (((features & ~KnownFeatures) >> bit & 1) == 0) ++bit;
        return Refusal("is a QED image that needs feature " + Number(bit) + ", which cannot be read here");
    }
    // The header's clusters, which the file holds whole.
    if (headerClusters == 0 || headerClusters > fileSize >> clusterBits)
        return Refusal(
            CannotBeRead("its header of " + Number(headerClusters) + " clusters is out of bounds"));
    const uint64_t headerEnd = uint64_t{headerClusters} << clusterBits;

    // 2^entryBits entries a table: the L1 table's entries each name an L2
    // table, whose entries each name a cluster.
    const uint32_t entryBits = clusterBits + Log2(tableClusters) - 3;
    const uint64_t tableBytes = uint64_t{8} << entryBits;
    const uint32_t mappedBits = 2 * entryBits + clusterBits;
    const uint64_t largest = uint64_t{1} << std::min(mappedBits, 62u);
    if (size % SectorSize != 0 || size > largest)
        return Refusal(CannotBeRead("its size of " + Number(size) +
                                    " bytes is not whole sectors that its tables can map"));
    if ((l1Offset & (clusterSize - 1)) != 0 || l1Offset < headerEnd || l1Offset > fileSize ||
        tableBytes > fileSize - l1Offset)
        return Refusal(CannotBeRead("its L1 table lies outside the file"));

    std::string backingName;
    if ((features & FeatureBackingFile) != 0) {
        const uint64_t nameOffset = LittleEndian32(&header[AtBackingNameOffset]);
        const uint64_t nameLength = LittleEndian32(&header[AtBackingNameLength]);
        if (nameLength == 0 || nameLength > MaxBackingNameLength || nameOffset < HeaderBytes ||
            nameOffset + nameLength > headerEnd)
            return Refusal(CannotBeRead("its backing file's name lies outside its header"));
        backingName.resize(nameLength);
        if (file->ReadAt(nameOffset, backingName.data(), nameLength) != TransferResult::Done)
            return Refusal(CannotBeRead("its backing file's name is cut short"));
        if (backingName.find('\0') != std::string::npos)
            return Refusal(CannotBeRead("its backing file's name holds a zero byte"));
    }

    const bool backingIsRaw = (features & FeatureBackingIsRaw) != 0;
    auto image =
        std::make_unique<QedImage>(std::move(file), size, clusterBits, entryBits, headerEnd, l1Offset);
    if (!backingName.empty()) {
        // The backing file is named by this file, whose DiskFile the image now holds.
        OpenedImage backing = OpenParentImage(backingName, image->File(), backingIsRaw ? "raw" : "", chain);
        if (backing.Refused()) return std::move(backing).Context("is a QED image that cannot be used");
        image->SetBeneath(std::move(backing).Value());
    }
    return image;
}

}  // namespace bootward::vpc
