// SPDX-License-Identifier: MIT
// A qcow version 1 image read the way the format lays it out: a 48-byte
// header, then a two-level map from guest clusters to host clusters (an L1
// table naming L2 tables, whose entries name the data), with clusters that
// are unallocated (read from the backing file, else zeros) or compressed.
//
// Nothing in the file is trusted: the header's fields are checked against
// the format's bounds and the file's size when it is opened, and each read
// checks the two table entries it reads and the data they point at: an L2
// table or a cluster off its boundary, or one the file does not hold, fails
// the read, never rounded to a place that holds other bytes. A read takes
// only those two entries and the data, with positioned reads; nothing is
// kept, and nothing grows with the disk's size.
#include "platform/host/disks/qcow/qcow1_image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/host/base/byte_order.h"
#include "platform/host/disks/compressed_stream.h"
#include "platform/host/disks/qcow/qcow2_image.h"

namespace bootward::vpc {
namespace {

constexpr uint32_t HeaderLength = 48;
constexpr uint32_t MinClusterBits = 9;  // 512 bytes to 64 KiB, as QEMU opens them
constexpr uint32_t MaxClusterBits = 16;
constexpr uint32_t MinL2Bits = 6;  // L2 tables of 512 bytes to 64 KiB
constexpr uint32_t MaxL2Bits = 13;
constexpr uint32_t MaxBackingNameLength = 1023;
constexpr uint64_t MaxL1Bytes = uint64_t{32} << 20;
constexpr uint32_t EncryptionNone = 0;
constexpr uint32_t EncryptionAes = 1;
constexpr uint64_t Compressed = uint64_t{1} << 63;

std::string Number(uint64_t value) { return std::to_string(value); }

struct Layout {
    uint64_t size = 0;
    uint32_t clusterBits = 0;
    uint32_t l2Bits = 0;
    uint64_t l1Offset = 0;
    uint64_t l1Entries = 0;
};

class Qcow1Image final : public DiskImage {
public:
    Qcow1Image(std::unique_ptr<DiskFile> file, const Layout& layout)
        : file_(std::move(file)), layout_(layout), clusterSize_(uint64_t{1} << layout.clusterBits) {
        format_ = ImageFormat::Qcow;
        size_ = layout.size;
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
        uint8_t bytes[8];
        const TransferResult result = file_->ReadAt(at, bytes, sizeof bytes);
        entry = BigEndian64(bytes);
        if (result == TransferResult::Unreadable)
            return Damaged(*file_, std::string("its ") + table + " entry at byte " + Number(at) + " lies " +
                                       PastTheEnd());
        return result;
    }

    // `length` bytes at guest `offset`, all inside one cluster.
    TransferResult ReadInCluster(uint64_t offset, uint8_t* data, uint32_t length) {
        const uint64_t cluster = offset >> layout_.clusterBits;
        const uint64_t l1Index = cluster >> layout_.l2Bits;
        if (l1Index >= layout_.l1Entries) return ReadBeneath(offset, data, length);
        uint64_t l2Offset = 0;
        if (const TransferResult result = Entry("L1 table", layout_.l1Offset + 8 * l1Index, l2Offset);
            result != TransferResult::Done)
            return result;
        if (l2Offset == 0) return ReadBeneath(offset, data, length);
        const std::string l1At = "its L1 table entry " + Number(l1Index);
        const uint64_t l2Bytes = uint64_t{8} << layout_.l2Bits;
        if ((l2Offset & (clusterSize_ - 1)) != 0)
            return Damaged(
                *file_, l1At + " names an L2 table at byte " + Number(l2Offset) + ", off a cluster boundary");
        if (l2Offset > file_->Size() || l2Bytes > file_->Size() - l2Offset)
            return Damaged(*file_, l1At + " names an L2 table at byte " + Number(l2Offset) + " that runs " +
                                       PastTheEnd());

        const uint64_t l2At = l2Offset + 8 * (cluster & ((uint64_t{1} << layout_.l2Bits) - 1));
        uint64_t l2Entry = 0;
        if (const TransferResult result = Entry("L2 table", l2At, l2Entry); result != TransferResult::Done)
            return result;
        if (l2Entry == 0) return ReadBeneath(offset, data, length);
        const uint64_t within = offset & (clusterSize_ - 1);
        const std::string entryAt = "its L2 table entry at byte " + Number(l2At);
        if ((l2Entry & Compressed) != 0) return FromCompressed(l2Entry, entryAt, within, data, length);
        if ((l2Entry & (clusterSize_ - 1)) != 0)
            return Damaged(*file_,
                           entryAt + " names data at byte " + Number(l2Entry) + ", off a cluster boundary");
        const uint64_t at = l2Entry + within;
        const TransferResult result = file_->ReadAt(at, data, length);
        if (result == TransferResult::Unreadable)
            return Damaged(*file_, "the data at byte " + Number(at) + " (" + Number(length) +
                                       " bytes) lies " + PastTheEnd());
        return result;
    }

    // A compressed cluster: its entry gives the stream's place (the low
    // 63 - cluster bits) and its length in bytes (the bits above, up to the
    // flag); the stream is expanded whole, must end within that length and
    // must come out as exactly one cluster.
    TransferResult FromCompressed(uint64_t entry, const std::string& entryAt, uint64_t within, uint8_t* data,
                                  uint32_t length) {
        const uint32_t offsetBits = 63 - layout_.clusterBits;
        const uint64_t host = entry & ((uint64_t{1} << offsetBits) - 1);
        const uint64_t stored = (entry >> offsetBits) & (clusterSize_ - 1);
        if (stored == 0) return Damaged(*file_, entryAt + " names a compressed cluster of no bytes");
        if (host > file_->Size() || stored > file_->Size() - host)
            return Damaged(*file_, entryAt + " names compressed data at byte " + Number(host) + " (" +
                                       Number(stored) + " bytes) that runs " + PastTheEnd());
        const CompressedStream stream{Compression::Deflate, host, stored, clusterSize_, true};
        std::string why;
        const TransferResult result = ExpandStream(*file_, stream, within, data, length, why);
        if (result == TransferResult::Unreadable)
            return Damaged(*file_,
                           entryAt + " names compressed data at byte " + Number(host) + " that " + why);
        return result;
    }

    std::unique_ptr<DiskFile> file_;
    Layout layout_;
    uint64_t clusterSize_;
};

std::string CannotBeRead(const std::string& why) {
    return "is a qcow image that cannot be read (" + why + ")";
}

}  // namespace

OpenedImage OpenQcow1Image(std::unique_ptr<DiskFile> file, const ImageChain& chain) {
    std::array<uint8_t, HeaderLength> header{};
    const uint64_t fileSize = file->Size();
    if (file->ReadAt(0, header.data(), header.size()) != TransferResult::Done)
        return Refusal(CannotBeRead("its header is cut short"));
    const uint64_t backingOffset = BigEndian64(&header[8]);
    const uint32_t backingLength = BigEndian32(&header[16]);
    Layout layout;
    layout.size = BigEndian64(&header[24]);
    layout.clusterBits = header[32];
    layout.l2Bits = header[33];
    const uint32_t encryption = BigEndian32(&header[36]);
    layout.l1Offset = BigEndian64(&header[40]);

    if (layout.clusterBits < MinClusterBits || layout.clusterBits > MaxClusterBits)
        return Refusal(CannotBeRead("its clusters of 2^" + Number(layout.clusterBits) +
                                    " bytes are not of 512 bytes to 64 KiB"));
    if (layout.l2Bits < MinL2Bits || layout.l2Bits > MaxL2Bits)
        return Refusal(CannotBeRead("its L2 tables of 2^" + Number(layout.l2Bits) +
                                    " entries are not of 512 bytes to 64 KiB"));
    if (encryption == EncryptionAes) return Refusal(std::string(QcowEncrypted));
    if (encryption != EncryptionNone)
        return Refusal(CannotBeRead("its encryption method " + Number(encryption) + " is unknown"));

    // The virtual size, and an L1 table that covers it and that the file holds.
    if (layout.size > (uint64_t{1} << 62)) return Refusal(CannotBeRead("its virtual size is out of bounds"));
    const uint32_t shift = layout.clusterBits + layout.l2Bits;
    layout.l1Entries = (layout.size + (uint64_t{1} << shift) - 1) >> shift;
    if (layout.l1Entries * 8 > MaxL1Bytes) return Refusal(CannotBeRead("its L1 table is too large"));
    if (layout.l1Entries > 0 &&
        (layout.l1Offset % 8 != 0 || layout.l1Offset < HeaderLength || layout.l1Offset > fileSize ||
         layout.l1Entries * 8 > fileSize - layout.l1Offset))
        return Refusal(CannotBeRead("its L1 table lies outside the file"));

    // The backing file's name; one of no bytes names none.
    std::string backingName;
    if (backingOffset != 0 && backingLength != 0) {
        if (backingLength > MaxBackingNameLength || backingOffset > fileSize ||
            backingLength > fileSize - backingOffset)
            return Refusal(CannotBeRead("its backing file's name lies outside the file"));
        backingName.resize(backingLength);
        if (file->ReadAt(backingOffset, backingName.data(), backingLength) != TransferResult::Done)
            return Refusal(CannotBeRead("its backing file's name is cut short"));
    }

    auto image = std::make_unique<Qcow1Image>(std::move(file), layout);
    if (!backingName.empty()) {
        // qcow version 1 records no format for its backing file: it is told
        // by its content, as qemu-img tells it.
        OpenedImage backing = OpenParentImage(backingName, image->File(), "", chain);
        if (backing.Refused()) return std::move(backing).Context("is a qcow image that cannot be used");
        image->SetBeneath(std::move(backing).Value());
    }
    return image;
}

}  // namespace bootward::vpc
