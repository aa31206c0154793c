// SPDX-License-Identifier: MIT
// Disk fixtures made with Debian's file-system tools.
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace bootward::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/bootward-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool Shell(const std::string& command) {
    const std::string quiet = command + " >/dev/null 2>&1";
    const int status = std::system(quiet.c_str());
    if (status != 0) {
        ADD_FAILURE() << "command failed (" << status << "): " << command;
        return false;
    }
    return true;
}

std::string ShellOutput(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return text;
    }
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
    const int status = pclose(pipe);
    if (status != 0) ADD_FAILURE() << "command failed (" << status << "): " << command;
    return text;
}

static std::string Quote(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

LoopDevice::LoopDevice(const std::filesystem::path& image, bool readOnly, Partitions partitions,
                       uint64_t offset) {
    if (!std::filesystem::exists("/dev/loop-control")) return;
    const std::string command = "losetup -f --show " + std::string(readOnly ? "-r " : "") +
                                (partitions == Partitions::Scanned ? "-P " : "") +
                                (offset != 0 ? "-o " + std::to_string(offset) + " " : "") + Quote(image) +
                                " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return;
    char line[256] = "";
    if (std::fgets(line, sizeof line, pipe) != nullptr) device_ = std::string(line, std::strcspn(line, "\n"));
    if (pclose(pipe) != 0) device_.clear();
    // Without udev the scan's nodes may not appear: partx asks again.
    if (!device_.empty() && partitions == Partitions::Scanned) Shell("partx -a " + device_ + " || true");
}

LoopDevice::~LoopDevice() {
    if (!device_.empty()) Shell("losetup -d " + device_);
}

void MakeFloppy(const std::filesystem::path& image, int kilobytes) {
    std::filesystem::remove(image);
    Shell("mkfs.fat -C " + Quote(image) + " " + std::to_string(kilobytes));
}

void MakeHardDisk(const std::filesystem::path& image, int megabytes, const std::string& layout) {
    std::filesystem::remove(image);
    Shell("truncate -s " + std::to_string(megabytes) + "M " + Quote(image));
    Shell("printf '%s' '" + layout + "' | sfdisk --no-reread --no-tell-kernel " + Quote(image));
    const Bytes mbr = ReadImageSector(image, 0);
    const uint64_t sectors =
        uint64_t(mbr[458]) | uint64_t(mbr[459]) << 8 | uint64_t(mbr[460]) << 16 | uint64_t(mbr[461]) << 24;
    // mkfs.fat takes the file system's size in KiB.
    Shell("mkfs.fat --offset=" + std::to_string(PartitionStart(image, 1)) + " " + Quote(image) + " " +
          std::to_string(sectors / 2));
}

uint64_t PartitionStart(const std::filesystem::path& image, int number) {
    const Bytes mbr = ReadImageSector(image, 0);
    const size_t at = 446 + 16 * (number - 1) + 8;
    return uint64_t(mbr[at]) | uint64_t(mbr[at + 1]) << 8 | uint64_t(mbr[at + 2]) << 16 |
           uint64_t(mbr[at + 3]) << 24;
}

// In one read: the programs' files run to megabytes, and the tests are built
// without optimisation, where a byte-wise stream copy costs seconds.
Bytes ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return {};
    Bytes bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

void WriteBytes(const std::filesystem::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadImageSector(const std::filesystem::path& image, uint64_t lba) {
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(lba * 512));
    Bytes sector(512);
    in.read(reinterpret_cast<char*>(sector.data()), 512);
    if (in.gcount() != 512) ADD_FAILURE() << "short read of sector " << lba << " of " << image;
    return sector;
}

void WriteImageSector(const std::filesystem::path& image, uint64_t lba, const Bytes& sector) {
    std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(lba * 512));
    out.write(reinterpret_cast<const char*>(sector.data()), static_cast<std::streamsize>(sector.size()));
}

Bytes DdSectors(const std::filesystem::path& image, uint64_t lba, uint64_t count) {
    const std::filesystem::path extracted = image.string() + ".dd";
    Shell("dd if=" + Quote(image) + " of=" + Quote(extracted) + " bs=512 skip=" + std::to_string(lba) +
          " count=" + std::to_string(count));
    Bytes bytes = ReadBytes(extracted);
    std::filesystem::remove(extracted);
    return bytes;
}

std::string TomlPath(const std::filesystem::path& path) {
    std::string quoted = "'";
    quoted += path.string();
    quoted += "'";
    return quoted;
}

namespace {

uint32_t BigEndian32(const Bytes& bytes, size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
           bytes[at + 3];
}

void PutBigEndian32(Bytes& bytes, size_t at, uint32_t value) {
    for (size_t index = 0; index < 4; ++index)
        bytes[at + index] = static_cast<uint8_t>(value >> (24 - 8 * index));
}

// A VHD structure's checksum: the ones' complement of its bytes' sum, taken
// with the checksum field itself as zero.
void Checksum(Bytes& bytes, size_t at, size_t length, size_t field) {
    PutBigEndian32(bytes, at + field, 0);
    uint32_t sum = 0;
    for (size_t index = 0; index < length; ++index) sum += bytes[at + index];
    PutBigEndian32(bytes, at + field, ~sum);
}

}  // namespace

// qemu-img makes no differencing VHD, so one is made from the empty dynamic
// VHD it makes of the parent's size: its footers say "differencing" (type
// 4), its dynamic header names the parent and carries the parent's
// identity. Every block of the child is unallocated, so every sector reads
// through to the parent.
void MakeDifferencingVhd(const std::filesystem::path& child, const std::filesystem::path& parent,
                         const std::string& parentName) {
    const Bytes parentBytes = ReadBytes(parent);
    const size_t parentFooter = parentBytes.size() - 512;
    const uint64_t size = uint64_t{BigEndian32(parentBytes, parentFooter + 48)} << 32 |
                          BigEndian32(parentBytes, parentFooter + 52);
    ASSERT_TRUE(Shell("qemu-img create -q -f vpc " + Quote(child) + " " + std::to_string(size)));
    Bytes bytes = ReadBytes(child);
    ASSERT_EQ(std::equal(bytes.end() - 512 + 48, bytes.end() - 512 + 56,
                         parentBytes.begin() + long(parentFooter) + 48),
              true)
        << "the child's size is the parent's";
    for (const size_t footer : {size_t{0}, bytes.size() - 512}) {
        ASSERT_EQ(std::string(bytes.begin() + long(footer), bytes.begin() + long(footer) + 8), "conectix");
        PutBigEndian32(bytes, footer + 60, 4);
        Checksum(bytes, footer, 512, 64);
    }
    const size_t header = 512;
    ASSERT_EQ(std::string(bytes.begin() + header, bytes.begin() + header + 8), "cxsparse");
    std::copy_n(parentBytes.begin() + long(parentFooter) + 68, 16, bytes.begin() + long(header) + 40);
    PutBigEndian32(bytes, header + 56, BigEndian32(parentBytes, parentFooter + 24));
    const std::string name = parentName.empty() ? parent.filename().string() : parentName;
    std::fill_n(bytes.begin() + long(header) + 64, 512, uint8_t{0});
    for (size_t index = 0; index < name.size(); ++index)
        bytes[header + 64 + 2 * index + 1] = uint8_t(name[index]);
    Checksum(bytes, header, 1024, 36);
    WriteBytes(child, bytes);
}

}  // namespace bootward::test
