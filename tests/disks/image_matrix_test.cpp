// SPDX-License-Identifier: MIT
// The disk formats against their reference: each image is made by qemu-img
// and qemu-io from one raw disk, and every sector the virtual PC reads of it
// must be byte for byte what `qemu-img convert -O raw` makes of it. Damaged
// images, made by cutting or editing good ones, must be refused when opened
// or fail the reads of what they no longer hold, never read as something.
//
// A row's recipe is a shell command run in the case's folder, with $RAW
// naming the raw disk (4 MiB, partitioned, a FAT file system, and patterned,
// random and empty ranges) and $OUT the image to make. An edit, where a row
// has one, changes the made image afterwards, as a damaged or unusual file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/host/disk_image.h"
#include "tests/support/fixtures.h"

namespace bootward::test {
namespace {

namespace fs = std::filesystem;
using vpc::TransferResult;

constexpr uint64_t Sector = 512;

uint64_t Get(const Bytes& bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t index = 0; index < width; ++index) value = value << 8 | bytes.at(at + index);
    return value;
}

void Put(Bytes& bytes, size_t at, size_t width, uint64_t value) {
    for (size_t index = 0; index < width; ++index) bytes.at(at + width - 1 - index) = uint8_t(value >> 8 * index);
}

// The parts of a qcow2 image an edit aims at, found as the format lays them out.
struct Qcow2Map {
    uint64_t clusterSize;
    size_t l1;
    size_t l1Entries;
    // Where the first L1 entry naming an L2 table lies, and that table's first entry naming data.
    size_t firstL1Entry = 0;
    size_t firstL2Entry = 0;
};

Qcow2Map MapOf(const Bytes& image) {
    Qcow2Map map{uint64_t{1} << Get(image, 20, 4), size_t(Get(image, 40, 8)), size_t(Get(image, 36, 4))};
    for (size_t index = 0; index < map.l1Entries && map.firstL2Entry == 0; ++index) {
        const size_t at = map.l1 + 8 * index;
        const uint64_t table = Get(image, at, 8) & 0x00FFFFFFFFFFFE00;
        if (table == 0) continue;
        for (size_t entry = 0; entry < map.clusterSize / 8; ++entry)
            if ((Get(image, size_t(table) + 8 * entry, 8) & 0x3FFFFFFFFFFFFFFF) != 0) {
                map.firstL1Entry = at;
                map.firstL2Entry = size_t(table) + 8 * entry;
                break;
            }
    }
    return map;
}

using Edit = std::function<void(const fs::path& image)>;

Edit EditBytes(std::function<void(Bytes&)> change) {
    return [change](const fs::path& image) {
        Bytes bytes = ReadBytes(image);
        change(bytes);
        WriteBytes(image, bytes);
    };
}

// The header extension of `type` renamed to one no reader knows, so it is
// skipped: the backing format's, to make a parent be told by its content.
Edit ForgetExtension(uint32_t type) {
    return EditBytes([type](Bytes& image) {
        size_t at = Get(image, 4, 4) == 2 ? 72 : size_t(Get(image, 100, 4));
        while (Get(image, at, 4) != 0) {
            if (Get(image, at, 4) == type) Put(image, at, 4, 0x6F746865);  // "othe"
            at += 8 + (Get(image, at + 4, 4) + 7) / 8 * 8;
        }
    });
}

struct ImageRow {
    const char* name;
    const char* recipe;
    const char* format;  // as the dump names it
    Edit edit = nullptr;
};

void PrintTo(const ImageRow& row, std::ostream* out) { *out << row.name; }

// A chain of `parents` qcow2 images over the raw disk, each writing a sector of its own.
std::string Chain(int parents) {
    std::string recipe = "cp \"$RAW\" p0.raw";
    std::string below = "p0.raw";
    std::string format = "raw";
    for (int depth = 1; depth <= parents; ++depth) {
        const std::string image = depth == parents ? "\"$OUT\"" : "p" + std::to_string(depth) + ".qcow2";
        recipe += " && qemu-img create -q -f qcow2 -b " + below + " -F " + format + " " + image +
                  " && qemu-io -f qcow2 -c 'write -q -P " + std::to_string(depth) + " " + std::to_string(depth * 4) +
                  "k 512' " + image;
        below = image;
        format = "qcow2";
    }
    return recipe;
}

const std::string Chain16 = Chain(16);
const std::string Chain17 = Chain(17);

const ImageRow ImageRows[] = {
    {"Qcow2V2", "qemu-img convert -O qcow2 -o compat=0.10 \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2V3Clusters512", "qemu-img convert -O qcow2 -o cluster_size=512 \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2V3Clusters4K", "qemu-img convert -O qcow2 -o cluster_size=4k \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2V3Clusters64K", "qemu-img convert -O qcow2 \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2V3Clusters2M", "qemu-img convert -O qcow2 -o cluster_size=2M \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2V2Compressed", "qemu-img convert -c -O qcow2 -o compat=0.10 \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2V3Compressed512", "qemu-img convert -c -O qcow2 -o cluster_size=512 \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2V3Compressed64K", "qemu-img convert -c -O qcow2 \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2V3Compressed2M", "qemu-img convert -c -O qcow2 -o cluster_size=2M \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2V3OddSizeCompressed2M",
     "cp \"$RAW\" odd.raw && truncate -s 4197888 odd.raw && qemu-img convert -c -O qcow2 -o cluster_size=2M odd.raw "
     "\"$OUT\"",
     "qcow"},
    {"Qcow2V3ZeroClusters",
     "qemu-img convert -O qcow2 \"$RAW\" \"$OUT\" && qemu-io -f qcow2 -c 'write -q -z 1M 64k' "
     "-c 'write -q -z 2M 128k' \"$OUT\"",
     "qcow"},
    {"Qcow2V3ZeroClustersOverItsBase",
     "qemu-img convert -O qcow2 \"$RAW\" base.qcow2 && qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 \"$OUT\" "
     "&& qemu-io -f qcow2 -c 'write -q -z 1M 64k' -c 'write -q -z 0 4k' -c 'write -q -P 0x11 64k 4k' \"$OUT\"",
     "qcow"},
    {"Qcow2V2ZeroWritesOverItsBase",
     "qemu-img convert -O qcow2 -o compat=0.10 \"$RAW\" base.qcow2 && qemu-img create -q -f qcow2 -o compat=0.10 "
     "-b base.qcow2 -F qcow2 \"$OUT\" && qemu-io -f qcow2 -c 'write -q -z 1M 64k' \"$OUT\"",
     "qcow"},
    {"Qcow2V3ZeroClustersCompressedBase",
     "qemu-img convert -c -O qcow2 -o cluster_size=4k \"$RAW\" base.qcow2 && qemu-img create -q -f qcow2 -o "
     "cluster_size=512 -b base.qcow2 -F qcow2 \"$OUT\" && qemu-io -f qcow2 -c 'write -q -z 1M 1536' \"$OUT\"",
     "qcow"},
    {"Qcow2OverARawBase",
     "cp \"$RAW\" base.raw && qemu-img create -q -f qcow2 -b base.raw -F raw \"$OUT\" && qemu-io -f qcow2 -c "
     "'write -q -P 0x22 1M 512' \"$OUT\"",
     "qcow"},
    {"Qcow2OverARawBaseThatLooksLikeQcow2",
     "qemu-img convert -O qcow2 \"$RAW\" base.raw && qemu-img create -q -f qcow2 -b base.raw -F raw \"$OUT\"",
     "qcow"},
    {"Qcow2OverARawBaseToldByContent",
     "cp \"$RAW\" base.raw && qemu-img create -q -f qcow2 -b base.raw -F raw \"$OUT\"", "qcow",
     ForgetExtension(0xE2792ACA)},
    {"Qcow2OverAQcow2BaseToldByContent",
     "qemu-img convert -O qcow2 \"$RAW\" base.qcow2 && qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 \"$OUT\"",
     "qcow", ForgetExtension(0xE2792ACA)},
    {"Qcow2OverAShorterRawBase",
     "head -c 1536k \"$RAW\" > base.raw && qemu-img create -q -f qcow2 -b base.raw -F raw \"$OUT\" 4M && "
     "qemu-io -f qcow2 -c 'write -q -P 0x33 3M 4k' \"$OUT\"",
     "qcow"},
    {"Qcow2OverALongerBase",
     "cp \"$RAW\" base.raw && truncate -s 8M base.raw && qemu-img create -q -f qcow2 -b base.raw -F raw \"$OUT\" 3M",
     "qcow"},
    {"Qcow2OverABaseInAFolder",
     "mkdir -p under && cp \"$RAW\" under/base.raw && qemu-img create -q -f qcow2 -b base.raw -F raw "
     "under/mid.qcow2 && qemu-img create -q -f qcow2 -b under/mid.qcow2 -F qcow2 \"$OUT\"",
     "qcow"},
    {"Qcow2OverABaseByAbsoluteName",
     "cp \"$RAW\" base.raw && qemu-img create -q -f qcow2 -b \"$PWD/base.raw\" -F raw \"$OUT\"", "qcow"},
    {"Qcow2OverAVmdkBase",
     "qemu-img convert -O vmdk \"$RAW\" base.vmdk && qemu-img create -q -f qcow2 -b base.vmdk -F vmdk \"$OUT\" && "
     "qemu-io -f qcow2 -c 'write -q -z 1M 4k' \"$OUT\"",
     "qcow"},
    {"Qcow2OverAVhdBase",
     "qemu-img convert -O vpc -o subformat=fixed \"$RAW\" base.vhd && qemu-img create -q -f qcow2 -b base.vhd -F vpc "
     "\"$OUT\"",
     "qcow"},
    {"Qcow2ChainOfSixteen", Chain16.c_str(), "qcow"},
    {"Qcow2Dirty", "qemu-img convert -O qcow2 \"$RAW\" \"$OUT\"", "qcow",
     EditBytes([](Bytes& image) { image[79] |= 1; })},
    {"Qcow1", "qemu-img convert -O qcow \"$RAW\" \"$OUT\"", "qcow"},
};

// The raw disk every row starts from.
void MakeRawDisk(const fs::path& raw) {
    MakeHardDisk(raw, 4, "start=2048, type=6, bootable\n");
    ASSERT_TRUE(Shell("qemu-io -f raw -c 'write -q -P 0x5a 1088k 192k' -c 'write -q -P 0xc3 3m 4k' -c "
                      "'write -q -P 0x7e 4095k 1k' '" + raw.string() + "'"));
    ASSERT_TRUE(Shell("head -c 65536 /dev/urandom | dd of='" + raw.string() +
                      "' bs=4k seek=600 conv=notrunc status=none"));
}

class ImageCase : public testing::Test {
protected:
    // Makes the row's image in a fresh folder and its reference.
    void Make(const char* recipe, const Edit& edit, bool withReference = true) {
        ASSERT_NO_FATAL_FAILURE(MakeRawDisk(folder_ / "raw.img"));
        ASSERT_TRUE(Shell("cd '" + folder_.Path().string() + "' && RAW=raw.img OUT=disk.image && " + recipe));
        if (withReference) {
            ASSERT_TRUE(Shell("cd '" + folder_.Path().string() +
                              "' && qemu-img convert -O raw disk.image reference.raw"));
            reference_ = ReadBytes(folder_ / "reference.raw");
        }
        if (edit) edit(folder_ / "disk.image");
    }

    vpc::OpenedImage Open() { return vpc::OpenDiskImage(folder_ / "disk.image", vpc::DriveFormat::Detect); }

    TempDir folder_;
    Bytes reference_;
};

// Reads the whole disk in runs of `count` sectors (a count that crosses
// cluster boundaries at changing places), and a few sectors alone.
void ExpectReadsLikeTheReference(vpc::DiskImage& image, const Bytes& reference) {
    ASSERT_EQ(image.Size(), reference.size());
    constexpr uint64_t Count = 127;
    Bytes run(Count * Sector);
    for (uint64_t first = 0; first * Sector < reference.size(); first += Count) {
        const uint64_t sectors = std::min<uint64_t>(Count, reference.size() / Sector - first);
        ASSERT_EQ(image.Read(first * Sector, run.data(), uint32_t(sectors * Sector)), TransferResult::Done)
            << "sectors from " << first;
        ASSERT_TRUE(std::equal(run.begin(), run.begin() + long(sectors * Sector), reference.begin() + long(first * Sector)))
            << "sectors from " << first << " differ from the reference";
    }
    for (const uint64_t sector : {uint64_t{0}, uint64_t{2048}, uint64_t{2049}, reference.size() / Sector - 1}) {
        if (sector * Sector >= reference.size()) continue;
        ASSERT_EQ(image.Read(sector * Sector, run.data(), Sector), TransferResult::Done) << "sector " << sector;
        EXPECT_TRUE(std::equal(run.begin(), run.begin() + Sector, reference.begin() + long(sector * Sector)))
            << "sector " << sector;
    }
    EXPECT_EQ(image.Read(reference.size(), run.data(), Sector), TransferResult::PastTheEnd);
}

class ImageMatrix : public ImageCase, public testing::WithParamInterface<ImageRow> {};

TEST_P(ImageMatrix, ReadsEverySectorAsTheReferenceDoes) {
    ASSERT_NO_FATAL_FAILURE(Make(GetParam().recipe, GetParam().edit));
    const vpc::OpenedImage opened = Open();
    ASSERT_TRUE(opened.image) << opened.problem;
    EXPECT_EQ(vpc::FormatName(opened.image->Format()), GetParam().format);
    ASSERT_NO_FATAL_FAILURE(ExpectReadsLikeTheReference(*opened.image, reference_));
}

INSTANTIATE_TEST_SUITE_P(QemuImg, ImageMatrix, testing::ValuesIn(ImageRows),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Damaged and unusual images ---

struct DamagedRow {
    const char* name;
    const char* recipe;
    Edit edit;
    // What the refusal says; null when the image opens and a read of what
    // it does not hold fails instead.
    const char* refusal;
};

void PrintTo(const DamagedRow& row, std::ostream* out) { *out << row.name; }

constexpr const char* Qcow2 = "qemu-img convert -O qcow2 \"$RAW\" \"$OUT\"";
constexpr const char* Qcow2Compressed = "qemu-img convert -c -O qcow2 \"$RAW\" \"$OUT\"";
constexpr const char* Qcow2V2 = "qemu-img convert -O qcow2 -o compat=0.10 \"$RAW\" \"$OUT\"";
constexpr const char* OverRaw = "cp \"$RAW\" base.raw && qemu-img create -q -f qcow2 -b base.raw -F raw \"$OUT\"";

Edit CutBy(uint64_t bytes) {
    return [bytes](const fs::path& image) { fs::resize_file(image, fs::file_size(image) - bytes); };
}

Edit Then(std::string command) {
    return [command](const fs::path& image) {
        ASSERT_TRUE(test::Shell("cd '" + image.parent_path().string() + "' && OUT=disk.image && " + command));
    };
}

const DamagedRow DamagedRows[] = {
    {"CutInsideADataCluster", Qcow2, CutBy(1000), nullptr},
    {"CutInsideACompressedCluster", Qcow2Compressed,
     EditBytes([](Bytes& image) {
         // Cut a few bytes into the compressed stream that lies last in the file.
         const Qcow2Map map = MapOf(image);
         const uint64_t table = Get(image, map.firstL1Entry, 8) & 0x00FFFFFFFFFFFE00;
         uint64_t last = 0;
         for (size_t entry = 0; entry < map.clusterSize / 8; ++entry) {
             const uint64_t value = Get(image, size_t(table) + 8 * entry, 8);
             if ((value >> 62 & 1) != 0) last = std::max(last, value & ((uint64_t{1} << 54) - 1));
         }
         ASSERT_NE(last, 0u) << "no compressed cluster";
         image.resize(size_t(last) + 8);
     }),
     nullptr},
    {"L2EntryPastTheEnd", Qcow2,
     EditBytes([](Bytes& image) { Put(image, MapOf(image).firstL2Entry, 8, uint64_t{1} << 63 | uint64_t{1} << 40); }),
     nullptr},
    {"L2TablePastTheEnd", Qcow2,
     EditBytes([](Bytes& image) { Put(image, MapOf(image).firstL1Entry, 8, uint64_t{1} << 63 | uint64_t{1} << 40); }),
     nullptr},
    {"L2TableUnaligned", Qcow2,
     EditBytes([](Bytes& image) {
         const size_t at = MapOf(image).firstL1Entry;
         Put(image, at, 8, Get(image, at, 8) + 512);
     }),
     nullptr},
    {"CompressedClusterPastTheEnd", Qcow2Compressed,
     EditBytes([](Bytes& image) {
         const size_t at = MapOf(image).firstL2Entry;
         Put(image, at, 8, (Get(image, at, 8) & ~((uint64_t{1} << 54) - 1)) | (image.size() + 8));
     }),
     nullptr},
    {"CompressedClusterNotDeflate", Qcow2Compressed,
     EditBytes([](Bytes& image) {
         const uint64_t entry = Get(image, MapOf(image).firstL2Entry, 8);
         const size_t data = size_t(entry & ((uint64_t{1} << 54) - 1));
         std::fill_n(image.begin() + long(data), 16, uint8_t{0xFF});
     }),
     nullptr},
    {"ReservedBitInAnL2Entry", Qcow2,
     EditBytes([](Bytes& image) {
         const size_t at = MapOf(image).firstL2Entry;
         Put(image, at, 8, Get(image, at, 8) | uint64_t{1} << 56);
     }),
     nullptr},
    {"ZeroFlagInVersion2", Qcow2V2,
     EditBytes([](Bytes& image) {
         const size_t at = MapOf(image).firstL2Entry;
         Put(image, at, 8, Get(image, at, 8) | 1);
     }),
     nullptr},
    {"L1TablePastTheEnd", Qcow2, EditBytes([](Bytes& image) { Put(image, 40, 8, uint64_t{1} << 40); }),
     "its L1 table lies outside the file"},
    {"L1TableTooSmall", Qcow2, EditBytes([](Bytes& image) { Put(image, 24, 8, uint64_t{1} << 40); }),
     "its L1 table is too small"},
    {"HeaderCutShort", Qcow2, EditBytes([](Bytes& image) { image.resize(90); }), "its header is cut short"},
    {"ClusterBitsOutOfBounds", Qcow2, EditBytes([](Bytes& image) { Put(image, 20, 4, 30); }),
     "clusters of 2^30 bytes"},
    {"Version4", Qcow2, EditBytes([](Bytes& image) { Put(image, 4, 4, 4); }), "is of version 4"},
    {"UnknownIncompatibleFeature", Qcow2, EditBytes([](Bytes& image) { image[79] |= 0x20; }),
     "needs incompatible feature 5"},
    {"MarkedCorrupt", Qcow2, EditBytes([](Bytes& image) { image[79] |= 2; }), "marked as corrupt"},
    {"ExternalDataFile", "qemu-img create -q -f qcow2 -o data_file=data.raw \"$OUT\" 4M", nullptr,
     "external data file"},
    {"ExtendedL2Entries", "qemu-img convert -O qcow2 -o extended_l2=on \"$RAW\" \"$OUT\"", nullptr,
     "extended L2 entries"},
    {"Zstd", "qemu-img convert -c -O qcow2 -o compression_type=zstd \"$RAW\" \"$OUT\"", nullptr, "zstd"},
    {"Encrypted",
     "qemu-img create -q -f qcow2 --object secret,id=key,data=word -o encrypt.format=aes,encrypt.key-secret=key "
     "\"$OUT\" 4M",
     nullptr, "is encrypted"},
    {"BackingNameOutsideTheFirstCluster", OverRaw, EditBytes([](Bytes& image) { Put(image, 8, 8, 65530); }),
     "its backing file's name lies outside its first cluster"},
    {"BackingMissing", OverRaw, Then("rm base.raw"), "cannot open 'base.raw'"},
    {"BackingAFifo", OverRaw, Then("rm base.raw && mkfifo base.raw"), "neither a regular file nor a block device"},
    {"BackingAFolder", OverRaw, Then("rm base.raw && mkdir base.raw"), "neither a regular file nor a block device"},
    {"BackingItself", Qcow2, Then("qemu-img rebase -u -b disk.image -F qcow2 \"$OUT\""),
     "the chain of parent images loops"},
    {"BackingLoop", "qemu-img convert -O qcow2 \"$RAW\" a.qcow2 && qemu-img create -q -f qcow2 -b a.qcow2 -F qcow2 "
                    "\"$OUT\"",
     Then("qemu-img rebase -u -b disk.image -F qcow2 a.qcow2"), "the chain of parent images loops"},
    {"BackingChainOfSeventeen", Chain17.c_str(), nullptr, "deeper than 16"},
    {"BackingFormatUnknown", OverRaw, Then("qemu-img rebase -u -b base.raw -F qed \"$OUT\""),
     "recorded in format 'qed'"},
    {"BackingNotItsRecordedFormat", OverRaw, Then("qemu-img rebase -u -b base.raw -F qcow2 \"$OUT\""),
     "is not the qcow2 image it is recorded as"},
};

class DamagedImages : public ImageCase, public testing::WithParamInterface<DamagedRow> {};

TEST_P(DamagedImages, AreRefusedOrFailTheReadsOfWhatTheyDoNotHold) {
    const DamagedRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(Make(row.recipe, row.edit, row.refusal == nullptr));
    const vpc::OpenedImage opened = Open();
    if (row.refusal != nullptr) {
        ASSERT_FALSE(opened.image);
        EXPECT_NE(opened.problem.find(row.refusal), std::string::npos) << opened.problem;
        EXPECT_NE(opened.problem.find("qemu-img convert -O raw"), std::string::npos) << opened.problem;
        return;
    }
    ASSERT_TRUE(opened.image) << opened.problem;
    // Every sector reads as the undamaged image did, or fails: none reads as something else.
    Bytes sector(Sector);
    uint64_t failed = 0;
    for (uint64_t first = 0; first * Sector < reference_.size(); ++first) {
        const TransferResult result = opened.image->Read(first * Sector, sector.data(), Sector);
        if (result == TransferResult::Unreadable) {
            ++failed;
            continue;
        }
        ASSERT_EQ(result, TransferResult::Done) << "sector " << first;
        ASSERT_TRUE(std::equal(sector.begin(), sector.end(), reference_.begin() + long(first * Sector)))
            << "sector " << first << " reads as something the image does not hold";
    }
    EXPECT_GT(failed, 0u) << "no read failed";
}

INSTANTIATE_TEST_SUITE_P(QemuImg, DamagedImages, testing::ValuesIn(DamagedRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bootward::test
