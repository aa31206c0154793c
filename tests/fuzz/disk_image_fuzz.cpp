// SPDX-License-Identifier: MIT
// Fuzz target: arbitrary bytes as a disk image, told by its content (any
// format of the formats' table, raw included), with a second file beside it
// that the image may name as its parent, backing file or extent, opened by
// the disks' library alone, as a drive opens it, without the machine. Then the reads of
// a check are made: the partition table, each used entry's first sector,
// and sectors the input picks, one at a time and in a run. The image must
// be refused with one line or opened; every file it opens must reach the
// observer open, as the image first; each read must give a result, leave
// the bytes around its buffer alone, and give the same result and bytes
// when made again; and neither file may change.
//
// Input: a 4-byte big-endian length N, the N bytes of the image (disk.img),
// then the rest as the file beside it (parent.img). An input shorter than
// four bytes, or whose N runs past its end, is the image alone. The folder
// also holds a pipe (pipe.img) and a folder (folder.img) for an image to
// name, which must be refused without waiting.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/disks/disk_formats.h"
#include "tests/fuzz/fuzz_folder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
namespace vpc = bootward::vpc;
using bootward::fuzz::Require;

constexpr uint8_t Canary = 0xC5;
constexpr size_t CanaryLength = 16;
constexpr uint32_t Sector = 512;
constexpr uint32_t RunOfSectors = 9;

void FillFolder(const fs::path& folder) {
    Require(mkfifo((folder / "pipe.img").c_str(), 0600) == 0);
    fs::create_directory(folder / "folder.img");
}

const fs::path& Folder() { return bootward::fuzz::ProcessFolder(FillFolder); }

void WriteFile(const fs::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Require(out.good());
}

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct CanariedRun {
    std::array<uint8_t, CanaryLength> before;
    std::array<uint8_t, RunOfSectors * Sector> sectors;
    std::array<uint8_t, CanaryLength> after;
};

struct SectorRead {
    vpc::TransferResult result;
    std::array<uint8_t, RunOfSectors * Sector> bytes;
};

// `count` sectors from `lba` on, into a buffer between canaries.
SectorRead ReadSectors(vpc::DiskImage& image, uint64_t lba, uint32_t count) {
    CanariedRun buffer{};
    buffer.before.fill(Canary);
    buffer.after.fill(Canary);
    buffer.sectors.fill(Canary);
    const vpc::TransferResult result = image.Read(lba * Sector, buffer.sectors.data(), count * Sector);
    for (const uint8_t byte : buffer.before) Require(byte == Canary);
    for (const uint8_t byte : buffer.after) Require(byte == Canary);
    for (size_t at = count * Sector; at < buffer.sectors.size(); ++at) Require(buffer.sectors[at] == Canary);
    Require(result == vpc::TransferResult::Done || result == vpc::TransferResult::PastTheEnd ||
            result == vpc::TransferResult::Unreadable || result == vpc::TransferResult::HostFailure);
    if (result == vpc::TransferResult::Unreadable)
        Require(image.ReadProblem().find('\n') == std::string::npos);
    return {result, buffer.sectors};
}

// Read twice: a disk gives the same answer for the same sectors; a run of
// them past the disk's end is past the end.
SectorRead ReadSteadily(vpc::DiskImage& image, uint64_t lba, uint32_t count = 1) {
    const SectorRead first = ReadSectors(image, lba, count);
    const SectorRead again = ReadSectors(image, lba, count);
    Require(first.result == again.result);
    if (first.result == vpc::TransferResult::Done) Require(first.bytes == again.bytes);
    if ((lba + count) * Sector > image.Size()) Require(first.result == vpc::TransferResult::PastTheEnd);
    return first;
}

uint32_t Little32(const uint8_t* at) { return at[0] | at[1] << 8 | at[2] << 16 | uint32_t{at[3]} << 24; }

// The reads of a check: the partition table, then the first sector of each
// used entry at the LBA it gives; then the sectors the input's last bytes
// pick, alone and as the first of a run.
void ReadAsACheckDoes(vpc::DiskImage& image, const uint8_t* data, size_t size) {
    const SectorRead table = ReadSteadily(image, 0);
    if (table.result == vpc::TransferResult::Done && table.bytes[510] == 0x55 && table.bytes[511] == 0xAA)
        for (size_t entry = 0; entry < 4; ++entry) {
            const uint8_t* at = table.bytes.data() + 446 + 16 * entry;
            if (at[4] != 0) ReadSteadily(image, Little32(at + 8));
        }
    for (size_t pick = 0; pick < 3 && pick * 4 + 4 <= size; ++pick) {
        const uint8_t* at = data + size - 4 * (pick + 1);
        const uint64_t lba = Little32(at) & 0xFFFFFF;
        ReadSteadily(image, lba);
        ReadSteadily(image, lba, RunOfSectors);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t imageSize = size;
    const uint8_t* image = data;
    if (size >= 4) {
        const size_t declared =
            size_t{data[0]} << 24 | size_t{data[1]} << 16 | size_t{data[2]} << 8 | data[3];
        if (declared <= size - 4) {
            imageSize = declared;
            image = data + 4;
        }
    }
    const fs::path& folder = Folder();
    WriteFile(folder / "disk.img", image, imageSize);
    const uint8_t* parent = image + imageSize;
    const size_t parentSize = image == data ? 0 : size - 4 - imageSize;
    WriteFile(folder / "parent.img", parent, parentSize);
    const Bytes diskBefore = ReadFile(folder / "disk.img");
    const Bytes parentBefore = ReadFile(folder / "parent.img");

    size_t observed = 0;
    const vpc::OpenedImage opened =
        vpc::OpenDiskImage(folder / "disk.img", std::nullopt,
                           [&](int descriptor, const struct stat& status, const fs::path&,
                               vpc::DiskFileRole role) -> vpc::Refusable<void> {
                               struct stat open {};
                               Require(fstat(descriptor, &open) == 0 && open.st_ino == status.st_ino);
                               Require((role == vpc::DiskFileRole::Image) == (observed++ == 0));
                               return {};
                           });
    // A refusal in one line of words; a disk, never a null one.
    if (opened.Refused()) {
        Require(!opened.Why().empty() && opened.Why().find('\n') == std::string::npos);
    } else {
        Require(opened.Value() != nullptr && observed >= 1);
        ReadAsACheckDoes(*opened.Value(), data, size);
    }
    Require(ReadFile(folder / "disk.img") == diskBefore);
    Require(ReadFile(folder / "parent.img") == parentBefore);
    return 0;
}
