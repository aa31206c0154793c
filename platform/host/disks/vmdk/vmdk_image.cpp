// SPDX-License-Identifier: MIT
// VMDK disks, read by their tables and trusting none of them. A sector read
// reads the one grain directory entry and the one grain table entry that
// lead to it, then the sector (or, for a compressed grain, the grain's
// whole stream, expanded to its end and checked); nothing is read whole at
// open. Every offset
// and length the files give is checked against the file's size and the
// format's bounds before it is used, and a sector that a file does not
// fully hold fails as a read error.
#include "platform/host/disks/vmdk/vmdk_image.h"

#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/host/base/byte_order.h"
#include "platform/host/disks/compressed_stream.h"

namespace bootward::vpc {
namespace {

constexpr uint64_t SectorSize = 512;
// Bounds no disk that VMware or QEMU makes comes near; past them a file is
// damaged, and the arithmetic below stays far from overflowing.
constexpr uint64_t MaxDiskSectors = uint64_t{1} << 46;  // 32 PiB
constexpr size_t MaxExtents = 4096;
constexpr uint64_t MaxDescriptorBytes = 64 * 1024;
constexpr uint64_t MinGrainSectors = 16;
constexpr uint64_t MaxGrainSectors = uint64_t{1} << 17;  // 64 MiB
constexpr uint32_t MaxGrainTableEntries = 512;
constexpr uint64_t DirectoryAtEnd = ~uint64_t{0};

// The sparse extent header's fields, by offset.
constexpr size_t HeaderVersion = 4;
constexpr size_t HeaderFlags = 8;
constexpr size_t HeaderCapacity = 12;
constexpr size_t HeaderGrainSize = 20;
constexpr size_t HeaderDescriptorOffset = 28;
constexpr size_t HeaderDescriptorSize = 36;
constexpr size_t HeaderGrainTableEntries = 44;
constexpr size_t HeaderDirectoryOffset = 56;
constexpr size_t HeaderLineEnds = 73;
constexpr size_t HeaderCompression = 77;

constexpr uint32_t FlagLineEndTest = 1u << 0;
constexpr uint32_t FlagZeroedGrainEntry = 1u << 2;
constexpr uint32_t FlagMarkers = 1u << 17;
constexpr uint32_t KnownFlags = FlagLineEndTest | 1u << 1 | FlagZeroedGrainEntry | 1u << 16 | FlagMarkers;
constexpr uint16_t CompressionNone = 0;
constexpr uint16_t CompressionDeflate = 1;
constexpr uint32_t MarkerFooter = 3;
constexpr uint32_t MarkerEndOfStream = 0;

bool IsPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// What a grain is, as the tables say.
enum class GrainKind : uint8_t { Unallocated, Zeroed, At };

struct Grain {
    GrainKind kind = GrainKind::Unallocated;
    uint64_t sector = 0;  // where the grain begins in its file, for At
};

// The one result of a lookup or a read: Done, or why not.
using Result = TransferResult;

// A sparse extent file: its header's geometry of grains and tables.
struct Sparse {
    uint64_t capacity = 0;  // sectors
    uint64_t grainSectors = 0;
    uint32_t tableEntries = 0;     // grain table entries per table
    uint64_t directoryOffset = 0;  // bytes
    uint64_t directoryEntries = 0;
    bool zeroedGrainEntry = false;  // a table entry of 1 reads as zeros
    bool compressed = false;        // every grain deflated behind a 12-byte marker
    uint64_t descriptorOffset = 0;  // bytes; 0 when none is embedded
    uint64_t descriptorLength = 0;
};

enum class ExtentKind : uint8_t { Flat, Zero, Sparse };

struct Extent {
    ExtentKind kind = ExtentKind::Zero;
    uint64_t firstSector = 0;  // on the disk
    uint64_t sectors = 0;
    const DiskFile* file = nullptr;
    uint64_t fileOffset = 0;  // bytes, for a flat extent
    Sparse sparse;
};

// The disk's extents in order, covering `sectors`.
struct Layer {
    std::vector<Extent> extents;
    uint64_t sectors = 0;
};

std::string Number(uint64_t value) { return std::to_string(value); }

// Reads and checks a sparse extent's header (the one at the file's start,
// or for a stream-optimised extent whose directory is at its end, the
// footer's).
Refusable<void> ReadSparseHeader(const DiskFile& file, Sparse& sparse) {
    std::array<uint8_t, SectorSize> header{};
    if (file.ReadAt(0, header.data(), header.size()) != Result::Done)
        return Refusal("it is shorter than a sparse extent's header");
    if (std::memcmp(header.data(), "KDMV", 4) != 0) return Refusal("it has no sparse extent header");
    if (LittleEndian64(header.data() + HeaderDirectoryOffset) == DirectoryAtEnd) {
        // A stream-optimised extent: the footer marker, the footer (the
        // header again, with the directory's place) and the end-of-stream
        // marker are the file's last three sectors.
        std::array<uint8_t, 3 * SectorSize> tail{};
        if (file.Size() < 4 * SectorSize ||
            file.ReadAt(file.Size() - tail.size(), tail.data(), tail.size()) != Result::Done)
            return Refusal("its grain directory is at its end, and it is too short to hold the footer");
        const uint8_t* footerMarker = tail.data();
        const uint8_t* footer = tail.data() + SectorSize;
        const uint8_t* endMarker = tail.data() + 2 * SectorSize;
        if (LittleEndian32(footerMarker + 8) != 0 || LittleEndian32(footerMarker + 12) != MarkerFooter ||
            LittleEndian32(endMarker + 8) != 0 || LittleEndian32(endMarker + 12) != MarkerEndOfStream ||
            std::memcmp(footer, "KDMV", 4) != 0)
            return Refusal("its grain directory is at its end, and no footer ends it");
        if (LittleEndian64(footer + HeaderDirectoryOffset) == DirectoryAtEnd)
            return Refusal("its footer does not say where its grain directory is");
        std::memcpy(header.data(), footer, SectorSize);
    }
    const uint32_t version = LittleEndian32(header.data() + HeaderVersion);
    const uint32_t flags = LittleEndian32(header.data() + HeaderFlags);
    sparse.capacity = LittleEndian64(header.data() + HeaderCapacity);
    sparse.grainSectors = LittleEndian64(header.data() + HeaderGrainSize);
    sparse.tableEntries = LittleEndian32(header.data() + HeaderGrainTableEntries);
    const uint64_t directorySector = LittleEndian64(header.data() + HeaderDirectoryOffset);
    const uint16_t compression = LittleEndian16(header.data() + HeaderCompression);
    if (version < 1 || version > 3)
        return Refusal("its header is of version " + Number(version) + ", not 1, 2 or 3");
    if ((flags & ~KnownFlags) != 0) return Refusal("its header has flags that are not read here");
    if ((flags & FlagLineEndTest) != 0 && std::memcmp(header.data() + HeaderLineEnds, "\n \r\n", 4) != 0)
        return Refusal("its line-end test characters are changed: it was copied as text");
    if (compression != CompressionNone && compression != CompressionDeflate)
        return Refusal("its grains are compressed by a method that is not read here");
    sparse.compressed = compression == CompressionDeflate;
    if (sparse.compressed != ((flags & FlagMarkers) != 0))
        return Refusal("its header mixes compressed grains and markers in a way that is not read here");
    sparse.zeroedGrainEntry = version >= 2 && (flags & FlagZeroedGrainEntry) != 0;
    if (sparse.grainSectors < MinGrainSectors || sparse.grainSectors > MaxGrainSectors ||
        !IsPowerOfTwo(sparse.grainSectors))
        return Refusal("its grains of " + Number(sparse.grainSectors) +
                       " sectors are not a power of two from " + Number(MinGrainSectors) + " to " +
                       Number(MaxGrainSectors));
    if (sparse.tableEntries < 1 || sparse.tableEntries > MaxGrainTableEntries)
        return Refusal("its grain tables of " + Number(sparse.tableEntries) + " entries are not of 1 to " +
                       Number(MaxGrainTableEntries));
    if (sparse.capacity < 1 || sparse.capacity > MaxDiskSectors)
        return Refusal("its capacity of " + Number(sparse.capacity) + " sectors is out of bounds");
    const uint64_t sectorsPerTable = sparse.grainSectors * sparse.tableEntries;
    sparse.directoryEntries = (sparse.capacity + sectorsPerTable - 1) / sectorsPerTable;
    if (directorySector < 1 || directorySector > file.Size() / SectorSize ||
        sparse.directoryEntries * 4 > file.Size() - directorySector * SectorSize)
        return Refusal("its grain directory lies past its end");
    sparse.directoryOffset = directorySector * SectorSize;
    const uint64_t descriptorSector = LittleEndian64(header.data() + HeaderDescriptorOffset);
    const uint64_t descriptorSectors = LittleEndian64(header.data() + HeaderDescriptorSize);
    if (descriptorSector != 0 && descriptorSectors != 0) {
        if (descriptorSectors > MaxDescriptorBytes / SectorSize ||
            descriptorSector > file.Size() / SectorSize ||
            descriptorSectors * SectorSize > file.Size() - descriptorSector * SectorSize)
            return Refusal("its embedded descriptor lies past its end");
        sparse.descriptorOffset = descriptorSector * SectorSize;
        sparse.descriptorLength = descriptorSectors * SectorSize;
    }
    return {};
}

// What a descriptor says: its extents as written, and the parent it names.
struct ExtentLine {
    std::string access;
    uint64_t sectors = 0;
    std::string type;
    std::string name;
    uint64_t offset = 0;  // sectors, for a flat extent
};

struct Descriptor {
    std::vector<ExtentLine> extents;
    std::optional<std::string> parent;
};

std::string_view Trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// A decimal number that takes the whole word and fits.
bool Decimal(std::string_view word, uint64_t& value) {
    if (word.empty() || word.size() > 19) return false;
    value = 0;
    for (const char digit : word) {
        if (digit < '0' || digit > '9') return false;
        value = value * 10 + uint64_t(digit - '0');
    }
    return true;
}

// The next word of `line` (up to a space), taken off it.
std::string_view Word(std::string_view& line) {
    line = Trimmed(line);
    const size_t end = line.find_first_of(" \t");
    const std::string_view word = line.substr(0, end);
    line = end == std::string_view::npos ? std::string_view{} : line.substr(end);
    return word;
}

// One extent line: ACCESS SECTORS TYPE ["NAME" [OFFSET]].
bool ParseExtentLine(std::string_view line, ExtentLine& extent) {
    extent.access = std::string(Word(line));
    if (!Decimal(Word(line), extent.sectors)) return false;
    extent.type = std::string(Word(line));
    line = Trimmed(line);
    if (extent.type == "ZERO") return line.empty();
    if (line.size() < 2 || line.front() != '"') return false;
    const size_t close = line.find('"', 1);
    if (close == std::string_view::npos || close == 1) return false;
    extent.name = std::string(line.substr(1, close - 1));
    line = Trimmed(line.substr(close + 1));
    if (line.empty()) return true;
    if (!Decimal(Word(line), extent.offset)) return false;
    return Trimmed(line).empty();
}

// A key's value, its quotes taken off.
std::string Value(std::string_view value) {
    value = Trimmed(value);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

Refusable<void> ParseDescriptor(std::string_view text, Descriptor& descriptor) {
    text = text.substr(0, text.find('\0'));
    size_t number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = Trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++number;
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with("RW ") || line.starts_with("RDONLY ") || line.starts_with("NOACCESS ")) {
            ExtentLine extent;
            if (!ParseExtentLine(line, extent))
                return Refusal("its descriptor's line " + Number(number) +
                               " is no extent line that is read here");
            if (descriptor.extents.size() == MaxExtents)
                return Refusal("its descriptor lists more than " + Number(MaxExtents) + " extents");
            descriptor.extents.push_back(std::move(extent));
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        if (Trimmed(line.substr(0, equals)) == "parentFileNameHint") {
            descriptor.parent = Value(line.substr(equals + 1));
            if (descriptor.parent->empty()) return Refusal("its descriptor names an empty parent");
        }
    }
    return {};
}

// How a text opens, as QEMU tells a descriptor from its first bytes:
// comment lines, whatever they say, and lines of blanks, then the version
// line; anything else first (an empty line, a tab, a key) and it is none.
enum class Opening : uint8_t { Descriptor, Other, CutShort };

// QEMU looks at a file's first sector: a version line that ends past it
// is not seen.
constexpr size_t OpeningLooked = 512;

Opening DescriptorOpening(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '#') {
            const size_t end = text.find('\n', at);
            if (end == std::string_view::npos) return Opening::CutShort;
            at = end + 1;
            continue;
        }
        if (text[at] == ' ') {
            while (at < text.size() && text[at] == ' ') ++at;
            if (at < text.size() && text[at] == '\r') ++at;
            if (at == text.size()) return Opening::CutShort;
            if (text[at] != '\n') return Opening::Other;
            ++at;
            continue;
        }
        const std::string_view rest = text.substr(at);
        for (const std::string_view version : {"version=1", "version=2", "version=3"})
            for (const std::string_view end : {"\n", "\r\n"}) {
                const std::string line = std::string(version) + std::string(end);
                if (rest.starts_with(line)) return Opening::Descriptor;
                if (rest.size() < line.size() && std::string_view(line).starts_with(rest))
                    return Opening::CutShort;
            }
        return Opening::Other;
    }
    return Opening::CutShort;
}

// Whether a line, blanks before it allowed, begins as an extent line does:
// its access, a blank, its size in sectors, a blank and a word.
bool BeginsAsExtentLine(std::string_view line) {
    line = line.substr(std::min(line.size(), line.find_first_not_of(" \t")));
    for (const std::string_view access : {"RW", "RDONLY", "NOACCESS"}) {
        if (!line.starts_with(access) || line.size() == access.size() ||
            (line[access.size()] != ' ' && line[access.size()] != '\t'))
            continue;
        std::string_view rest = line.substr(access.size());
        rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(" \t")));
        const size_t digits = std::min(rest.size(), rest.find_first_not_of("0123456789"));
        if (digits == 0 || digits == rest.size() || (rest[digits] != ' ' && rest[digits] != '\t'))
            return false;
        rest = rest.substr(digits);
        rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(" \t")));
        return !rest.empty() && rest.front() >= 'A' && rest.front() <= 'Z';
    }
    return false;
}

bool HasExtentLine(std::string_view text) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        if (BeginsAsExtentLine(text.substr(0, end))) return true;
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return false;
}

// Text as a descriptor is: no control characters but tabs and line ends;
// bytes from 80h on are let through, as names may be UTF-8.
bool IsText(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char character) {
        const auto byte = static_cast<uint8_t>(character);
        return byte >= 0x20 ? byte != 0x7F : byte == '\t' || byte == '\n' || byte == '\r';
    });
}

// A text descriptor must open as QEMU tells a descriptor, or it is text
// that happens to hold an extent line.
Refusable<void> CheckDescriptorOpening(std::string_view text) {
    if (DescriptorOpening(text.substr(0, std::min(text.size(), OpeningLooked))) == Opening::Descriptor)
        return {};
    return Refusal(std::string("it is text") + (HasExtentLine(text) ? " with an extent line" : "") +
                   " but does not open as a descriptor does: comment and blank lines, then \"version=1\", 2 "
                   "or 3 on a line of its own");
}

// The descriptor held in a file: the whole file, or the part a sparse
// extent embeds.
Refusable<std::string> ReadDescriptorText(const DiskFile& file, uint64_t offset, uint64_t length) {
    if (length > MaxDescriptorBytes)
        return Refusal("its descriptor is larger than " + Number(MaxDescriptorBytes) + " bytes");
    std::string text(length, '\0');
    if (file.ReadAt(offset, text.data(), length) != Result::Done)
        return Refusal("its descriptor cannot be read");
    return text;
}

// A descriptor's text read and parsed. A file that is a descriptor must
// open as one; the descriptor a sparse extent embeds is known by its place.
Refusable<void> ReadDescriptor(const DiskFile& file, uint64_t offset, uint64_t length, bool embedded,
                               Descriptor& descriptor) {
    Refusable<std::string> text = ReadDescriptorText(file, offset, length);
    if (text.Refused()) return std::move(text).TakeRefusal();
    if (!embedded)
        if (Refusable<void> opening = CheckDescriptorOpening(text.Value()); opening.Refused()) return opening;
    return ParseDescriptor(text.Value(), descriptor);
}

// Each extent is held open for the run. A split disk has one extent per
// 2 GiB, so one of more than 2 TiB needs more descriptors than the usual
// soft limit of 1024: the soft limit is raised towards the hard one as far
// as the extents need, with room for the run's other files.
void MakeRoomForFiles(size_t extents) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted = static_cast<rlim_t>(extents) + 256;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
}

class VmdkImage final : public DiskImage {
public:
    explicit VmdkImage(std::unique_ptr<DiskFile> file) {
        format_ = ImageFormat::Vmdk;
        Hold(std::move(file));
    }

    const DiskFile& File() const { return *held_.front(); }

    // Reads the descriptor and opens the extents; the parent's name, if it
    // names one, in `parent`. A refusal in words that follow "is a vmdk
    // image that".
    Refusable<void> Open(std::optional<std::string>& parent) {
        Refusable<void> opened = OpenLayer(File(), layer_, parent);
        size_ = layer_.sectors * SectorSize;
        return opened;
    }

    TransferResult Read(uint64_t offset, uint8_t* data, uint32_t length) override {
        if (offset % SectorSize != 0 || length % SectorSize != 0) return Result::HostFailure;
        if (offset > size_ || length > size_ - offset) return Result::PastTheEnd;
        uint64_t sector = offset / SectorSize;
        uint64_t count = length / SectorSize;
        while (count > 0) {
            const uint64_t done = ReadRun(sector, count, data);
            if (done == 0) return failure_;
            sector += done;
            count -= done;
            data += done * SectorSize;
        }
        return Result::Done;
    }

    TransferResult Write(uint64_t, const uint8_t*, uint32_t) override { return Result::Refused; }

private:
    const DiskFile& Hold(std::unique_ptr<DiskFile> file) {
        files_.push_back(file->Identity());
        held_.push_back(std::move(file));
        return *held_.back();
    }

    // The disk's extents from its first file.
    Refusable<void> OpenLayer(const DiskFile& file, Layer& layer, std::optional<std::string>& parent) {
        std::array<uint8_t, SectorSize> first{};
        const uint64_t length = std::min<uint64_t>(file.Size(), SectorSize);
        if (file.ReadAt(0, first.data(), length) != Result::Done)
            return Refusal("cannot be read (its first sector)");
        if (length >= 4 && std::memcmp(first.data(), "COWD", 4) == 0)
            return Refusal("is an ESX sparse extent (COWD), which cannot be read here");
        Descriptor descriptor;
        if (length >= 4 && std::memcmp(first.data(), "KDMV", 4) == 0) {
            // A sparse extent that is the whole disk; the descriptor it
            // embeds is read for its parent alone, since the extent it
            // lists is this file under the name it had when made.
            Extent extent;
            extent.kind = ExtentKind::Sparse;
            extent.file = &file;
            if (Refusable<void> header = ReadSparseHeader(file, extent.sparse); header.Refused())
                return CannotBeRead(std::move(header));
            extent.sectors = extent.sparse.capacity;
            if (extent.sparse.descriptorLength != 0)
                if (Refusable<void> read = ReadDescriptor(file, extent.sparse.descriptorOffset,
                                                          extent.sparse.descriptorLength, true, descriptor);
                    read.Refused())
                    return CannotBeRead(std::move(read));
            parent = descriptor.parent;
            layer.sectors = extent.sectors;
            layer.extents.push_back(extent);
            return {};
        }
        if (Refusable<void> read = ReadDescriptor(file, 0, file.Size(), false, descriptor); read.Refused())
            return CannotBeRead(std::move(read));
        if (descriptor.extents.empty()) return Refusal("cannot be read (its descriptor lists no extent)");
        parent = descriptor.parent;
        MakeRoomForFiles(descriptor.extents.size());
        for (const ExtentLine& line : descriptor.extents)
            if (Refusable<void> added = AddExtent(file, line, layer); added.Refused()) return added;
        return {};
    }

    // A refusal of the disk's first file, its words in brackets after
    // "cannot be read".
    static Refusal CannotBeRead(Refusable<void> refused) {
        return Refusal("cannot be read (" + std::move(refused).TakeRefusal().Why() + ")");
    }

    Refusable<void> AddExtent(const DiskFile& descriptor, const ExtentLine& line, Layer& layer) {
        Extent extent;
        extent.firstSector = layer.sectors;
        extent.sectors = line.sectors;
        if (line.sectors < 1 || line.sectors > MaxDiskSectors - layer.sectors)
            return Refusal("cannot be read (an extent of " + Number(line.sectors) +
                           " sectors makes the disk too large)");
        if (line.access == "NOACCESS")
            return Refusal("cannot be read (its extent " +
                           (line.name.empty() ? line.type : "'" + line.name + "'") + " may not be read)");
        if (line.type == "ZERO") {
            extent.kind = ExtentKind::Zero;
        } else if (line.type == "FLAT" || line.type == "VMFS" || line.type == "SPARSE") {
            OpenedFile opened = OpenDiskFile(line.name, &descriptor);
            if (opened.Refused())
                return std::move(opened).Context("cannot be used: its extent cannot be opened");
            extent.file = &Hold(std::move(opened).Value());
            const std::string unreadable =
                "cannot be used: its extent " + extent.file->Named() + " cannot be read";
            if (line.type == "SPARSE") {
                extent.kind = ExtentKind::Sparse;
                if (line.offset != 0) return Refusal(unreadable + " (a sparse extent at an offset)");
                if (Refusable<void> header = ReadSparseHeader(*extent.file, extent.sparse); header.Refused())
                    return Refusal(unreadable + " (" + std::move(header).TakeRefusal().Why() + ")");
                if (extent.sparse.capacity != line.sectors)
                    return Refusal(unreadable + " (it holds " + Number(extent.sparse.capacity) +
                                   " sectors where the descriptor says " + Number(line.sectors) + ")");
            } else {
                extent.kind = ExtentKind::Flat;
                if (line.offset > MaxDiskSectors)
                    return Refusal(unreadable + " (its offset is out of bounds)");
                extent.fileOffset = line.offset * SectorSize;
            }
        } else {
            return Refusal("cannot be read (its extent of type " + line.type + " is not read here)");
        }
        layer.sectors += line.sectors;
        layer.extents.push_back(extent);
        return {};
    }

    // Reads sectors from `sector` on, at most `count`, into `data`; how
    // many it read, 0 on failure (failure_ says why). One run stays within
    // one extent and one grain.
    uint64_t ReadRun(uint64_t sector, uint64_t count, uint8_t* data) {
        const auto after =
            std::upper_bound(layer_.extents.begin(), layer_.extents.end(), sector,
                             [](uint64_t at, const Extent& extent) { return at < extent.firstSector; });
        const Extent& extent = *(after - 1);
        const uint64_t within = sector - extent.firstSector;
        count = std::min(count, extent.sectors - within);
        switch (extent.kind) {
            case ExtentKind::Zero: std::memset(data, 0, count * SectorSize); return count;
            case ExtentKind::Flat:
                return Done(
                    Data(*extent.file, extent.fileOffset + within * SectorSize, data, count * SectorSize),
                    count);
            case ExtentKind::Sparse: break;
        }
        const Sparse& sparse = extent.sparse;
        const uint64_t inGrain = within % sparse.grainSectors;
        count = std::min(count, sparse.grainSectors - inGrain);
        Grain grain;
        if (const Result result = GrainOf(*extent.file, sparse, within / sparse.grainSectors, grain);
            result != Result::Done)
            return Done(result, count);
        if (grain.kind == GrainKind::Unallocated && beneath_) return FromParent(sector, count, data);
        if (grain.kind != GrainKind::At) {
            std::memset(data, 0, count * SectorSize);
            return count;
        }
        if (!sparse.compressed) {
            const uint64_t at = grain.sector * SectorSize + inGrain * SectorSize;
            return Done(Data(*extent.file, at, data, count * SectorSize), count);
        }
        return Done(Inflate(*extent.file, sparse, grain.sector, within - inGrain, inGrain, count, data),
                    count);
    }

    // What the parent holds at these sectors; past its end, zeros.
    uint64_t FromParent(uint64_t sector, uint64_t count, uint8_t* data) {
        const uint64_t parentSectors = beneath_->Size() / SectorSize;
        if (sector >= parentSectors) {
            std::memset(data, 0, count * SectorSize);
            return count;
        }
        count = std::min(count, parentSectors - sector);
        const Result result =
            beneath_->Read(sector * SectorSize, data, static_cast<uint32_t>(count * SectorSize));
        if (result == Result::Unreadable) readProblem_ = beneath_->ReadProblem();
        return Done(result, count);
    }

    std::string PastTheEnd(const DiskFile& file) const {
        return "lies past the file's end of " + Number(file.Size()) + " bytes";
    }

    // Data a table names, or a flat extent's; a file cut short fails.
    Result Data(const DiskFile& file, uint64_t at, uint8_t* data, uint64_t length) {
        const Result result = file.ReadAt(at, data, length);
        if (result != Result::Unreadable) return result;
        return Damaged(
            file, "the data at byte " + Number(at) + " (" + Number(length) + " bytes) " + PastTheEnd(file));
    }

    // One 4-byte table entry.
    Result Entry(const DiskFile& file, const char* table, uint64_t at, uint64_t& value) {
        std::array<uint8_t, 4> entry{};
        const Result result = file.ReadAt(at, entry.data(), entry.size());
        if (result == Result::Unreadable)
            return Damaged(
                file, std::string("its ") + table + " entry at byte " + Number(at) + " " + PastTheEnd(file));
        value = LittleEndian32(entry.data());
        return result;
    }

    uint64_t Done(Result result, uint64_t count) {
        if (result == Result::Done) return count;
        failure_ = result;
        return 0;
    }

    // Where grain `index` of a sparse extent is: one directory entry, then
    // one table entry, each read alone and checked.
    Result GrainOf(const DiskFile& file, const Sparse& sparse, uint64_t index, Grain& grain) {
        const uint64_t directoryIndex = index / sparse.tableEntries;
        if (directoryIndex >= sparse.directoryEntries)
            return Damaged(file, "grain " + Number(index) + " lies past its grain directory");
        uint64_t table = 0;
        const uint64_t directoryAt = sparse.directoryOffset + directoryIndex * 4;
        if (const Result result = Entry(file, "grain directory", directoryAt, table); result != Result::Done)
            return result;
        if (table == 0) return Result::Done;  // unallocated
        if (table == 1 && sparse.zeroedGrainEntry) {
            grain.kind = GrainKind::Zeroed;
            return Result::Done;
        }
        if (table > file.Size() / SectorSize ||
            uint64_t{sparse.tableEntries} * 4 > file.Size() - table * SectorSize)
            return Damaged(file, "its grain directory entry at byte " + Number(directoryAt) +
                                     " names a grain table at byte " + Number(table * SectorSize) +
                                     " that runs past the file's end of " + Number(file.Size()) + " bytes");
        const uint64_t at = table * SectorSize + (index % sparse.tableEntries) * 4;
        uint64_t data = 0;
        if (const Result result = Entry(file, "grain table", at, data); result != Result::Done) return result;
        if (data == 0) return Result::Done;
        if (data == 1 && sparse.zeroedGrainEntry) {
            grain.kind = GrainKind::Zeroed;
            return Result::Done;
        }
        if (data >= file.Size() / SectorSize)
            return Damaged(file, "its grain table entry at byte " + Number(at) + " names a grain at byte " +
                                     Number(data * SectorSize) + ", past the file's end of " +
                                     Number(file.Size()) + " bytes");
        grain = {GrainKind::At, data};
        return Result::Done;
    }

    // A compressed grain at `grainSector` of the file, which holds the disk
    // from sector `grainFirst` of the extent on: its marker (the grain's
    // first sector, the length of its zlib stream), then the stream,
    // expanded to its end and checked (its Adler-32, and that it ends
    // within its length and as a grain at most); the sectors wanted are kept.
    Result Inflate(const DiskFile& file, const Sparse& sparse, uint64_t grainSector, uint64_t grainFirst,
                   uint64_t inGrain, uint64_t count, uint8_t* data) {
        const uint64_t at = grainSector * SectorSize;
        const std::string grain = "the compressed grain at byte " + Number(at);
        std::array<uint8_t, 12> marker{};
        if (const Result result = file.ReadAt(at, marker.data(), marker.size()); result != Result::Done)
            return result == Result::Unreadable ? Damaged(file, grain + " " + PastTheEnd(file)) : result;
        const uint64_t compressed = LittleEndian32(marker.data() + 8);
        const uint64_t grainBytes = sparse.grainSectors * SectorSize;
        if (LittleEndian64(marker.data()) != grainFirst)
            return Damaged(file, grain + " is marked as sector " + Number(LittleEndian64(marker.data())) +
                                     ", not " + Number(grainFirst));
        if (compressed == 0 || compressed > compressBound(grainBytes))
            return Damaged(file, grain + " has " + Number(compressed) + " compressed bytes, out of bounds");
        if (compressed > file.Size() - at - marker.size())
            return Damaged(file, grain + " has " + Number(compressed) +
                                     " compressed bytes, which run past the file's end of " +
                                     Number(file.Size()) + " bytes");
        const CompressedStream stream{Compression::Zlib, at + marker.size(), compressed, grainBytes, false};
        std::string why;
        const Result result = ExpandStream(file, stream, inGrain * SectorSize, data, count * SectorSize, why);
        if (result == Result::Unreadable) return Damaged(file, grain + " " + why);
        return result;
    }

    std::vector<std::unique_ptr<DiskFile>> held_;
    Layer layer_;
    Result failure_ = Result::HostFailure;
};

}  // namespace

bool TellsVmdkDescriptor(const uint8_t* bytes, size_t length, bool wholeFile) {
    std::string_view text(reinterpret_cast<const char*>(bytes), length);
    const size_t zero = text.find('\0');
    text = text.substr(0, zero);
    if (!IsText(text)) return false;
    const Opening opening = DescriptorOpening(text);
    // Cut short by the end of what was looked at, as when comment lines fill
    // the first sector: the reader, which reads the whole text, decides.
    const bool undecided = opening == Opening::CutShort && !wholeFile && zero == std::string_view::npos;
    return opening == Opening::Descriptor || undecided || HasExtentLine(text);
}

OpenedImage OpenVmdkImage(std::unique_ptr<DiskFile> file, const ImageChain& chain) {
    auto image = std::make_unique<VmdkImage>(std::move(file));
    std::optional<std::string> parentName;
    if (Refusable<void> opened = image->Open(parentName); opened.Refused())
        return std::move(opened).SaidOf("is a vmdk image that");
    if (parentName) {
        OpenedImage parent = OpenParentImage(*parentName, image->File(), "vmdk", chain);
        if (parent.Refused()) return std::move(parent).Context("is a vmdk image that cannot be used");
        image->SetBeneath(std::move(parent).Value());
    }
    return image;
}

}  // namespace bootward::vpc
