// SPDX-License-Identifier: MIT
// The VMDK reader at the level of its tables, through its own open alone:
// sparse extents made by qemu-img and qemu-io (a child over a parent, a
// stream-optimised disk), each grain of the kind its grain table entry
// gives, read grain by grain and compared with qemu-img's own reading and
// with what that kind means; a descriptor whose extents, sparse and flat,
// meet off a grain's boundary; then grain directory and grain table entries
// edited to name what the file does not hold, which fail the reads of the
// grains they map and of no other.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "platform/host/disks/disk_file.h"
#include "platform/host/disks/vmdk/vmdk_image.h"
#include "tests/support/fixtures.h"

namespace bootward::test {
namespace {

namespace fs = std::filesystem;
using vpc::TransferResult;

constexpr uint64_t Sector = 512;
constexpr uint64_t Grain = 64 * 1024;  // qemu-img's grain: 128 sectors

bool AllZeros(const Bytes& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte == 0; });
}

// A sparse extent's fields are little-endian.
uint64_t Little(const Bytes& bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t index = 0; index < width; ++index) value |= uint64_t(bytes.at(at + index)) << 8 * index;
    return value;
}

void PutLittle32(Bytes& bytes, size_t at, uint64_t value) {
    for (size_t index = 0; index < 4; ++index) bytes.at(at + index) = uint8_t(value >> 8 * index);
}

// Where a sparse extent's grain directory lies: the header's field, or the
// footer's (the header again, before the end-of-stream marker) when the
// header says "at the end".
size_t Directory(const Bytes& extent) {
    const uint64_t directory = Little(extent, 56, 8);
    if (directory != ~uint64_t{0}) return size_t(directory * Sector);
    return size_t(Little(extent, extent.size() - 2 * Sector + 56, 8) * Sector);
}

// Where the grain table entry of grain `grain` lies (in the first grain table).
size_t GrainEntry(const Bytes& extent, uint64_t grain) {
    return size_t(Little(extent, Directory(extent), 4) * Sector + 4 * grain);
}

// The disks made here, each in its own folder as disk.vmdk, with the
// reference beside it.
enum class Made {
    // A monolithic sparse child with zeroed grain entries over a sparse
    // parent of random bytes: grain 0 written, grain 1 zeroed, grain 3
    // one sector written (the rest copied from the parent), the rest the
    // parent's.
    ChildOverAParent,
    // A stream-optimised disk: grains 0, 1 and 3 random, grain 2 zeros.
    StreamOptimized,
    // A descriptor of three extents: sparse a.vmdk (256 sectors), a range
    // of the raw file b.raw from its sector 4 (668 sectors), sparse c.vmdk
    // (256 sectors: a random grain, then an empty one).
    ThreeExtents,
};

const char* Recipe(Made made) {
    switch (made) {
        case Made::ChildOverAParent:
            return "head -c 1M /dev/urandom > base.raw && qemu-img convert -O vmdk base.raw base.vmdk && "
                   "qemu-img create -q -f vmdk -o zeroed_grain=on -b base.vmdk -F vmdk disk.vmdk && "
                   "qemu-io -f vmdk -c 'write -q -P 0x11 0 64k' -c 'write -q -z 64k 64k' "
                   "-c 'write -q -P 0x44 192k 512' disk.vmdk";
        case Made::StreamOptimized:
            return "{ head -c 128k /dev/urandom; head -c 64k /dev/zero; head -c 64k /dev/urandom; } > s.raw "
                   "&& "
                   "qemu-img convert -O vmdk -o subformat=streamOptimized s.raw disk.vmdk";
        case Made::ThreeExtents:
            return "head -c 128k /dev/urandom > a.raw && qemu-img convert -O vmdk a.raw a.vmdk && "
                   "head -c 400k /dev/urandom > b.raw && "
                   "{ head -c 64k /dev/urandom; head -c 64k /dev/zero; } > c.raw && "
                   "qemu-img convert -O vmdk c.raw c.vmdk && "
                   "printf '# Disk DescriptorFile\\nversion=1\\nCID=fffffffe\\nparentCID=ffffffff\\n"
                   "createType=\"twoGbMaxExtentSparse\"\\n\\n# Extent description\\n"
                   "RW 256 SPARSE \"a.vmdk\"\\nRW 668 FLAT \"b.raw\" 4\\nRW 256 SPARSE \"c.vmdk\"\\n' > "
                   "disk.vmdk";
    }
    return "false";
}

class VmdkTables : public testing::Test {
protected:
    void Make(Made made) {
        ASSERT_TRUE(Shell("cd '" + folder_.Path().string() + "' && " + Recipe(made) +
                          " && qemu-img convert -O raw disk.vmdk reference.raw"));
        reference_ = ReadBytes(folder_ / "reference.raw");
    }

    vpc::OpenedImage Open() {
        vpc::OpenedFile file = vpc::OpenDiskFile((folder_ / "disk.vmdk").string(), vpc::DiskFileObserver{});
        if (file.Refused()) return std::move(file).TakeRefusal();
        return vpc::OpenVmdkImage(std::move(file).Value(), {});
    }

    Bytes Of(const Bytes& disk, uint64_t at, uint64_t length) const {
        return {disk.begin() + long(at), disk.begin() + long(at + length)};
    }

    // Reads `length` bytes at `at`, each run as qemu-img reads it.
    void ExpectReads(vpc::DiskImage& disk, uint64_t at, uint64_t length) {
        Bytes read(length, 0xEE);
        ASSERT_EQ(disk.Read(at, read.data(), uint32_t(length)), TransferResult::Done)
            << "bytes from " << at << ": " << disk.ReadProblem();
        EXPECT_EQ(read, Of(reference_, at, length)) << "bytes from " << at;
    }

    TempDir folder_;
    Bytes reference_;
};

// A grain of a made disk: what its grain table entry is, and what it reads as.
enum class Kind { Written, WrittenInPart, Zeroed, FromTheParent, Compressed, Zeros };

struct GrainRow {
    const char* name;
    Made made;
    uint64_t grain;
    Kind kind;
};

void PrintTo(const GrainRow& row, std::ostream* out) { *out << row.name; }

const GrainRow GrainRows[] = {
    {"Written", Made::ChildOverAParent, 0, Kind::Written},
    {"ZeroedOverItsParent", Made::ChildOverAParent, 1, Kind::Zeroed},
    {"UnallocatedFromItsParent", Made::ChildOverAParent, 2, Kind::FromTheParent},
    {"OneSectorWrittenTheRestCopiedFromItsParent", Made::ChildOverAParent, 3, Kind::WrittenInPart},
    {"LastFromItsParent", Made::ChildOverAParent, 15, Kind::FromTheParent},
    {"StreamCompressedFirst", Made::StreamOptimized, 0, Kind::Compressed},
    {"StreamCompressedSecond", Made::StreamOptimized, 1, Kind::Compressed},
    {"StreamUnallocatedReadsAsZeros", Made::StreamOptimized, 2, Kind::Zeros},
    {"StreamCompressedAfterAnUnallocated", Made::StreamOptimized, 3, Kind::Compressed},
};

class VmdkGrains : public VmdkTables, public testing::WithParamInterface<GrainRow> {};

TEST_P(VmdkGrains, ReadAsTheirGrainTableEntryGivesAndAsQemuImgReadsThem) {
    const GrainRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(Make(row.made));
    const Bytes extent = ReadBytes(folder_ / "disk.vmdk");
    ASSERT_EQ(Little(extent, 20, 8) * Sector, Grain);
    const uint64_t entry = Little(extent, GrainEntry(extent, row.grain), 4);
    const Bytes source = ReadBytes(folder_ / (row.made == Made::ChildOverAParent ? "base.raw" : "s.raw"));
    Bytes expected = Of(source, row.grain * Grain, Grain);
    switch (row.kind) {
        case Kind::Written:
            ASSERT_GT(entry, 1u);
            std::fill(expected.begin(), expected.end(), 0x11);
            break;
        case Kind::WrittenInPart:
            ASSERT_GT(entry, 1u);
            std::fill(expected.begin(), expected.begin() + Sector, 0x44);
            break;
        case Kind::Zeroed:
            ASSERT_EQ(entry, 1u) << "a zeroed grain's entry";
            ASSERT_FALSE(AllZeros(expected));
            std::fill(expected.begin(), expected.end(), 0);
            break;
        case Kind::FromTheParent:
        case Kind::Zeros:
            ASSERT_EQ(entry, 0u);
            ASSERT_EQ(AllZeros(expected), row.kind == Kind::Zeros) << "the source there";
            break;
        case Kind::Compressed: ASSERT_GT(entry, 1u); break;
    }
    ASSERT_EQ(Of(reference_, row.grain * Grain, Grain), expected) << "qemu-img reads the grain otherwise";

    vpc::OpenedImage disk = Open();
    ASSERT_FALSE(disk.Refused()) << disk.Why();
    EXPECT_EQ(disk.Value()->Size(), reference_.size());
    ASSERT_NO_FATAL_FAILURE(ExpectReads(*disk.Value(), row.grain * Grain, Grain));
    // A sector alone, in the grain's middle.
    ASSERT_NO_FATAL_FAILURE(ExpectReads(*disk.Value(), row.grain * Grain + 9 * Sector, Sector));
}

INSTANTIATE_TEST_SUITE_P(MadeByQemuImg, VmdkGrains, testing::ValuesIn(GrainRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The extents of a descriptor are the disk in their order: a read that
// crosses from one into the next, off any grain's boundary, is each
// extent's bytes in turn, and a flat extent's range starts at its offset.
TEST_F(VmdkTables, ADescriptorsExtentsAreTheDiskInTheirOrder) {
    ASSERT_NO_FATAL_FAILURE(Make(Made::ThreeExtents));
    ASSERT_EQ(reference_.size(), (256 + 668 + 256) * Sector);
    const Bytes flat = ReadBytes(folder_ / "b.raw");
    ASSERT_EQ(Of(reference_, 256 * Sector, 668 * Sector), Of(flat, 4 * Sector, 668 * Sector));
    ASSERT_EQ(Of(reference_, 924 * Sector, 256 * Sector), ReadBytes(folder_ / "c.raw"));

    vpc::OpenedImage disk = Open();
    ASSERT_FALSE(disk.Refused()) << disk.Why();
    ASSERT_EQ(disk.Value()->Size(), reference_.size());
    ASSERT_NO_FATAL_FAILURE(ExpectReads(*disk.Value(), 0, reference_.size()));
    for (const uint64_t boundary : {uint64_t{256}, uint64_t{924}})
        ASSERT_NO_FATAL_FAILURE(ExpectReads(*disk.Value(), (boundary - 3) * Sector, 7 * Sector));
    Bytes sector(Sector);
    EXPECT_EQ(disk.Value()->Read(reference_.size(), sector.data(), Sector), TransferResult::PastTheEnd);
}

// An entry edited in one file of the disk, to name what that file does not
// hold: the reads of the grains it maps fail, naming the file and the
// fault, and every other sector still reads as qemu-img reads it.
struct DamagedEntryRow {
    const char* name;
    Made made;
    const char* file;  // the file edited
    std::function<void(Bytes& extent)> edit;
    uint64_t failingFrom, failingTo;  // the disk's bytes whose reads fail
    const char* problem;
};

void PrintTo(const DamagedEntryRow& row, std::ostream* out) { *out << row.name; }

const DamagedEntryRow DamagedEntryRows[] = {
    {"GrainPastTheFilesEnd", Made::ChildOverAParent, "disk.vmdk",
     [](Bytes& extent) { PutLittle32(extent, GrainEntry(extent, 0), 1u << 30); }, 0, Grain,
     "past the file's end"},
    {"GrainTablePastTheFilesEnd", Made::ChildOverAParent, "disk.vmdk",
     [](Bytes& extent) { PutLittle32(extent, Directory(extent), 1u << 30); }, 0, 16 * Grain,
     "names a grain table at byte"},
    {"StreamGrainOfAnotherGrain", Made::StreamOptimized, "disk.vmdk",
     [](Bytes& extent) {
         PutLittle32(extent, GrainEntry(extent, 3), uint32_t(Little(extent, GrainEntry(extent, 1), 4)));
     },
     3 * Grain, 4 * Grain, "is marked as sector 128, not 384"},
    {"StreamGrainPastTheFilesEnd", Made::StreamOptimized, "disk.vmdk",
     [](Bytes& extent) { PutLittle32(extent, GrainEntry(extent, 1), 1u << 30); }, Grain, 2 * Grain,
     "past the file's end"},
    {"GrainPastTheEndOfTheLastExtent", Made::ThreeExtents, "c.vmdk",
     [](Bytes& extent) { PutLittle32(extent, GrainEntry(extent, 0), 1u << 30); }, 924 * Sector,
     924 * Sector + Grain, "past the file's end"},
};

class VmdkDamagedEntries : public VmdkTables, public testing::WithParamInterface<DamagedEntryRow> {};

TEST_P(VmdkDamagedEntries, FailTheReadsOfTheGrainsTheyMapAndOfNoOther) {
    const DamagedEntryRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(Make(row.made));
    Bytes extent = ReadBytes(folder_ / row.file);
    row.edit(extent);
    WriteBytes(folder_ / row.file, extent);
    vpc::OpenedImage disk = Open();
    ASSERT_FALSE(disk.Refused()) << disk.Why();
    Bytes read(Sector);
    for (uint64_t at = 0; at < reference_.size(); at += Sector) {
        const TransferResult result = disk.Value()->Read(at, read.data(), Sector);
        if (at >= row.failingFrom && at < row.failingTo) {
            ASSERT_EQ(result, TransferResult::Unreadable) << "sector " << at / Sector;
            EXPECT_NE(disk.Value()->ReadProblem().find(row.file), std::string::npos)
                << disk.Value()->ReadProblem();
            EXPECT_NE(disk.Value()->ReadProblem().find(row.problem), std::string::npos)
                << disk.Value()->ReadProblem();
        } else {
            ASSERT_EQ(result, TransferResult::Done)
                << "sector " << at / Sector << ": " << disk.Value()->ReadProblem();
            ASSERT_EQ(read, Of(reference_, at, Sector)) << "sector " << at / Sector;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Edited, VmdkDamagedEntries, testing::ValuesIn(DamagedEntryRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bootward::test
