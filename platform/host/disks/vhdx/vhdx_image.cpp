// SPDX-License-Identifier: MIT
// A VHDX disk read the way its published description lays it out: in the
// first megabyte a file identifier, two headers and two region tables; the
// regions name the metadata (the block size, the disk's size, its sector
// size, its parent) and the block allocation table (BAT), whose entries
// give each payload block's state and place, and, in a differencing disk,
// each chunk's sector bitmap, which says which sectors the file holds and
// which are its parent's.
//
// Nothing in the file is trusted. The headers and the region tables carry
// CRC-32C checksums, checked at open; the current header is the valid one
// with the larger sequence number. The metadata and the BAT carry none:
// every field is checked against the format's bounds and the file's size,
// and a read checks the one BAT entry it reads (and the bitmap entry of a
// partly present block). A read takes only those entries, the bitmap bytes
// and the data it needs, with positioned reads; no table is read whole.
// A sector the file does not hold fails as unreadable, never as zeros.
#include "platform/host/disks/vhdx/vhdx_image.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/base/byte_order.h"

namespace bootward::vpc {
namespace {

constexpr uint64_t KiB = 1024;
// The format places its structures at megabyte steps, so this is also the unit of the alignment
// checks and of a BAT entry's offset.
constexpr uint64_t MiB = 1024 * KiB;
constexpr uint64_t HeaderBytes = 4 * KiB;
constexpr uint64_t HeaderAt[] = {64 * KiB, 128 * KiB};
constexpr uint64_t RegionTableBytes = 64 * KiB;
constexpr uint64_t RegionTableAt[] = {192 * KiB, 256 * KiB};
// With this bound, 2047 entries of 32 bytes fit a 64 KiB table of either kind: 16 + 2047 * 32 =
// 65520 in a region table, and 32 + 2047 * 32 = 65536 in the metadata table. Raising it would let
// the region loop index past its buffer.
constexpr uint32_t MaxTableEntries = 2047;
constexpr uint64_t MetadataTableBytes = 64 * KiB;
// This bounds the buffer that ReadParentLocator allocates from a length the file itself states.
constexpr uint64_t MaxMetadataItem = MiB;
constexpr uint64_t MaxDiskSize = uint64_t{64} << 40;  // 64 TiB
// A sector bitmap block is 1 MiB with one bit for each sector: 2^20 * 8 = 2^23 sectors. With
// 512-byte sectors that makes a chunk 4 GiB of disk.
constexpr uint64_t SectorsPerBitmapBlock = uint64_t{1} << 23;
constexpr uint64_t LogEntryAlignment = 4 * KiB;

// Payload block states.
constexpr uint64_t NotPresent = 0;
constexpr uint64_t Undefined = 1;
constexpr uint64_t Zero = 2;
constexpr uint64_t Unmapped = 3;
constexpr uint64_t FullyPresent = 6;
constexpr uint64_t PartiallyPresent = 7;
constexpr uint64_t BitmapPresent = 6;
// A BAT entry keeps its state in bits 0-2 and its place, counted in megabytes, from bit 20 up.
// Entry 0x300006 is state 6 at 3 MiB.
constexpr uint64_t EntryReserved = 0xFFFF8;  // bits 3-19

using Guid = std::array<uint8_t, 16>;

// The digits sort before the letters in ASCII, and setting bit 0x20 folds capitals to small
// letters, so 'D' becomes 'd' and then 13. Other characters are not caught; the input must be
// hexadecimal.
constexpr uint8_t HexDigit(char digit) {
    return uint8_t(digit <= '9' ? digit - '0' : (digit | 0x20) - 'a' + 10);
}

// A GUID as the files store it (its first three fields little-endian), from
// its usual text "2DC27766-F623-4200-9D64-115E9BFD4A08".
constexpr Guid GuidOf(std::string_view text) {
    Guid guid{};
    // Order gives, for each pair of digits in the text, the byte it is stored in. The first pair
    // of "2DC27766" goes to byte 3, so the stored bytes run 66 77 C2 2D. TextOf uses the same
    // table the other way.
    constexpr size_t Order[] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    size_t digit = 0;
    for (size_t index = 0; index < 16; ++index) {
        while (text[digit] == '-') ++digit;
        guid[Order[index]] = uint8_t(HexDigit(text[digit]) << 4 | HexDigit(text[digit + 1]));
        digit += 2;
    }
    return guid;
}

constexpr Guid BatRegion = GuidOf("2DC27766-F623-4200-9D64-115E9BFD4A08");
constexpr Guid MetadataRegion = GuidOf("8B7CA206-4790-4B9A-B8FE-575F050F886E");
constexpr Guid FileParameters = GuidOf("CAA16737-FA36-4D43-B3B6-33F0AA44E76B");
constexpr Guid VirtualDiskSize = GuidOf("2FA54224-CD1B-4876-B211-5DBED83BF4B8");
constexpr Guid VirtualDiskId = GuidOf("BECA12AB-B2E6-4523-93EF-C309E000C746");
constexpr Guid LogicalSectorSize = GuidOf("8141BF1D-A96F-4709-BA47-F233A8FAAB5F");
constexpr Guid PhysicalSectorSize = GuidOf("CDA348C7-445D-4471-9CC9-E9885251C556");
constexpr Guid ParentLocator = GuidOf("A8D35F2D-B30B-454D-ABF7-D3D84834AB0C");
constexpr Guid VhdxParentLocatorType = GuidOf("B04AEFB7-D19E-4A81-B789-25B8E9445913");

// The caller must have made sure that 16 bytes can be read here.
Guid GuidAt(const uint8_t* bytes) {
    Guid guid;
    std::copy_n(bytes, guid.size(), guid.begin());
    return guid;
}

// The usual text of a GUID, in capitals, without braces.
std::string TextOf(const Guid& guid) {
    constexpr size_t Order[] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t index = 0; index < 16; ++index) {
        // The dashes fall after 4, 6, 8 and 10 bytes, which gives groups of 8-4-4-4-12 digits and
        // 36 characters in all; Names counts on that length.
        if (index == 4 || index == 6 || index == 8 || index == 10) text += '-';
        text += Digits[guid[Order[index]] >> 4];
        text += Digits[guid[Order[index]] & 15];
    }
    return text;
}

// CRC-32C (Castagnoli, reflected), with the processor's instruction where it has one.
struct Crc32cTable {
    std::array<uint32_t, 256> entries{};
    // Each entry is the remainder of one byte value after eight single-bit steps, so that
    // Crc32cPortable can take a whole byte with one lookup. It is worked out at compile time.
    constexpr Crc32cTable() {
        for (uint32_t byte = 0; byte < 256; ++byte) {
            uint32_t value = byte;
            for (int bit = 0; bit < 8; ++bit) value = value >> 1 ^ ((value & 1) != 0 ? 0x82F63B78 : 0);
            entries[byte] = value;
        }
    }
};
constexpr Crc32cTable Crc32cBytes;

// Takes and returns the raw register, without the inversions at start and end. Crc32cHardware can
// therefore hand over its running value for the last bytes, and Crc32c inverts once for both ways.
uint32_t Crc32cPortable(uint32_t crc, const uint8_t* bytes, size_t length) {
    for (size_t index = 0; index < length; ++index)
        crc = crc >> 8 ^ Crc32cBytes.entries[(crc ^ bytes[index]) & 0xFF];
    return crc;
}

#if defined(__x86_64__)
// The attribute allows SSE4.2 instructions in this function alone, so the rest of the program
// still runs on processors without them. It must be called only once HasCrc32cInstruction has said
// yes.
__attribute__((target("sse4.2"))) uint32_t Crc32cHardware(uint32_t crc, const uint8_t* bytes, size_t length) {
    uint64_t value = crc;
    size_t index = 0;
    for (; index + 8 <= length; index += 8) {
        uint64_t word;
        // Copied rather than read through a cast pointer, as the bytes need not be aligned for a
        // 64-bit word.
        std::memcpy(&word, bytes + index, sizeof word);
        value = __builtin_ia32_crc32di(value, word);
    }
    // The 0 to 7 bytes that are left go through the table. A header of 4096 bytes is 512 words and
    // leaves none.
    return Crc32cPortable(static_cast<uint32_t>(value), bytes + index, length - index);
}

// Asked of the processor at the first checksum, with one CPUID: the
// runtime's __builtin_cpu_supports asks at every program's start, also of
// every run that reads no VHDX, with ten CPUIDs that each cost a virtual
// machine a trip to its host (about 1 µs apiece).
bool HasCrc32cInstruction() {
    // A local static is set once, even if several threads make the first call together; later
    // calls only read it.
    static const bool has = [] {
        unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
        // __get_cpuid gives 0 when the processor does not offer the leaf, and the answer is then
        // no, which leaves the table version in use.
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_SSE4_2) != 0;
    }();
    return has;
}
#endif

// The register starts as all ones and is inverted at the end, as CRC-32C defines; both ways must
// give the same value for the same bytes.
uint32_t Crc32c(const uint8_t* bytes, size_t length) {
#if defined(__x86_64__)
    if (HasCrc32cInstruction()) return ~Crc32cHardware(~uint32_t{0}, bytes, length);
#endif
    return ~Crc32cPortable(~uint32_t{0}, bytes, length);
}

// Whether the structure's CRC-32C, taken with its checksum field (at
// `field`) as zero, is the one it carries.
bool ChecksumHolds(std::vector<uint8_t>& bytes, size_t field) {
    // The buffer is changed while the sum is taken and put back before returning, which is why it
    // is not const. Callers go on to parse the same bytes, so the restoring must stay on every
    // path. `field` + 4 must lie within the buffer.
    uint8_t carried[4];
    std::memcpy(carried, &bytes[field], 4);
    std::memset(&bytes[field], 0, 4);
    const bool holds = Crc32c(bytes.data(), bytes.size()) == LittleEndian32(carried);
    std::memcpy(&bytes[field], carried, 4);
    return holds;
}

// UTF-16LE text as UTF-8, for names of files; a unit past ASCII that is
// not a plain character of the BMP is kept as U+FFFD.
std::string Utf8Of(const uint8_t* bytes, size_t length) {
    std::string text;
    // `length` counts bytes, not units; an odd last byte is dropped.
    for (size_t at = 0; at + 1 < length; at += 2) {
        uint32_t code = LittleEndian16(bytes + at);
        // The two halves of a surrogate pair are each replaced, so a character beyond the BMP
        // becomes two U+FFFD. A parent whose name has one will not be found under that name.
        if (code >= 0xD800 && code < 0xE000) code = 0xFFFD;
        if (code < 0x80) {
            text += char(code);
        } else if (code < 0x800) {
            // Two bytes carry 11 bits: U+00E9 becomes C3 A9.
            text += char(0xC0 | code >> 6);
            text += char(0x80 | (code & 0x3F));
        } else {
            // Three bytes carry 16 bits: U+20AC becomes E2 82 AC.
            text += char(0xE0 | code >> 12);
            text += char(0x80 | (code >> 6 & 0x3F));
            text += char(0x80 | (code & 0x3F));
        }
    }
    return text;
}

// Like the other refusals here, the text starts with a verb, so that it can follow the name of the
// image.
std::string CannotBeRead(const std::string& why) {
    return "is a vhdx image that cannot be read (" + why + ")";
}

// Filled by OpenVhdxImage and fixed from then on. Reads divide by blockSize, chunkRatio and
// sectorSize without testing them, so an image must not be built before these are checked to be
// non-zero.
struct Geometry {
    uint64_t batOffset = 0;
    uint64_t batLength = 0;
    uint32_t blockSize = 0;
    uint32_t sectorSize = 0;  // logical
    // The number of payload blocks that one sector bitmap covers: 2^23 * sectorSize / blockSize.
    // Blocks of 32 MiB with 512-byte sectors give 128.
    uint64_t chunkRatio = 0;
    bool hasParent = false;
};

// An image open for reading only. It owns its file, and keeps no BAT entries or bitmap bytes
// between reads: each piece of a read looks them up again. In a differencing disk, what the file
// leaves to the parent is passed to the image set beneath it.
class VhdxImage final : public DiskImage {
public:
    VhdxImage(std::unique_ptr<DiskFile> file, uint64_t size, const Geometry& geometry, const Guid& dataWrite)
        : file_(std::move(file)), geometry_(geometry), dataWrite_(dataWrite) {
        format_ = ImageFormat::Vhdx;
        size_ = size;
        // Uses the member, because the parameter `file` has been moved from by now.
        files_.push_back(file_->Identity());
    }

    // These two serve OpenVhdxImage: a child's file is where the search for its parent starts, and
    // a parent's data-write GUID is what the child's linkage is compared with.
    const DiskFile& File() const { return *file_; }
    const Guid& DataWrite() const { return dataWrite_; }

    // With 512-byte sectors the second limit is 256 KiB, whose sectors take 512 bits, or 64 bytes,
    // of bitmap. ReadInBlock depends on both limits: it looks up one BAT entry for the piece and
    // holds the bitmap bytes in a fixed array. As the window divides a chunk evenly, a piece never
    // runs from one chunk into the next.
    TransferResult Read(uint64_t offset, uint8_t* data, uint32_t length) override {
        // Pieces in one block and within 512 sectors of one bitmap's 64 bytes.
        return ReadInPieces(
            offset, data, length, {geometry_.blockSize, uint64_t{512} * geometry_.sectorSize},
            [this](uint64_t at, uint8_t* into, uint32_t n) { return ReadInBlock(at, into, n); });
    }

    TransferResult Write(uint64_t, const uint8_t*, uint32_t) override { return TransferResult::Refused; }

private:
    // Reads one BAT entry. `index` counts the bitmap entries that stand among the payload ones,
    // and is not compared with the BAT's length here: the size check in OpenVhdxImage has made
    // room for each index that a block of the disk can lead to.
    TransferResult Entry(uint64_t index, uint64_t& entry) {
        uint8_t bytes[8];
        const uint64_t at = geometry_.batOffset + 8 * index;
        const TransferResult result = file_->ReadAt(at, bytes, sizeof bytes);
        entry = LittleEndian64(bytes);
        if (result == TransferResult::Unreadable)
            return Damaged(*file_,
                           "its BAT entry at byte " + std::to_string(at) + " lies past the file's end");
        // The reserved bits lie between the state and the place, so an entry that has them set is
        // taken as damaged rather than read with the bits masked off.
        if (result == TransferResult::Done && (entry & EntryReserved) != 0)
            return Damaged(*file_, "its BAT entry at byte " + std::to_string(at) + " has reserved bits set");
        return result;
    }

    TransferResult Data(uint64_t at, uint8_t* data, uint32_t length) {
        // Only a read past the file's end is reported as damage to the image; other failures go
        // back to the caller as they are.
        const TransferResult result = file_->ReadAt(at, data, length);
        if (result == TransferResult::Unreadable)
            return Damaged(*file_, "the data at byte " + std::to_string(at) + " (" + std::to_string(length) +
                                       " bytes) lies past the file's end of " +
                                       std::to_string(file_->Size()) + " bytes");
        return result;
    }

    // Where a present block's bytes start: past the file's first megabyte,
    // and inside the file (so that an offset into the block cannot wrap).
    std::optional<uint64_t> Place(uint64_t entry) const {
        // Shifting down and multiplying again clears the low 20 bits, which hold the state. A
        // place near the file's end can pass here and still have too few bytes after it; Data then
        // reports that.
        const uint64_t at = (entry >> 20) * MiB;
        if (at < MiB || at > file_->Size()) return std::nullopt;
        return at;
    }

    // `length` bytes at disk `offset`, in one block and one bitmap window.
    TransferResult ReadInBlock(uint64_t offset, uint8_t* data, uint32_t length) {
        // The BAT holds chunkRatio payload entries and then one bitmap entry, over and over, so a
        // block's index is moved up by one for each chunk before it. With 32 MiB blocks, disk
        // offset 5 GiB is block 160 in chunk 1, and its entry is number 161, since entry 128 is
        // the first chunk's bitmap.
        const uint64_t block = offset / geometry_.blockSize;
        const uint64_t within = offset % geometry_.blockSize;
        const uint64_t chunk = block / geometry_.chunkRatio;
        uint64_t entry = 0;
        if (const TransferResult result = Entry(block + chunk, entry); result != TransferResult::Done)
            return result;
        const uint64_t state = entry & 7;
        const std::string named = "its block " + std::to_string(block);
        switch (state) {
            case NotPresent:
                // A block that a differencing disk does not hold is wholly the parent's. In a disk
                // of its own there is nothing beneath, and it reads as zeros like the next case.
                if (geometry_.hasParent) return ReadBeneath(offset, data, length);
                [[fallthrough]];
            // This holds in a differencing disk too: a zero block hides what the parent has there,
            // so the parent must not be asked.
            case Zero: std::memset(data, 0, length); return TransferResult::Done;
            case Undefined:
            case Unmapped:
                // What it holds is left undefined: as zeros in a disk of its own,
                // as QEMU reads it; a differencing disk's parent no longer holds it.
                if (geometry_.hasParent)
                    return Damaged(*file_, named + " is marked as holding undefined data");
                std::memset(data, 0, length);
                return TransferResult::Done;
            case FullyPresent:
            case PartiallyPresent: break;
            default:
                // The state is three bits wide, so 4 and 5 are the values that end here.
                return Damaged(*file_,
                               named + " is in state " + std::to_string(state) + ", which no block has");
        }
        const std::optional<uint64_t> place = Place(entry);
        if (!place)
            return Damaged(*file_, named + " is placed inside the file's first megabyte or past its end");
        // The whole piece is read from this file first, even when the block is only partly
        // present. The sectors that belong to the parent are then written over below, so one read
        // serves however the present sectors are scattered.
        if (const TransferResult result = Data(*place + within, data, length); result != TransferResult::Done)
            return result;
        if (state == FullyPresent) return TransferResult::Done;
        if (!geometry_.hasParent)
            return Damaged(*file_, named + " is partly present, which only a differencing disk's is");

        // Which of the sectors the file holds, by the chunk's sector bitmap.
        uint64_t bitmapEntry = 0;
        // The chunk's bitmap entry comes after its payload entries. For chunk 1 with a ratio of
        // 128 it is 1 * 129 + 128 = 257, just past the payload entries 129 to 256.
        if (const TransferResult result =
                Entry(chunk * (geometry_.chunkRatio + 1) + geometry_.chunkRatio, bitmapEntry);
            result != TransferResult::Done)
            return result;
        const std::optional<uint64_t> bitmapPlace = Place(bitmapEntry);
        if ((bitmapEntry & 7) != BitmapPresent || !bitmapPlace)
            return Damaged(*file_, named + " is partly present, and its chunk has no sector bitmap");
        const uint64_t sectorSize = geometry_.sectorSize;
        // Sectors are numbered from the start of the chunk, as the bitmap's bits are. At disk
        // offset 5 GiB, sector 10485760 of the disk is sector 2097152 of its chunk, and its bit is
        // in byte 262144 of the bitmap.
        const uint64_t firstSector = offset / sectorSize % SectorsPerBitmapBlock;
        // Taken from the last byte of the piece, so that a piece ending on a sector boundary does
        // not draw in the sector after it.
        const uint64_t lastSector = (offset + length - 1) / sectorSize % SectorsPerBitmapBlock;
        // Enough because a piece stays within one window of 512 sectors, and windows start on a
        // whole byte of the bitmap.
        std::array<uint8_t, 64> bitmap;
        const uint64_t bitmapFrom = firstSector / 8;
        if (const TransferResult result = Data(*bitmapPlace + bitmapFrom, bitmap.data(),
                                               static_cast<uint32_t>(lastSector / 8 - bitmapFrom + 1));
            result != TransferResult::Done)
            return result;
        const auto present = [&](uint64_t sector) {
            // The lowest bit stands for the first sector: sector 10 is bit 2 of byte 1. The array
            // starts at byte bitmapFrom of the bitmap, hence the subtraction.
            return (bitmap[sector / 8 - bitmapFrom] >> sector % 8 & 1) != 0;
        };
        // The sector numbers count from the chunk's start, so this is added back to turn them into
        // disk offsets, which the parent shares with this disk.
        const uint64_t chunkStart = offset - offset % (SectorsPerBitmapBlock * sectorSize);
        for (uint64_t sector = firstSector; sector <= lastSector;) {
            if (present(sector)) {
                ++sector;
                continue;
            }
            // Neighbouring absent sectors are gathered into one run, so that the parent is read
            // once for each run and not once for each sector.
            uint64_t end = sector + 1;
            while (end <= lastSector && !present(end)) ++end;
            // The run is cut to the piece, as a read need not start or end on a sector boundary.
            // For 100 bytes at offset 700 with sector 1 absent, the run spans 512 to 1024 and is
            // cut to 700 to 800; without this, bytes outside `data` would be written.
            const uint64_t from = std::max(chunkStart + sector * sectorSize, offset);
            const uint64_t to = std::min(chunkStart + end * sectorSize, offset + length);
            // Replaces what this file gave for the run. If the parent fails, the read fails as
            // well, with the buffer partly filled.
            if (const TransferResult result =
                    ReadBeneath(from, data + (from - offset), static_cast<uint32_t>(to - from));
                result != TransferResult::Done)
                return result;
            sector = end;
        }
        return TransferResult::Done;
    }

    std::unique_ptr<DiskFile> file_;
    Geometry geometry_;
    Guid dataWrite_;
};

// The range is tested as `length <= Size - at` after `at <= Size`, so a huge offset cannot wrap
// round. The buffer is allocated before that test, so a caller must bound `length` first. When
// `ok` comes back false, the vector still has its full length but its contents mean nothing.
std::vector<uint8_t> ReadBytes(const DiskFile& file, uint64_t at, uint64_t length, bool& ok) {
    std::vector<uint8_t> bytes(length);
    ok = at <= file.Size() && length <= file.Size() - at &&
         file.ReadAt(at, bytes.data(), bytes.size()) == TransferResult::Done;
    return bytes;
}

// The fields of a header that opening needs. dataWrite identifies the disk's contents to its
// children, and log tells which log entries belong to the current log.
struct Header {
    uint64_t sequence = 0;
    Guid dataWrite{};
    Guid log{};
    uint64_t logOffset = 0;
    uint32_t logLength = 0;
    uint16_t version = 0;
    uint16_t logVersion = 0;
};

// The current header: of the two valid ones, the one with the larger
// sequence number.
Refusable<Header> CurrentHeader(const DiskFile& file) {
    // An empty slot stands for a copy that could not be read or is not whole. One such copy does
    // not keep the image from opening as long as the other is good.
    std::optional<Header> headers[2];
    for (size_t copy = 0; copy < 2; ++copy) {
        bool ok = false;
        std::vector<uint8_t> bytes = ReadBytes(file, HeaderAt[copy], HeaderBytes, ok);
        if (!ok || std::memcmp(bytes.data(), "head", 4) != 0 || !ChecksumHolds(bytes, 4)) continue;
        Header header;
        header.sequence = LittleEndian64(&bytes[8]);
        header.dataWrite = GuidAt(&bytes[32]);
        header.log = GuidAt(&bytes[48]);
        header.logVersion = LittleEndian16(&bytes[64]);
        header.version = LittleEndian16(&bytes[66]);
        header.logLength = LittleEndian32(&bytes[68]);
        header.logOffset = LittleEndian64(&bytes[72]);
        headers[copy] = header;
    }
    if (!headers[0] && !headers[1])
        return Refusal(CannotBeRead(
            "neither of its headers is whole (their signatures or CRC-32C checksums are wrong)"));
    if (headers[0] && headers[1] && headers[0]->sequence == headers[1]->sequence)
        return Refusal(
            CannotBeRead("its two headers have the same sequence number, so neither is the current one"));
    // At least one copy is there by now, and two copies differ in sequence. The first is taken if
    // it stands alone or has the larger number, and the second otherwise. Both arms are the same
    // kind of lvalue, so the reference binds to the array's element without a copy.
    const std::optional<Header>& current =
        !headers[1] || (headers[0] && headers[0]->sequence > headers[1]->sequence) ? headers[0] : headers[1];
    // Judged on the current header only; the version in the older copy has no say.
    if (current->version != 1 || current->logVersion != 0)
        return Refusal("is a vhdx image of version " + std::to_string(current->version) + " (log version " +
                       std::to_string(current->logVersion) + "), which cannot be read here");
    return *current;
}

// Whether the log holds an entry of the current log, whole by its CRC-32C:
// writes that must be replayed into the file before it is read.
Refusable<bool> LogNeedsReplay(const DiskFile& file, const Header& header) {
    // An all-zero GUID says that no log is in use, so the log's place is not even checked.
    if (header.log == Guid{}) return false;
    // The offset is compared with the file's size before it is subtracted from it, so the
    // difference cannot wrap.
    if (header.logOffset % MiB != 0 || header.logOffset < MiB || header.logLength % MiB != 0 ||
        header.logOffset > file.Size() || header.logLength > file.Size() - header.logOffset)
        return Refusal(CannotBeRead("its log lies outside the file"));
    // An entry can start at any 4 KiB step, so each step is tried rather than going from one entry
    // to the next.
    for (uint64_t at = 0; at < header.logLength; at += LogEntryAlignment) {
        uint8_t start[64];
        if (file.ReadAt(header.logOffset + at, start, sizeof start) != TransferResult::Done) continue;
        const uint32_t length = LittleEndian32(start + 8);
        // The GUID sorts out entries left over from an earlier log. The length is bounded by what
        // remains of the log before ReadBytes allocates a buffer of that size.
        if (std::memcmp(start, "loge", 4) != 0 || GuidAt(start + 32) != header.log ||
            length < LogEntryAlignment || length % LogEntryAlignment != 0 || length > header.logLength - at)
            continue;
        bool ok = false;
        std::vector<uint8_t> entry = ReadBytes(file, header.logOffset + at, length, ok);
        // One whole entry is enough to answer yes; what it would write is not looked at.
        if (ok && ChecksumHolds(entry, 4)) return true;
    }
    return false;
}

struct Region {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// The BAT and metadata regions, from the first whole region table.
Refusable<void> Regions(const DiskFile& file, Region& bat, Region& metadata) {
    // The second table is tried only if the first cannot be read or its signature or checksum
    // fails. A whole table with contents that cannot be accepted refuses the image at once.
    for (const uint64_t tableAt : RegionTableAt) {
        bool ok = false;
        std::vector<uint8_t> table = ReadBytes(file, tableAt, RegionTableBytes, ok);
        if (!ok || std::memcmp(table.data(), "regi", 4) != 0 || !ChecksumHolds(table, 4)) continue;
        const uint32_t count = LittleEndian32(&table[8]);
        if (count > MaxTableEntries)
            return Refusal(CannotBeRead("its region table has " + std::to_string(count) + " entries"));
        bool haveBat = false;
        bool haveMetadata = false;
        for (uint32_t index = 0; index < count; ++index) {
            // Entries of 32 bytes follow a 16-byte head: the GUID, the file offset at 16, the
            // length at 24 and the flags at 28, of which bit 0 marks a region that a reader must
            // understand.
            const uint8_t* entry = &table[16 + 32 * index];
            const Guid guid = GuidAt(entry);
            const Region region{LittleEndian64(entry + 16), LittleEndian32(entry + 24)};
            const bool required = (LittleEndian32(entry + 28) & 1) != 0;
            const bool isBat = guid == BatRegion;
            const bool isMetadata = guid == MetadataRegion;
            // An unknown region may be passed over only if it is not marked as required.
            if (!isBat && !isMetadata) {
                if (required)
                    return Refusal("is a vhdx image that needs region " + TextOf(guid) +
                                   ", which cannot be read here");
                continue;
            }
            // Without this, a second entry for a region would silently replace the first.
            if ((isBat && haveBat) || (isMetadata && haveMetadata))
                return Refusal(CannotBeRead("its region table names a region twice"));
            // The order matters: the offset is known to lie within the file before the last
            // comparison subtracts it.
            if (region.offset % MiB != 0 || region.offset < MiB || region.length % MiB != 0 ||
                region.length == 0 || region.offset > file.Size() ||
                region.length > file.Size() - region.offset)
                return Refusal(CannotBeRead(std::string("its ") + (isBat ? "BAT" : "metadata") +
                                            " region lies outside the file or off a megabyte boundary"));
            (isBat ? bat : metadata) = region;
            (isBat ? haveBat : haveMetadata) = true;
        }
        if (!haveBat || !haveMetadata)
            return Refusal(CannotBeRead(std::string("its region table names no ") +
                                        (haveBat ? "metadata" : "BAT") + " region"));
        return {};
    }
    return Refusal(CannotBeRead(
        "neither of its region tables is whole (their signatures or CRC-32C checksums are wrong)"));
}

// An item found in the metadata table. `present` tells one that was listed from one that was not;
// a listed item may still have a length of 0.
struct Item {
    uint64_t offset = 0;  // in the file
    uint32_t length = 0;
    bool present = false;
};

struct Metadata {
    Item fileParameters, size, id, logicalSector, physicalSector, parentLocator;
};

Refusable<Metadata> ReadMetadataTable(const DiskFile& file, const Region& region) {
    Metadata items;
    bool ok = false;
    // Only the 32-byte head is read at first, because it holds the count that says how much more
    // to read.
    std::vector<uint8_t> head = ReadBytes(file, region.offset, 32, ok);
    if (!ok || std::memcmp(head.data(), "metadata", 8) != 0)
        return Refusal(CannotBeRead("its metadata table is missing"));
    const uint16_t count = LittleEndian16(&head[10]);
    if (count > MaxTableEntries)
        return Refusal(CannotBeRead("its metadata table has " + std::to_string(count) + " entries"));
    const std::vector<uint8_t> table = ReadBytes(file, region.offset + 32, uint64_t{count} * 32, ok);
    if (!ok) return Refusal(CannotBeRead("its metadata table is cut short"));
    // Ties each known GUID to its slot in `items`, so the loop below fills them in whatever order
    // the table lists them.
    const std::pair<const Guid*, Item*> known[] = {{&FileParameters, &items.fileParameters},
                                                   {&VirtualDiskSize, &items.size},
                                                   {&VirtualDiskId, &items.id},
                                                   {&LogicalSectorSize, &items.logicalSector},
                                                   {&PhysicalSectorSize, &items.physicalSector},
                                                   {&ParentLocator, &items.parentLocator}};
    for (uint16_t index = 0; index < count; ++index) {
        const uint8_t* entry = &table[32 * size_t{index}];
        const Guid guid = GuidAt(entry);
        const uint32_t offset = LittleEndian32(entry + 16);
        const uint32_t length = LittleEndian32(entry + 20);
        const uint32_t flags = LittleEndian32(entry + 24);
        // A user item is never matched to a known slot, even if it carries the same GUID, so it
        // cannot stand in for one of the disk's own items.
        const bool user = (flags & 1) != 0;
        const bool required = (flags & 4) != 0;
        // Offsets count from the start of the region, whose first 64 KiB are the table. Offset
        // 65536 is thus the lowest an item with data can have, and an empty item must have offset
        // 0.
        if (length > MaxMetadataItem || (length == 0 && offset != 0) ||
            (length != 0 &&
             (offset < MetadataTableBytes || offset > region.length || length > region.length - offset)))
            return Refusal(CannotBeRead("its metadata item " + TextOf(guid) +
                                        " lies inside its metadata table or outside its region"));
        Item* item = nullptr;
        if (!user)
            for (const auto& [id, slot] : known)
                if (*id == guid) item = slot;
        // Reached by unknown items and by all user items; those marked as required refuse the
        // image, and the others are ignored.
        if (item == nullptr) {
            if (required)
                return Refusal("is a vhdx image that needs metadata item " + TextOf(guid) +
                               ", which cannot be read here");
            continue;
        }
        if (item->present)
            return Refusal(CannotBeRead("its metadata table names item " + TextOf(guid) + " twice"));
        *item = {region.offset + offset, length, true};
    }
    return items;
}

// A metadata item of exactly `length` bytes, read into `bytes`.
bool ReadItem(const DiskFile& file, const Item& item, uint8_t* bytes, uint32_t length) {
    // The length must match exactly, not just suffice, because callers pass arrays of fixed size
    // and decode them whole. An item that was not listed fails here too.
    return item.present && item.length == length &&
           file.ReadAt(item.offset, bytes, length) == TransferResult::Done;
}

// What the parent locator says, kept as text; the linkages stay as the file writes them until
// Names compares them.
struct ParentNames {
    std::string path;     // relative to the child, with forward slashes
    std::string linkage;  // the parent's data-write GUID, as text
    std::string linkage2;
};

// The parent locator's keys that name and identify the parent.
Refusable<ParentNames> ReadParentLocator(const DiskFile& file, const Item& item) {
    ParentNames names;
    // The fixed part is 20 bytes: the type's GUID, then the number of entries at 18. A shorter
    // item counts as having no locator, which also keeps the reads below inside the buffer.
    bool ok = item.present && item.length >= 20;
    const std::vector<uint8_t> bytes =
        ok ? ReadBytes(file, item.offset, item.length, ok) : std::vector<uint8_t>{};
    if (!ok) return Refusal(CannotBeRead("it is a differencing disk with no parent locator"));
    if (GuidAt(bytes.data()) != VhdxParentLocatorType)
        return Refusal("is a vhdx image whose parent locator is of type " + TextOf(GuidAt(bytes.data())) +
                       ", which cannot be read here");
    const uint16_t count = LittleEndian16(&bytes[18]);
    // Makes sure that the entries, 12 bytes each, are all there before the loop reads them.
    if (20 + size_t{count} * 12 > bytes.size()) {
        return Refusal(CannotBeRead("its parent locator is cut short"));
    }
    std::string absolute;
    for (uint16_t index = 0; index < count; ++index) {
        const uint8_t* entry = &bytes[20 + 12 * size_t{index}];
        const uint32_t keyAt = LittleEndian32(entry);
        const uint32_t valueAt = LittleEndian32(entry + 4);
        const uint16_t keyLength = LittleEndian16(entry + 8);
        const uint16_t valueLength = LittleEndian16(entry + 10);
        // Keys and values are placed by offsets from the locator's start, with lengths in bytes.
        // Each offset is compared with the size before being subtracted from it.
        if (keyAt > bytes.size() || keyLength > bytes.size() - keyAt || valueAt > bytes.size() ||
            valueLength > bytes.size() - valueAt)
            return Refusal(CannotBeRead("an entry of its parent locator lies outside it"));
        const std::string key = Utf8Of(&bytes[keyAt], keyLength);
        std::string value = Utf8Of(&bytes[valueAt], valueLength);
        // Keys other than these four are ignored, and if a key comes twice the later value is
        // kept.
        if (key == "parent_linkage") names.linkage = value;
        else if (key == "parent_linkage2") names.linkage2 = value;
        else if (key == "relative_path") names.path = value;
        else if (key == "absolute_win32_path") absolute = value;
    }
    // The absolute Windows path is used only when there is no relative one.
    if (names.path.empty()) names.path = absolute;
    // Backslashes are turned first so that a leading ".\" is dropped as well: ".\base.vhdx"
    // becomes "base.vhdx", while "..\base.vhdx" becomes "../base.vhdx".
    std::replace(names.path.begin(), names.path.end(), '\\', '/');
    while (names.path.starts_with("./")) names.path.erase(0, 2);
    // The second linkage may be missing; a path and the first linkage are both needed.
    if (names.path.empty() || names.linkage.empty())
        return Refusal(CannotBeRead("its parent locator does not name and identify its parent"));
    return names;
}

// Whether a linkage text ("{GUID}") names `guid`, in either case.
bool Names(std::string text, const Guid& guid) {
    // 38 characters are the 36 of a GUID and two braces. Text in any other form is left as it is,
    // and without braces it can still match.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    // TextOf writes capitals, so small ASCII letters are raised before comparing.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char letter) { return letter >= 'a' && letter <= 'z' ? char(letter - 32) : letter; });
    return text == TextOf(guid);
}

}  // namespace

// Goes from the header to the log, the regions, the metadata and the geometry, each step using
// only what those before it have checked, and then builds the image and, for a differencing disk,
// opens its parent. The first step that fails gives the refusal.
OpenedImage OpenVhdxImage(std::unique_ptr<DiskFile> file, const ImageChain& chain) {
    Refusable<Header> current = CurrentHeader(*file);
    if (current.Refused()) return std::move(current).TakeRefusal();
    // Refers into `current`, which must therefore live until the data-write GUID is taken from it
    // below.
    const Header& header = current.Value();
    // Asked before the regions are read, as writes waiting in the log may change the metadata and
    // the BAT that follow.
    Refusable<bool> replay = LogNeedsReplay(*file, header);
    if (replay.Refused()) return std::move(replay).TakeRefusal();
    if (replay.Value())
        return Refusal(
            "is a vhdx image whose log holds writes not yet made to it, which are not replayed here "
            "(\"qemu-img check -r all\" replays them, writing the file)");
    Region bat, metadataRegion;
    if (Refusable<void> regions = Regions(*file, bat, metadataRegion); regions.Refused())
        return std::move(regions).TakeRefusal();
    Refusable<Metadata> metadata = ReadMetadataTable(*file, metadataRegion);
    if (metadata.Refused()) return std::move(metadata).TakeRefusal();
    const Metadata& items = metadata.Value();

    uint8_t parameters[8], size[8], id[16], logical[4], physical[4];
    // All five items must be there with their exact lengths. The disk's id is only required to be
    // present; its value is not used.
    if (!ReadItem(*file, items.fileParameters, parameters, sizeof parameters) ||
        !ReadItem(*file, items.size, size, sizeof size) || !ReadItem(*file, items.id, id, sizeof id) ||
        !ReadItem(*file, items.logicalSector, logical, sizeof logical) ||
        !ReadItem(*file, items.physicalSector, physical, sizeof physical))
        return Refusal(CannotBeRead("a metadata item it needs is missing or of the wrong length"));
    Geometry geometry;
    geometry.blockSize = LittleEndian32(parameters);
    const uint32_t flags = LittleEndian32(parameters + 4);
    // Bit 1 marks a differencing disk, and settles how the BAT is sized and whether a parent is
    // opened.
    geometry.hasParent = (flags & 2) != 0;
    geometry.sectorSize = LittleEndian32(logical);
    const uint64_t diskSize = LittleEndian64(size);
    const uint32_t physicalSize = LittleEndian32(physical);
    // A power of two has a single bit set, so taking one less shares no bit with it: 0x2000000 &
    // 0x1FFFFFF is 0. Zero would pass that test too, but the lower bound has already refused it.
    if (geometry.blockSize < MiB || geometry.blockSize > 256 * MiB ||
        (geometry.blockSize & (geometry.blockSize - 1)) != 0)
        return Refusal(CannotBeRead("its blocks of " + std::to_string(geometry.blockSize) +
                                    " bytes are not a power of two from 1 MiB to 256 MiB"));
    if ((flags & ~uint32_t{3}) != 0)
        return Refusal(CannotBeRead("its file parameters have reserved bits set"));
    if ((geometry.sectorSize != 512 && geometry.sectorSize != 4096) ||
        (physicalSize != 512 && physicalSize != 4096))
        return Refusal(CannotBeRead("its sectors are of neither 512 nor 4096 bytes"));
    // Sectors of 4096 bytes, read as 512-byte ones, would give every sector
    // past the first eighth another's bytes.
    if (geometry.sectorSize != 512)
        return Refusal("is a vhdx image of " + std::to_string(geometry.sectorSize) +
                       "-byte logical sectors, which neither this reader nor qemu-img reads (only "
                       "512-byte ones); a raw copy of its disk in its place can be read");
    if (diskSize == 0) return Refusal(CannotBeRead("its disk is of 0 bytes"));
    // The upper bound also keeps the sums below small: 64 TiB in blocks of 1 MiB is 2^26 blocks,
    // so none of them can overflow.
    if (diskSize > MaxDiskSize || diskSize % geometry.sectorSize != 0)
        return Refusal(CannotBeRead("its size of " + std::to_string(diskSize) + " bytes is out of bounds"));

    // The BAT must hold an entry for every block and every chunk's bitmap.
    geometry.chunkRatio = SectorsPerBitmapBlock * geometry.sectorSize / geometry.blockSize;
    const uint64_t blocks = (diskSize + geometry.blockSize - 1) / geometry.blockSize;
    const uint64_t chunks = (blocks + geometry.chunkRatio - 1) / geometry.chunkRatio;
    // A differencing disk needs the bitmap entry of its last chunk even if that chunk is not full;
    // other disks need only the bitmap entries that stand between payload entries. For 200 blocks
    // at a ratio of 128, that is 2 * 129 = 258 entries against 200 + 199 / 128 = 201.
    const uint64_t entries = geometry.hasParent ? chunks * (geometry.chunkRatio + 1)
                             : blocks == 0      ? 0
                                                : blocks + (blocks - 1) / geometry.chunkRatio;
    // The reads count on this check, as Entry does not compare its index with the BAT's length.
    if (entries * 8 > bat.length) return Refusal(CannotBeRead("its BAT is too small for its size"));
    geometry.batOffset = bat.offset;
    geometry.batLength = bat.length;

    ParentNames names;
    if (geometry.hasParent) {
        Refusable<ParentNames> located = ReadParentLocator(*file, items.parentLocator);
        if (located.Refused()) return std::move(located).TakeRefusal();
        names = std::move(located).Value();
    }
    // The image takes over the file, and `file` is empty from here on; what follows must go
    // through image->File().
    auto image = std::make_unique<VhdxImage>(std::move(file), diskSize, geometry, header.dataWrite);
    if (geometry.hasParent) {
        // Opened after the child's image is built, since the search for the path needs the child's
        // file. The chain is handed on from this call to the parent's.
        OpenedImage parent = OpenParentImage(names.path, image->File(), "vhdx", chain);
        if (parent.Refused()) return std::move(parent).Context("is a vhdx image that cannot be used");
        // A parent in another format gives a null pointer here and is refused, as it has no
        // data-write GUID to compare.
        const auto* vhdx = dynamic_cast<const VhdxImage*>(parent.Value().get());
        // Either linkage may match. If the parent was written after the child was made, its GUID
        // no longer fits, and mixing its sectors with the child's would give contents that the
        // disk never had.
        if (vhdx == nullptr || !(Names(names.linkage, vhdx->DataWrite()) ||
                                 (!names.linkage2.empty() && Names(names.linkage2, vhdx->DataWrite()))))
            return Refusal("is a vhdx image that cannot be used: its parent image " +
                           (vhdx != nullptr ? vhdx->File().Named() : "'" + names.path + "'") +
                           " is not the disk it was made from (it has been written since, or is another)");
        // The parent passes into the child's ownership. This comes last because `vhdx` points into
        // it and the comparison has to be over.
        image->SetBeneath(std::move(parent).Value());
    }
    return image;
}

}  // namespace bootward::vpc
