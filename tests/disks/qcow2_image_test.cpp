// SPDX-License-Identifier: MIT
// The qcow2 reader at the level of its tables, through its own open alone:
// an image made by qemu-img and qemu-io over a raw backing file, each of
// whose clusters is of the kind its L2 entry gives (allocated, allocated in
// part over the backing file, reading as zeros, compressed, unallocated),
// read cluster by cluster and compared with qemu-img's own reading and with
// what that kind means; then L1 and L2 entries edited to name what the file
// does not hold, or to lie off a cluster boundary, which fail the reads of
// the clusters they map and of no other.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "platform/host/disks/disk_file.h"
#include "platform/host/disks/qcow/qcow2_image.h"
#include "tests/support/fixtures.h"

namespace bootward::test {
namespace {

namespace fs = std::filesystem;
using vpc::TransferResult;

constexpr uint64_t Cluster = 64 * 1024;
constexpr uint64_t DiskSize = 16 * Cluster;

// Table entries' flags, as the format gives them.
constexpr uint64_t Copied = uint64_t{1} << 63;
constexpr uint64_t Compressed = uint64_t{1} << 62;
constexpr uint64_t ReadsAsZeros = 1;
constexpr uint64_t OffsetMask = 0x00FFFFFFFFFFFE00;

uint64_t Get64(const Bytes& bytes, size_t at) {
    uint64_t value = 0;
    for (size_t index = 0; index < 8; ++index) value = value << 8 | bytes.at(at + index);
    return value;
}

void Put64(Bytes& bytes, size_t at, uint64_t value) {
    for (size_t index = 0; index < 8; ++index) bytes.at(at + index) = uint8_t(value >> 8 * (7 - index));
}

bool AllZeros(const Bytes& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte == 0; });
}

// What a cluster of the made image is, as its L2 entry says and as it reads.
enum class Kind { Allocated, WrittenInPart, Zeros, CompressedData, Unallocated };

struct ClusterRow {
    const char* name;
    uint64_t cluster;
    Kind kind;
};

void PrintTo(const ClusterRow& row, std::ostream* out) { *out << row.name; }

// The clusters qemu-io writes below, one of each kind; the rest of the
// disk is unallocated, read from the backing file.
const ClusterRow ClusterRows[] = {
    {"Allocated", 0, Kind::Allocated},
    {"ReadsAsZerosOverItsBacking", 1, Kind::Zeros},
    {"UnallocatedFromItsBacking", 2, Kind::Unallocated},
    {"Compressed", 3, Kind::CompressedData},
    {"OneSectorWrittenTheRestCopiedFromItsBacking", 4, Kind::WrittenInPart},
    {"LastUnallocated", 15, Kind::Unallocated},
};

class Qcow2Tables : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(
            Shell("cd '" + folder_.Path().string() +
                  "' && head -c 1M /dev/urandom > base.raw && "
                  "qemu-img create -q -f qcow2 -o cluster_size=64k -b base.raw -F raw disk.qcow2 1M && "
                  "qemu-io -f qcow2 -c 'write -q -P 0x11 0 64k' -c 'write -q -z 64k 64k' "
                  "-c 'write -q -c -P 0x33 192k 64k' -c 'write -q -P 0x44 256k 512' disk.qcow2 && "
                  "qemu-img convert -O raw disk.qcow2 reference.raw"));
        backing_ = ReadBytes(folder_ / "base.raw");
        reference_ = ReadBytes(folder_ / "reference.raw");
        image_ = ReadBytes(folder_ / "disk.qcow2");
        ASSERT_EQ(Get64(image_, 20) >> 32, 16u) << "clusters of 64 KiB";
        l1_ = size_t(Get64(image_, 40));
        l2_ = size_t(Get64(image_, l1_) & OffsetMask);
        ASSERT_NE(l2_, 0u);
    }

    // The L2 entry of guest cluster `cluster` (all 16 are in the first table).
    size_t L2Entry(uint64_t cluster) const { return l2_ + 8 * size_t(cluster); }

    // Opens the image as it stands in the folder, through the qcow2 reader alone.
    vpc::OpenedImage Open() {
        WriteBytes(folder_ / "edited.qcow2", image_);
        vpc::OpenedFile file =
            vpc::OpenDiskFile((folder_ / "edited.qcow2").string(), vpc::DiskFileObserver{});
        if (file.Refused()) return std::move(file).TakeRefusal();
        return vpc::OpenQcow2Image(std::move(file).Value(), {});
    }

    // Reads guest cluster `cluster` whole into `data`.
    static TransferResult ReadCluster(vpc::DiskImage& disk, uint64_t cluster, Bytes& data) {
        data.assign(Cluster, 0xEE);
        return disk.Read(cluster * Cluster, data.data(), uint32_t(Cluster));
    }

    Bytes Of(const Bytes& disk, uint64_t cluster) const {
        return {disk.begin() + long(cluster * Cluster), disk.begin() + long((cluster + 1) * Cluster)};
    }

    TempDir folder_;
    Bytes backing_;
    Bytes reference_;
    Bytes image_;
    size_t l1_ = 0;
    size_t l2_ = 0;
};

class Qcow2Clusters : public Qcow2Tables, public testing::WithParamInterface<ClusterRow> {};

TEST_P(Qcow2Clusters, ReadAsTheirL2EntryGivesAndAsQemuImgReadsThem) {
    const ClusterRow& row = GetParam();
    const uint64_t entry = Get64(image_, L2Entry(row.cluster));
    Bytes expected = Of(backing_, row.cluster);
    switch (row.kind) {
        case Kind::Allocated:
        case Kind::WrittenInPart:
            ASSERT_EQ(entry & (Copied | Compressed | ReadsAsZeros), Copied) << std::hex << entry;
            ASSERT_NE(entry & OffsetMask, 0u);
            if (row.kind == Kind::Allocated) std::fill(expected.begin(), expected.end(), 0x11);
            else std::fill(expected.begin(), expected.begin() + 512, 0x44);
            break;
        case Kind::Zeros:
            ASSERT_EQ(entry & (Compressed | ReadsAsZeros), ReadsAsZeros) << std::hex << entry;
            ASSERT_FALSE(AllZeros(expected));
            std::fill(expected.begin(), expected.end(), 0);
            break;
        case Kind::CompressedData:
            ASSERT_NE(entry & Compressed, 0u) << std::hex << entry;
            std::fill(expected.begin(), expected.end(), 0x33);
            break;
        case Kind::Unallocated: ASSERT_EQ(entry, 0u); break;
    }
    ASSERT_EQ(Of(reference_, row.cluster), expected) << "qemu-img reads the cluster otherwise";

    vpc::OpenedImage disk = Open();
    ASSERT_FALSE(disk.Refused()) << disk.Why();
    EXPECT_EQ(disk.Value()->Size(), DiskSize);
    Bytes read;
    ASSERT_EQ(ReadCluster(*disk.Value(), row.cluster, read), TransferResult::Done)
        << disk.Value()->ReadProblem();
    EXPECT_EQ(read, expected);
    // A sector alone, in the cluster's middle, reads the same bytes.
    Bytes sector(512);
    ASSERT_EQ(disk.Value()->Read(row.cluster * Cluster + 7 * 512, sector.data(), 512), TransferResult::Done);
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), expected.begin() + 7 * 512));
}

INSTANTIATE_TEST_SUITE_P(MadeByQemuIo, Qcow2Clusters, testing::ValuesIn(ClusterRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A read across every kind at once, from the middle of one cluster to the
// middle of another, is the reference's bytes.
TEST_F(Qcow2Tables, AReadAcrossClustersOfEveryKindIsQemuImgsReading) {
    vpc::OpenedImage disk = Open();
    ASSERT_FALSE(disk.Refused()) << disk.Why();
    const uint64_t from = Cluster / 2 + 512;
    Bytes read(5 * Cluster);
    ASSERT_EQ(disk.Value()->Read(from, read.data(), uint32_t(read.size())), TransferResult::Done)
        << disk.Value()->ReadProblem();
    EXPECT_TRUE(std::equal(read.begin(), read.end(), reference_.begin() + long(from)));
    EXPECT_EQ(disk.Value()->Read(DiskSize, read.data(), 512), TransferResult::PastTheEnd);
}

// An entry edited to name what the file does not hold: the reads of the
// clusters it maps fail, naming the file and the fault, and every other
// cluster still reads as qemu-img reads it.
struct DamagedEntryRow {
    const char* name;
    std::function<void(Bytes& image, size_t l1, size_t l2)> edit;
    std::vector<uint64_t> failing;  // the guest clusters whose reads fail
    const char* problem;            // in the read's problem
};

void PrintTo(const DamagedEntryRow& row, std::ostream* out) { *out << row.name; }

// An L1 entry maps every cluster of this small disk.
std::vector<uint64_t> AllClusters() {
    std::vector<uint64_t> clusters(DiskSize / Cluster);
    for (uint64_t cluster = 0; cluster < clusters.size(); ++cluster) clusters[cluster] = cluster;
    return clusters;
}

const DamagedEntryRow DamagedEntryRows[] = {
    {"DataClusterPastTheFilesEnd",
     [](Bytes& image, size_t, size_t l2) { Put64(image, l2, Copied | 1ull << 40); },
     {0},
     "past the file's end"},
    {"DataClusterOffItsBoundary",
     [](Bytes& image, size_t, size_t l2) { Put64(image, l2, Get64(image, l2) + 512); },
     {0},
     "off a cluster boundary"},
    {"CompressedClusterPastTheFilesEnd",
     [](Bytes& image, size_t, size_t l2) { Put64(image, l2 + 3 * 8, Compressed | 1ull << 40); },
     {3},
     "past the file's end"},
    {"L2TableOffItsBoundary",
     [](Bytes& image, size_t l1, size_t) { Put64(image, l1, Get64(image, l1) + 512); }, AllClusters(),
     "off a cluster boundary"},
    {"L2TablePastTheFilesEnd", [](Bytes& image, size_t l1, size_t) { Put64(image, l1, Copied | 1ull << 40); },
     AllClusters(), "past the file's end"},
};

class Qcow2DamagedEntries : public Qcow2Tables, public testing::WithParamInterface<DamagedEntryRow> {};

TEST_P(Qcow2DamagedEntries, FailTheReadsOfTheClustersTheyMapAndOfNoOther) {
    const DamagedEntryRow& row = GetParam();
    row.edit(image_, l1_, l2_);
    vpc::OpenedImage disk = Open();
    ASSERT_FALSE(disk.Refused()) << disk.Why();
    Bytes read;
    for (uint64_t cluster = 0; cluster < DiskSize / Cluster; ++cluster) {
        const bool fails = std::find(row.failing.begin(), row.failing.end(), cluster) != row.failing.end();
        const TransferResult result = ReadCluster(*disk.Value(), cluster, read);
        if (fails) {
            EXPECT_EQ(result, TransferResult::Unreadable) << "cluster " << cluster;
            EXPECT_NE(disk.Value()->ReadProblem().find("edited.qcow2"), std::string::npos)
                << disk.Value()->ReadProblem();
            EXPECT_NE(disk.Value()->ReadProblem().find(row.problem), std::string::npos)
                << disk.Value()->ReadProblem();
        } else {
            ASSERT_EQ(result, TransferResult::Done)
                << "cluster " << cluster << ": " << disk.Value()->ReadProblem();
            EXPECT_EQ(read, Of(reference_, cluster)) << "cluster " << cluster;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Edited, Qcow2DamagedEntries, testing::ValuesIn(DamagedEntryRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The L1 table must lie in the file and on a cluster boundary: an image
// whose header places it elsewhere is refused when opened, not at a read.
TEST_F(Qcow2Tables, AnL1TableOutsideTheFileOrOffItsBoundaryIsRefusedAtTheOpen) {
    for (const uint64_t l1 : {uint64_t(l1_ + 512), uint64_t{1} << 40}) {
        Put64(image_, 40, l1);
        vpc::OpenedImage disk = Open();
        ASSERT_TRUE(disk.Refused()) << "L1 table at byte " << l1;
        EXPECT_NE(disk.Why().find("its L1 table lies outside the file"), std::string::npos) << disk.Why();
    }
}

}  // namespace
}  // namespace bootward::test
