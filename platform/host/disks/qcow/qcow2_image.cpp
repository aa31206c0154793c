// SPDX-License-Identifier: MIT
// A qcow2 image read the way its published description lays it out: a
// header in the first cluster, then a two-level map from guest clusters to
// host clusters (an L1 table naming L2 tables, one cluster each, whose
// entries name the data), with clusters that are unallocated (read from the
// backing file, else zeros), that read as zeros, or that are compressed
// (with zlib's deflate or with zstd). Extended L2 entries divide a cluster
// into 32 subclusters, each allocated, reading as zeros or unallocated on
// its own; an image with an external data file keeps its clusters there,
// each at its guest offset.
//
// Nothing in the file is trusted: the header's fields are checked against
// the format's bounds and the file's size when it is opened, and each read
// checks the two table entries it reads and the data they point at. A read
// takes only those two entries and the data, with positioned reads; no table
// is read whole and nothing grows with the disk's size. A sector the file
// does not hold fails as unreadable, never as zeros.
#include "platform/host/disks/qcow/qcow2_image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "platform/host/base/byte_order.h"
#include "platform/host/disks/compressed_stream.h"

namespace bootward::vpc {
namespace {

constexpr uint32_t Magic = 0x514649FB;  // "QFI" FBh
constexpr uint32_t MinClusterBits = 9;
constexpr uint32_t MaxClusterBits = 21;  // 2 MiB, the largest QEMU makes or opens
constexpr uint32_t Version2HeaderLength = 72;
constexpr uint32_t Version3HeaderLength = 104;

// The header's fields, by their byte offsets (all big-endian).
constexpr size_t VersionAt = 4;
constexpr size_t BackingOffsetAt = 8;
constexpr size_t BackingLengthAt = 16;
constexpr size_t ClusterBitsAt = 20;
constexpr size_t SizeAt = 24;
constexpr size_t EncryptionAt = 32;
constexpr size_t L1EntriesAt = 36;
constexpr size_t L1OffsetAt = 40;
constexpr size_t RefcountOffsetAt = 48;
constexpr size_t RefcountClustersAt = 56;
constexpr size_t SnapshotsAt = 60;
constexpr size_t SnapshotsOffsetAt = 64;
constexpr size_t IncompatibleFeaturesAt = 72;               // version 3 on
constexpr size_t RefcountOrderAt = 96;                      // version 3 on
constexpr size_t HeaderLengthAt = 100;                      // version 3 on
constexpr size_t CompressionTypeAt = Version3HeaderLength;  // when the header is longer
constexpr uint32_t MaxBackingNameLength = 1023;
constexpr uint32_t MaxBackingFormatLength = 15;
constexpr uint64_t MaxL1Bytes = uint64_t{32} << 20;            // QEMU's own limit on the L1 table
constexpr uint64_t MaxRefcountTableBytes = uint64_t{8} << 20;  // and on the refcount table
constexpr uint32_t MaxRefcountOrder = 6;                       // 64-bit refcounts
constexpr uint32_t MaxSnapshots = 65536;
constexpr uint64_t SnapshotHeaderBytes = 40;  // a snapshot table entry's fixed part
constexpr uint64_t LargestOffset = uint64_t{1} << 63;

// Header extensions.
constexpr uint32_t ExtensionEnd = 0;
constexpr uint32_t ExtensionBackingFormat = 0xE2792ACA;
constexpr uint32_t ExtensionDataFile = 0x44415441;  // "DATA"
constexpr uint32_t MaxDataFileNameLength = 1023;

// Compression types.
constexpr uint8_t CompressionZlib = 0;
constexpr uint8_t CompressionZstd = 1;

// Extended L2 entries: 32 subclusters of at least 512 bytes each.
constexpr uint32_t Subclusters = 32;
constexpr uint32_t MinExtendedClusterBits = 14;

// Incompatible feature bits.
constexpr uint64_t FeatureDirty = 1u << 0;  // refcounts may be stale: reading is unaffected
constexpr uint64_t FeatureCorrupt = 1u << 1;
constexpr uint64_t FeatureExternalData = 1u << 2;
constexpr uint64_t FeatureCompressionType = 1u << 3;
constexpr uint64_t FeatureExtendedL2 = 1u << 4;
constexpr uint64_t KnownFeatures =
    FeatureDirty | FeatureCorrupt | FeatureExternalData | FeatureCompressionType | FeatureExtendedL2;

// Table entries.
constexpr uint64_t OffsetMask = 0x00FFFFFFFFFFFE00;  // bits 9-55
constexpr uint64_t L1Reserved = 0x7F000000000001FF;  // bits 0-8 and 56-62
constexpr uint64_t Copied = uint64_t{1} << 63;       // refcount exactly one
constexpr uint64_t Compressed = uint64_t{1} << 62;
constexpr uint64_t ReadsAsZeros = 1;                       // bit 0 of a standard entry
constexpr uint64_t StandardReserved = 0x3F000000000001FE;  // bits 1-8 and 56-61

// What the header says of the image's layout.
struct Geometry {
    uint32_t version = 3;
    uint32_t clusterBits = 16;
    uint64_t size = 0;
    uint64_t l1Offset = 0;
    uint64_t l1Entries = 0;
    bool extendedL2 = false;
    Compression compression = Compression::Deflate;
};

class Qcow2Image final : public DiskImage {
public:
    Qcow2Image(std::unique_ptr<DiskFile> file, const Geometry& geometry)
        : file_(std::move(file)),
          geometry_(geometry),
          clusterBits_(geometry.clusterBits),
          clusterSize_(uint64_t{1} << geometry.clusterBits),
          entryBytes_(geometry.extendedL2 ? 16 : 8),
          l2Bits_(geometry.clusterBits - (geometry.extendedL2 ? 4 : 3)),
          unit_(geometry.extendedL2 ? clusterSize_ / Subclusters : clusterSize_) {
        format_ = ImageFormat::Qcow2;
        size_ = geometry.size;
        files_.push_back(file_->Identity());
    }

    const DiskFile& File() const { return *file_; }

    // The external data file, which holds every allocated cluster.
    void SetDataFile(std::unique_ptr<DiskFile> data) {
        files_.push_back(data->Identity());
        data_ = std::move(data);
    }

    TransferResult Read(uint64_t offset, uint8_t* data, uint32_t length) override {
        return ReadInPieces(offset, data, length, {unit_}, [this](uint64_t at, uint8_t* into, uint32_t n) {
            return ReadInUnit(at, into, n);
        });
    }

    TransferResult Write(uint64_t, const uint8_t*, uint32_t) override { return TransferResult::Refused; }

private:
    TransferResult Entry(const char* table, uint64_t at, uint64_t& entry) {
        uint8_t bytes[8];
        const TransferResult result = file_->ReadAt(at, bytes, sizeof bytes);
        entry = BigEndian64(bytes);
        if (result == TransferResult::Unreadable)
            return Damaged(*file_, std::string("its ") + table + " entry at byte " + std::to_string(at) +
                                       " lies past the file's end of " + std::to_string(file_->Size()) +
                                       " bytes");
        return result;
    }

    TransferResult Data(uint64_t at, uint8_t* data, uint32_t length) {
        const DiskFile& file = data_ ? *data_ : *file_;
        const TransferResult result = file.ReadAt(at, data, length);
        if (result == TransferResult::Unreadable)
            return Damaged(file, "the data at byte " + std::to_string(at) + " (" + std::to_string(length) +
                                     " bytes) lies past the file's end of " + std::to_string(file.Size()) +
                                     " bytes");
        return result;
    }

    // `length` bytes at guest `offset`, all inside one cluster (one
    // subcluster with extended L2 entries).
    TransferResult ReadInUnit(uint64_t offset, uint8_t* data, uint32_t length) {
        const uint64_t cluster = offset >> clusterBits_;
        const uint64_t l1Index = cluster >> l2Bits_;
        if (l1Index >= geometry_.l1Entries) return ReadBeneath(offset, data, length);
        uint64_t l1Entry = 0;
        if (const TransferResult result = Entry("L1 table", geometry_.l1Offset + 8 * l1Index, l1Entry);
            result != TransferResult::Done)
            return result;
        if ((l1Entry & L1Reserved) != 0)
            return Damaged(*file_,
                           "its L1 table entry " + std::to_string(l1Index) + " has reserved bits set");
        const uint64_t l2Offset = l1Entry & OffsetMask;
        if (l2Offset == 0) return ReadBeneath(offset, data, length);
        if ((l2Offset & (clusterSize_ - 1)) != 0)
            return Damaged(*file_, "its L1 table entry " + std::to_string(l1Index) +
                                       " names an L2 table off a cluster boundary");

        const uint64_t l2Index = cluster & ((uint64_t{1} << l2Bits_) - 1);
        uint64_t l2Entry = 0;
        const uint64_t l2At = l2Offset + entryBytes_ * l2Index;
        if (const TransferResult result = Entry("L2 table", l2At, l2Entry); result != TransferResult::Done)
            return result;
        uint64_t bitmap = 0;
        if (geometry_.extendedL2)
            if (const TransferResult result = Entry("L2 table", l2At + 8, bitmap);
                result != TransferResult::Done)
                return result;
        const uint64_t within = offset & (clusterSize_ - 1);
        const std::string entryAt = "its L2 table entry at byte " + std::to_string(l2At);
        if ((l2Entry & Compressed) != 0) {
            if (data_)
                return Damaged(
                    *file_, entryAt + " names a compressed cluster, which an external data file cannot hold");
            return FromCompressed(l2Entry, entryAt, within, data, length);
        }

        if ((l2Entry & StandardReserved) != 0) return Damaged(*file_, entryAt + " has reserved bits set");
        if ((l2Entry & ReadsAsZeros) != 0) {
            if (geometry_.version < 3)
                return Damaged(*file_, entryAt + " reads as zeros, which version 2 has no flag for");
            if (geometry_.extendedL2)
                return Damaged(
                    *file_, entryAt + " sets the zero flag, which extended L2 entries leave to their bitmap");
            std::memset(data, 0, length);
            return TransferResult::Done;
        }
        const uint64_t host = l2Entry & OffsetMask;
        // Offset 0 is data only in an external data file, and only when marked as in use.
        const bool allocated = host != 0 || (data_ && (l2Entry & Copied) != 0);
        if (host == 0 && !data_ && (l2Entry & Copied) != 0)
            return Damaged(*file_, entryAt + " names byte 0 as its data");
        if (geometry_.extendedL2) {
            const uint32_t inUse = static_cast<uint32_t>(bitmap);
            const uint32_t zeros = static_cast<uint32_t>(bitmap >> 32);
            const uint32_t subcluster = static_cast<uint32_t>(within / unit_);
            if (!allocated && inUse != 0)
                return Damaged(*file_,
                               entryAt + " marks subclusters as allocated in a cluster it gives no place");
            if ((inUse & zeros) != 0)
                return Damaged(*file_,
                               entryAt + " marks a subcluster both as allocated and as reading as zeros");
            if ((zeros >> subcluster & 1) != 0) {
                std::memset(data, 0, length);
                return TransferResult::Done;
            }
            if ((inUse >> subcluster & 1) == 0) return ReadBeneath(offset, data, length);
        } else if (!allocated) {
            return ReadBeneath(offset, data, length);
        }
        if ((host & (clusterSize_ - 1)) != 0)
            return Damaged(*file_, entryAt + " names data off a cluster boundary");
        if (data_ && host != cluster << clusterBits_)
            return Damaged(*file_, entryAt + " names byte " + std::to_string(host) +
                                       " of its external data file for guest byte " +
                                       std::to_string(cluster << clusterBits_));
        return Data(host + within, data, length);
    }

    // A compressed cluster is expanded whole, its stream to its end, and
    // the part asked for is kept. A stream that does not end within the
    // sectors its entry gives, that does not come out as exactly one
    // cluster, or that the file does not hold, is damaged.
    TransferResult FromCompressed(uint64_t entry, const std::string& entryAt, uint64_t within, uint8_t* data,
                                  uint32_t length) {
        const uint32_t offsetBits = 62 - (clusterBits_ - 8);
        const uint64_t host = entry & ((uint64_t{1} << offsetBits) - 1);
        const uint64_t sectors = (entry & ~(Copied | Compressed)) >> offsetBits;
        if ((entry & Copied) != 0 || (host >> 56) != 0)
            return Damaged(*file_, entryAt + " has reserved bits set");
        // The stream lies in the sector holding its start and `sectors` more;
        // its last sector may end with the file.
        const uint64_t span = (sectors + 1) * 512 - (host & 511);
        if (host >= file_->Size())
            return Damaged(*file_, entryAt + " names compressed data past the file's end of " +
                                       std::to_string(file_->Size()) + " bytes");
        const CompressedStream stream{geometry_.compression, host, std::min(span, file_->Size() - host),
                                      clusterSize_, true};
        std::string why;
        const TransferResult result = ExpandStream(*file_, stream, within, data, length, why);
        if (result == TransferResult::Unreadable)
            return Damaged(
                *file_, entryAt + " names compressed data at byte " + std::to_string(host) + " that " + why);
        return result;
    }

    std::unique_ptr<DiskFile> file_;
    std::unique_ptr<DiskFile> data_;
    Geometry geometry_;
    uint32_t clusterBits_;
    uint64_t clusterSize_;
    uint64_t entryBytes_;
    uint32_t l2Bits_;
    uint64_t unit_;  // what one table entry's status covers: a cluster, or a subcluster
};

std::string CannotBeRead(const std::string& why) {
    return "is a qcow image that cannot be read (" + why + ")";
}

std::string NotReadHere(const std::string& what) {
    return "is a qcow image that " + what + ", which cannot be read here";
}

// The feature bits an image needs and this reader does not read, in words;
// empty when there is none.
std::string UnreadFeatures(uint64_t incompatible, uint8_t compressionType) {
    if ((incompatible & FeatureCompressionType) != 0) {
        if (compressionType == CompressionZlib)
            return CannotBeRead("its header names a compression type and gives none");
        if (compressionType != CompressionZstd)
            return NotReadHere("is compressed by method " + std::to_string(compressionType));
    } else if (compressionType != CompressionZlib) {
        return CannotBeRead("its header gives a compression type it does not announce");
    }
    if ((incompatible & ~KnownFeatures) != 0) {
        uint32_t bit = 0;
        while (((incompatible & ~KnownFeatures) >> bit & 1) == 0) ++bit;
        return NotReadHere("needs incompatible feature " + std::to_string(bit));
    }
    if ((incompatible & FeatureCorrupt) != 0) return "is a qcow image that is marked as corrupt";
    return {};
}

}  // namespace

OpenedImage OpenQcow2Image(std::unique_ptr<DiskFile> file, const ImageChain& chain) {
    std::array<uint8_t, Version3HeaderLength + 8> header{};
    const uint64_t fileSize = file->Size();
    if (file->ReadAt(0, header.data(), Version2HeaderLength) != TransferResult::Done)
        return Refusal(CannotBeRead("its header is cut short"));
    const uint32_t version = BigEndian32(&header[VersionAt]);
    if (version != 2 && version != 3) return Refusal(NotReadHere("is of version " + std::to_string(version)));
    const uint64_t backingOffset = BigEndian64(&header[BackingOffsetAt]);
    const uint32_t backingLength = BigEndian32(&header[BackingLengthAt]);
    const uint32_t clusterBits = BigEndian32(&header[ClusterBitsAt]);
    const uint64_t size = BigEndian64(&header[SizeAt]);
    const uint32_t encryption = BigEndian32(&header[EncryptionAt]);
    const uint32_t l1Entries = BigEndian32(&header[L1EntriesAt]);
    const uint64_t l1Offset = BigEndian64(&header[L1OffsetAt]);

    if (clusterBits < MinClusterBits || clusterBits > MaxClusterBits)
        return Refusal(NotReadHere("has clusters of 2^" + std::to_string(clusterBits) + " bytes"));
    const uint64_t clusterSize = uint64_t{1} << clusterBits;
    if (encryption != 0) return Refusal(std::string(QcowEncrypted));

    uint32_t headerLength = Version2HeaderLength;
    uint64_t incompatible = 0;
    uint8_t compressionType = 0;
    if (version == 3) {
        if (file->ReadAt(Version2HeaderLength, &header[Version2HeaderLength],
                         Version3HeaderLength - Version2HeaderLength) != TransferResult::Done)
            return Refusal(CannotBeRead("its header is cut short"));
        incompatible = BigEndian64(&header[IncompatibleFeaturesAt]);
        headerLength = BigEndian32(&header[HeaderLengthAt]);
        if (headerLength < Version3HeaderLength || headerLength % 8 != 0 || headerLength > clusterSize ||
            headerLength > fileSize)
            return Refusal(
                CannotBeRead("its header length " + std::to_string(headerLength) + " is out of bounds"));
        if (headerLength > Version3HeaderLength &&
            file->ReadAt(Version3HeaderLength, &header[Version3HeaderLength], 1) != TransferResult::Done)
            return Refusal(CannotBeRead("its header is cut short"));
        compressionType = headerLength > CompressionTypeAt ? header[CompressionTypeAt] : 0;
    }
    if (const std::string unread = UnreadFeatures(incompatible, compressionType); !unread.empty())
        return Refusal(unread);
    const bool extendedL2 = (incompatible & FeatureExtendedL2) != 0;
    if (extendedL2 && clusterBits < MinExtendedClusterBits)
        return Refusal(CannotBeRead("its extended L2 entries divide clusters of fewer than 16 KiB"));

    // The virtual size, and an L1 table that covers it and that the file holds.
    if (size > (uint64_t{1} << 62)) return Refusal(CannotBeRead("its virtual size is out of bounds"));
    // Guest bytes one L2 table maps.
    const uint64_t l2Span = clusterSize / (extendedL2 ? 16 : 8) * clusterSize;
    const uint64_t l1Needed = (size + l2Span - 1) / l2Span;
    if (l1Entries < l1Needed) return Refusal(CannotBeRead("its L1 table is too small for its size"));
    if (uint64_t{l1Entries} * 8 > MaxL1Bytes) return Refusal(CannotBeRead("its L1 table is too large"));
    if (l1Entries > 0 && ((l1Offset & (clusterSize - 1)) != 0 || l1Offset == 0 || l1Offset > fileSize ||
                          uint64_t{l1Entries} * 8 > fileSize - l1Offset))
        return Refusal(CannotBeRead("its L1 table lies outside the file"));

    // The refcount table and the snapshot table, which a read never uses,
    // bounded as QEMU bounds them before it reads the image: a header that
    // breaks these is damaged, whatever its other tables say.
    const uint64_t refcountOffset = BigEndian64(&header[RefcountOffsetAt]);
    const uint32_t refcountClusters = BigEndian32(&header[RefcountClustersAt]);
    const uint32_t snapshots = BigEndian32(&header[SnapshotsAt]);
    const uint64_t snapshotsOffset = BigEndian64(&header[SnapshotsOffsetAt]);
    const uint32_t refcountOrder = version == 3 ? BigEndian32(&header[RefcountOrderAt]) : 4;
    if (refcountOrder > MaxRefcountOrder)
        return Refusal(
            CannotBeRead("its refcounts of 2^" + std::to_string(refcountOrder) + " bits are out of bounds"));
    const uint64_t refcountBytes = uint64_t{refcountClusters} * clusterSize;
    if (refcountClusters == 0 || refcountBytes > MaxRefcountTableBytes ||
        (refcountOffset & (clusterSize - 1)) != 0 || refcountOffset >= LargestOffset - refcountBytes)
        return Refusal(CannotBeRead("its refcount table is out of bounds"));
    if (snapshots > MaxSnapshots || (snapshotsOffset & (clusterSize - 1)) != 0 ||
        snapshotsOffset >= LargestOffset - snapshots * SnapshotHeaderBytes)
        return Refusal(CannotBeRead("its snapshot table is out of bounds"));

    // The header extensions, up to the backing file's name or the end of the first cluster.
    const uint64_t extensionsEnd =
        std::min({backingOffset != 0 ? backingOffset : clusterSize, clusterSize, fileSize});
    std::string backingFormat;
    std::string dataFileName;
    for (uint64_t at = headerLength; at + 8 <= extensionsEnd;) {
        uint8_t extension[8];
        if (file->ReadAt(at, extension, sizeof extension) != TransferResult::Done)
            return Refusal(CannotBeRead("its header extensions are cut short"));
        const uint32_t type = BigEndian32(extension);
        const uint32_t length = BigEndian32(extension + 4);
        if (type == ExtensionEnd) break;
        if (length > extensionsEnd - at - 8)
            return Refusal(CannotBeRead("a header extension runs past its area"));
        if (type == ExtensionBackingFormat) {
            if (length == 0 || length > MaxBackingFormatLength)
                return Refusal(CannotBeRead("its backing format's name is out of bounds"));
            backingFormat.resize(length);
            if (file->ReadAt(at + 8, backingFormat.data(), length) != TransferResult::Done)
                return Refusal(CannotBeRead("its header extensions are cut short"));
        }
        if (type == ExtensionDataFile) {
            if (length == 0 || length > MaxDataFileNameLength)
                return Refusal(CannotBeRead("its external data file's name is out of bounds"));
            dataFileName.resize(length);
            if (file->ReadAt(at + 8, dataFileName.data(), length) != TransferResult::Done)
                return Refusal(CannotBeRead("its header extensions are cut short"));
        }
        at += 8 + (uint64_t{length} + 7) / 8 * 8;
    }

    std::string backingName;
    if (backingOffset != 0) {
        if (backingLength == 0 || backingLength > MaxBackingNameLength || backingOffset > clusterSize ||
            backingLength > clusterSize - backingOffset || backingOffset > fileSize ||
            backingLength > fileSize - backingOffset)
            return Refusal(CannotBeRead("its backing file's name lies outside its first cluster"));
        backingName.resize(backingLength);
        if (file->ReadAt(backingOffset, backingName.data(), backingLength) != TransferResult::Done)
            return Refusal(CannotBeRead("its backing file's name is cut short"));
    }

    const bool external = (incompatible & FeatureExternalData) != 0;
    if (external && dataFileName.empty())
        return Refusal(CannotBeRead("it keeps its data in an external data file and does not name it"));

    Geometry geometry;
    geometry.version = version;
    geometry.clusterBits = clusterBits;
    geometry.size = size;
    geometry.l1Offset = l1Offset;
    geometry.l1Entries = l1Entries;
    geometry.extendedL2 = extendedL2;
    geometry.compression = compressionType == CompressionZstd ? Compression::Zstd : Compression::Deflate;
    auto image = std::make_unique<Qcow2Image>(std::move(file), geometry);
    if (external) {
        // Named by this file, as a backing file is, and held as a file of the disk.
        OpenedFile data = OpenDiskFile(dataFileName, &image->File());
        if (data.Refused())
            return std::move(data)
                .Context("its external data file cannot be used")
                .Context("is a qcow image that cannot be used");
        image->SetDataFile(std::move(data).Value());
    }
    if (!backingName.empty()) {
        // The backing file is named by this file, whose DiskFile the image now holds.
        OpenedImage backing = OpenParentImage(backingName, image->File(), backingFormat, chain);
        if (backing.Refused()) return std::move(backing).Context("is a qcow image that cannot be used");
        image->SetBeneath(std::move(backing).Value());
    }
    return image;
}

}  // namespace bootward::vpc
