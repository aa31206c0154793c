// SPDX-License-Identifier: MIT
// Disk fixtures made with Debian's file-system tools.
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace bootward::test {

// Makes and inspects disk images for tests, mostly by handing command lines to Shell, which turns
// a non-zero exit into a test failure. TempDir and LoopDevice tie a folder and a kernel device to
// the lifetime of an object. The image makers remove an old file, run the tools, and read back the
// partition table where a later step needs its numbers. Sector helpers address images in units of
// 512 bytes. The differencing VHD is the exception: its bytes are patched in memory and written
// back whole.
TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/bootward-XXXXXX";
    // mkdtemp replaces the X's in the string itself, so the path can be taken from `pattern` only
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error_code remove_all reports failure without a filesystem_error, which must not
    // leave a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool Shell(const std::string& command) {
    const std::string quiet = command + " >/dev/null 2>&1";
    // This is a wait status, not the bare exit code: on Linux a command that exits with 1 shows up
    // as 256.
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
    // Appends by count, not as a C string, so zero bytes in the output survive.
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
    const int status = pclose(pipe);
    if (status != 0) ADD_FAILURE() << "command failed (" << status << "): " << command;
    return text;
}

// For the shell, which takes everything between single quotes literally; the path itself must hold
// no single quote.
static std::string Quote(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Set up by the loop ioctls rather than losetup, so that the device is ours
// alone: it clears itself (autoclear) when the last holder closes it, and
// its descriptor stays open while the object lives. Another test's device
// is never detached by name, and a number set free and taken again by
// another test is not ours to detach.
LoopDevice::LoopDevice(const std::filesystem::path& image, bool readOnly, Partitions partitions,
                       uint64_t offset) {
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) return;
    const int backing = open(image.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (backing < 0) {
        close(control);
        return;
    }
    loop_config config{};
    config.fd = static_cast<uint32_t>(backing);
    config.info.lo_offset = offset;
    // Its name as losetup records it: the whole path, cut to the field.
    std::error_code error;
    const std::string name = std::filesystem::canonical(image, error).string();
    std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), name.c_str(), LO_NAME_SIZE - 1);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (readOnly ? LO_FLAGS_READ_ONLY : 0) |
                           (partitions == Partitions::Scanned ? LO_FLAGS_PARTSCAN : 0);
    // Another test may take the free device first: ask again.
    for (int attempt = 0; attempt < 64 && fd_ < 0; ++attempt) {
        const int number = ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) break;
        const std::string device = "/dev/loop" + std::to_string(number);
        const int fd = open(device.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
        if (fd < 0) continue;
        if (ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
            fd_ = fd;
            device_ = device;
        } else {
            close(fd);
        }
    }
    close(backing);
    close(control);
    // Without udev the scan's nodes may not appear: partx asks again.
    if (!device_.empty() && partitions == Partitions::Scanned) Shell("partx -a " + device_ + " || true");
}

// The last close clears the device (autoclear); while a program still holds
// it, the kernel clears it when that one closes.
LoopDevice::~LoopDevice() {
    if (fd_ >= 0) close(fd_);
}

void MakeFloppy(const std::filesystem::path& image, int kilobytes) {
    // mkfs.fat -C creates the image itself and refuses a file that is already there.
    std::filesystem::remove(image);
    Shell("mkfs.fat -C " + Quote(image) + " " + std::to_string(kilobytes));
}

void MakeHardDisk(const std::filesystem::path& image, int megabytes, const std::string& layout) {
    // truncate would keep the contents of an old image; a new file reads as zeros throughout.
    std::filesystem::remove(image);
    Shell("truncate -s " + std::to_string(megabytes) + "M " + Quote(image));
    // '%s' passes the layout on untouched, whatever percent signs or backslashes it holds.
    Shell("printf '%s' '" + layout + "' | sfdisk --no-reread --no-tell-kernel " + Quote(image));
    const Bytes mbr = ReadImageSector(image, 0);
    // The sector count of the first table entry, low byte first: 446 + 12 = 458. A count of 20480
    // becomes 10240 KiB below.
    const uint64_t sectors =
        uint64_t(mbr[458]) | uint64_t(mbr[459]) << 8 | uint64_t(mbr[460]) << 16 | uint64_t(mbr[461]) << 24;
    // mkfs.fat takes the file system's size in KiB.
    Shell("mkfs.fat --offset=" + std::to_string(PartitionStart(image, 1)) + " " + Quote(image) + " " +
          std::to_string(sectors / 2));
}

uint64_t PartitionStart(const std::filesystem::path& image, int number) {
    const Bytes mbr = ReadImageSector(image, 0);
    // Entries of 16 bytes start at 446, with the start sector 8 bytes in: partition 2 gives 446 +
    // 16 + 8 = 470. Only the four primary entries, 1 to 4, can be reached.
    const size_t at = 446 + 16 * (number - 1) + 8;
    return uint64_t(mbr[at]) | uint64_t(mbr[at + 1]) << 8 | uint64_t(mbr[at + 2]) << 16 |
           uint64_t(mbr[at + 3]) << 24;
}

// In one read: the programs' files run to megabytes, and the tests are built
// without optimisation, where a byte-wise stream copy costs seconds.
Bytes ReadBytes(const std::filesystem::path& file) {
    // Opened at its end, so that tellg gives the length to allocate.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return {};
    Bytes bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Trims the vector to what was really read.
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
    // A short read fails the test, but the caller still gets 512 bytes, with zeros where nothing
    // was read.
    if (in.gcount() != 512) ADD_FAILURE() << "short read of sector " << lba << " of " << image;
    return sector;
}

void WriteImageSector(const std::filesystem::path& image, uint64_t lba, const Bytes& sector) {
    // Opening for both input and output keeps the rest of the image; output alone would truncate
    // it. The file must exist already.
    std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(lba * 512));
    out.write(reinterpret_cast<const char*>(sector.data()), static_cast<std::streamsize>(sector.size()));
}

Bytes DdSectors(const std::filesystem::path& image, uint64_t lba, uint64_t count) {
    // The extract lies beside the image for a moment and is removed once read.
    const std::filesystem::path extracted = image.string() + ".dd";
    Shell("dd if=" + Quote(image) + " of=" + Quote(extracted) + " bs=512 skip=" + std::to_string(lba) +
          " count=" + std::to_string(count));
    Bytes bytes = ReadBytes(extracted);
    std::filesystem::remove(extracted);
    return bytes;
}

std::string TomlPath(const std::filesystem::path& path) {
    // A TOML literal string: backslashes mean themselves, and the path must hold no single quote.
    std::string quoted = "'";
    quoted += path.string();
    quoted += "'";
    return quoted;
}

namespace {

uint32_t BigEndian32(const Bytes& bytes, size_t at) {
    // Widened before shifting, as a byte promoted to int could be shifted into the sign bit.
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
    // Cleared first, or the old checksum would be counted in the new one.
    PutBigEndian32(bytes, at + field, 0);
    uint32_t sum = 0;
    for (size_t index = 0; index < length; ++index) sum += bytes[at + index];
    // A sum of 10h, for example, is stored as FFFFFFEFh.
    PutBigEndian32(bytes, at + field, ~sum);
}

uint64_t Little(const Bytes& bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t index = width; index-- > 0;) value = value << 8 | bytes.at(at + index);
    return value;
}

void PutLittle(Bytes& bytes, size_t at, size_t width, uint64_t value) {
    for (size_t index = 0; index < width; ++index) bytes.at(at + index) = uint8_t(value >> 8 * index);
}

// A GUID's usual text as a VHDX stores it.
Bytes VhdxGuid(const std::string& text) {
    std::string digits;
    for (const char digit : text)
        if (digit != '-' && digit != '{' && digit != '}') digits += digit;
    Bytes guid(16);
    for (size_t index = 0; index < 16; ++index)
        guid[index] = uint8_t(std::stoul(digits.substr(2 * index, 2), nullptr, 16));
    std::swap(guid[0], guid[3]);
    std::swap(guid[1], guid[2]);
    std::swap(guid[4], guid[5]);
    std::swap(guid[6], guid[7]);
    return guid;
}

// UTF-16LE of ASCII text.
Bytes Utf16(const std::string& text) {
    Bytes units;
    for (const char letter : text) units.insert(units.end(), {uint8_t(letter), 0});
    return units;
}

}  // namespace

void SetVhdChecksum(Bytes& image, size_t at, size_t length, size_t field) {
    Checksum(image, at, length, field);
}

std::string VhdxGuidText(const Bytes& image, size_t at) {
    constexpr size_t Order[] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string text;
    char digits[3];
    for (size_t index = 0; index < 16; ++index) {
        if (index == 4 || index == 6 || index == 8 || index == 10) text += '-';
        std::snprintf(digits, sizeof digits, "%02X", image.at(at + Order[index]));
        text += digits;
    }
    return text;
}

VhdxLayout VhdxLayoutOf(const Bytes& image) {
    VhdxLayout layout;
    layout.currentHeader = Little(image, 0x10000 + 8, 8) > Little(image, 0x20000 + 8, 8) ? 0x10000 : 0x20000;
    constexpr size_t Table = 0x30000;
    for (size_t index = 0; index < Little(image, Table + 8, 4); ++index) {
        const size_t entry = Table + 16 + 32 * index;
        const std::string guid = VhdxGuidText(image, entry);
        if (guid == "2DC27766-F623-4200-9D64-115E9BFD4A08") layout.bat = size_t(Little(image, entry + 16, 8));
        if (guid == "8B7CA206-4790-4B9A-B8FE-575F050F886E")
            layout.metadata = size_t(Little(image, entry + 16, 8));
    }
    return layout;
}

size_t VhdxItem(const Bytes& image, const VhdxLayout& layout, const std::string& guid, size_t* entry) {
    for (size_t index = 0; index < Little(image, layout.metadata + 10, 2); ++index) {
        const size_t at = layout.metadata + 32 + 32 * index;
        if (VhdxGuidText(image, at) != guid) continue;
        if (entry != nullptr) *entry = at;
        return layout.metadata + size_t(Little(image, at + 16, 4));
    }
    return 0;
}

void SetVhdxChecksum(Bytes& image, size_t at, size_t length) {
    PutLittle(image, at + 4, 4, 0);
    uint32_t crc = ~uint32_t{0};
    for (size_t index = 0; index < length; ++index) {
        crc ^= image.at(at + index);
        for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ ((crc & 1) != 0 ? 0x82F63B78 : 0);
    }
    PutLittle(image, at + 4, 4, ~crc);
}

// qemu-img makes no differencing VHDX, so one is made from the empty
// dynamic VHDX it makes of the parent's size: its file parameters say it
// has a parent, a parent locator is added to its metadata (at the end of
// the items there), and every BAT entry says "not present" (qemu-img marks
// the blocks of a new disk as zeros), so every sector reads through to the
// parent. Neither the metadata nor the BAT carries a checksum.
void MakeDifferencingVhdx(const std::filesystem::path& child, const std::filesystem::path& parent,
                          const std::string& linkage) {
    const Bytes parentBytes = ReadBytes(parent);
    const VhdxLayout parentLayout = VhdxLayoutOf(parentBytes);
    const size_t parentSize = VhdxItem(parentBytes, parentLayout, "2FA54224-CD1B-4876-B211-5DBED83BF4B8");
    ASSERT_NE(parentSize, 0u) << "the parent names no size";
    ASSERT_TRUE(Shell("qemu-img create -q -f vhdx -o block_size=1M " + Quote(child) + " " +
                      std::to_string(Little(parentBytes, parentSize, 8))));
    Bytes bytes = ReadBytes(child);
    const VhdxLayout layout = VhdxLayoutOf(bytes);
    ASSERT_NE(layout.bat, 0u);
    ASSERT_NE(layout.metadata, 0u);
    std::fill_n(bytes.begin() + long(layout.bat), 1 << 20, uint8_t{0});

    const size_t parameters = VhdxItem(bytes, layout, "CAA16737-FA36-4D43-B3B6-33F0AA44E76B");
    ASSERT_NE(parameters, 0u);
    bytes[parameters + 4] |= 2;  // HasParent

    // The locator: its type, the count of its keys, their entries, then the strings.
    const std::string link =
        linkage.empty() ? "{" + VhdxGuidText(parentBytes, parentLayout.currentHeader + 32) + "}" : linkage;
    const std::pair<std::string, std::string> keys[] = {
        {"parent_linkage", link}, {"relative_path", ".\\" + parent.filename().string()}};
    Bytes locator = VhdxGuid("B04AEFB7-D19E-4A81-B789-25B8E9445913");
    locator.insert(locator.end(), {0, 0, uint8_t(std::size(keys)), 0});
    Bytes strings;
    const size_t stringsAt = locator.size() + 12 * std::size(keys);
    for (const auto& [key, value] : keys) {
        const Bytes keyText = Utf16(key);
        const Bytes valueText = Utf16(value);
        Bytes entry(12);
        PutLittle(entry, 0, 4, stringsAt + strings.size());
        PutLittle(entry, 4, 4, stringsAt + strings.size() + keyText.size());
        PutLittle(entry, 8, 2, keyText.size());
        PutLittle(entry, 10, 2, valueText.size());
        locator.insert(locator.end(), entry.begin(), entry.end());
        strings.insert(strings.end(), keyText.begin(), keyText.end());
        strings.insert(strings.end(), valueText.begin(), valueText.end());
    }
    locator.insert(locator.end(), strings.begin(), strings.end());

    const size_t count = size_t(Little(bytes, layout.metadata + 10, 2));
    size_t end = 0;
    for (size_t index = 0; index < count; ++index) {
        const size_t entry = layout.metadata + 32 + 32 * index;
        end = std::max(end, size_t(Little(bytes, entry + 16, 4) + Little(bytes, entry + 20, 4)));
    }
    const size_t itemAt = (end + 4095) / 4096 * 4096;
    std::copy(locator.begin(), locator.end(), bytes.begin() + long(layout.metadata + itemAt));
    const size_t entry = layout.metadata + 32 + 32 * count;
    const Bytes guid = VhdxGuid("A8D35F2D-B30B-454D-ABF7-D3D84834AB0C");
    std::copy(guid.begin(), guid.end(), bytes.begin() + long(entry));
    PutLittle(bytes, entry + 16, 4, itemAt);
    PutLittle(bytes, entry + 20, 4, locator.size());
    PutLittle(bytes, entry + 24, 4, 4);  // IsRequired
    PutLittle(bytes, layout.metadata + 10, 2, count + 1);
    WriteBytes(child, bytes);
}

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
    // A failed ASSERT returns from this function only; the calling test carries on.
    ASSERT_TRUE(Shell("qemu-img create -q -f vpc " + Quote(child) + " " + std::to_string(size)));
    Bytes bytes = ReadBytes(child);
    // qemu-img can round a VHD's size to a disk geometry, so the size it was given is no proof of
    // the size it made.
    ASSERT_EQ(std::equal(bytes.end() - 512 + 48, bytes.end() - 512 + 56,
                         parentBytes.begin() + long(parentFooter) + 48),
              true)
        << "the child's size is the parent's";
    // A dynamic VHD holds its footer twice, at the start and at the end; both get the same type
    // and a new checksum.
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
    // Blanks the whole name field, so that zeros follow the new name.
    std::fill_n(bytes.begin() + long(header) + 64, 512, uint8_t{0});
    // Two bytes a character, high byte first: "a" becomes 00 61. This suits ASCII names of at most
    // 256 characters, the field's 512 bytes.
    for (size_t index = 0; index < name.size(); ++index)
        bytes[header + 64 + 2 * index + 1] = uint8_t(name[index]);
    // Comes last, since the sum covers the identity and name just written.
    Checksum(bytes, header, 1024, 36);
    WriteBytes(child, bytes);
}

}  // namespace bootward::test
