// SPDX-License-Identifier: MIT
// The compare tool's lines after its run: the records it read from the disk
// (the virtual PC's disk services kept them) against the image file it
// opened, compared as the program compares them.
#include "platform/host/end/record_changes.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/host/base/changed_bytes.h"
#include "platform/host/base/identity.h"
#include "platform/host/base/write_all.h"
#include "platform/host/machine/machine.h"
#include "shared/boot_records.h"

namespace bootward::vpc {
namespace {

constexpr size_t SectorBytes = 512;
// The partition table's four entries and the end mark.
constexpr uint32_t PartitionTableFirst = 446;

// The extended BIOS parameter block's serial number and label: after the
// boot signature at 38 (FAT12 and FAT16) or at 66 (FAT32, whose 16-bit
// sectors-per-FAT field, bytes 22 and 23, is 0).
struct LabelFields {
    uint32_t first;
    uint32_t last;
};
constexpr LabelFields FatLabel{39, 53};
constexpr LabelFields Fat32Label{67, 81};
constexpr uint8_t SignatureOld = 0x28;
constexpr uint8_t SignatureNew = 0x29;

bool HasSignature(std::span<const uint8_t> sector, uint32_t at) {
    return sector[at] == SignatureOld || sector[at] == SignatureNew;
}

// The label fields of a FAT boot sector that has them, else none.
std::optional<LabelFields> LabelFieldsOf(std::span<const uint8_t> sector) {
    const bool fat32 = sector[22] == 0 && sector[23] == 0;
    if (fat32 && HasSignature(sector, Fat32Label.first - 1)) return Fat32Label;
    if (!fat32 && HasSignature(sector, FatLabel.first - 1)) return FatLabel;
    return std::nullopt;
}

// The image file's first bytes, one more than an image can hold, read with
// plain system calls: a file stream would set up the C++ locales first,
// which cost a check more than the comparison does. A file that would make
// the read wait (a pipe) gives none.
std::vector<uint8_t> FileBytes(const std::string& path) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) return {};
    std::vector<uint8_t> bytes(2 * SectorBytes + 1);
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t count = read(descriptor, bytes.data() + got, bytes.size() - got);
        if (count <= 0) break;
        got += static_cast<size_t>(count);
    }
    close(descriptor);
    bytes.resize(got);
    return bytes;
}

// "drive C: (disk.img)": the drive as --drive names it, and its disk.
std::string DriveText(uint8_t drive) {
    const std::optional<size_t> index = DriveIndexOfNumber(drive);
    if (!index) return "drive";
    std::string text = std::string("drive ") + DriveLetter(*index) + ":";
    const auto& image = Pc().config.drives[*index].image;
    if (image) text += " (" + image->string() + ")";
    return text;
}

void WriteLine(const std::string& record, const SectorRead& read, std::span<const ByteRange> ranges,
               std::string_view note) {
    WriteAll(2, ChangedRecordLine(HostTool.name, record + " of " + DriveText(read.drive), read.lba, 1, ranges,
                                  note) +
                    "\n");
}

// The partition-table sector, compared whole.
bool PartitionTableDiffers(std::span<const uint8_t> saved, const SectorRead& read) {
    const std::vector<ByteRange> ranges = ChangedRanges(saved, read.bytes, 0, SectorBytes);
    if (ranges.empty()) return false;
    const bool codeOnly = RangesWithin(ranges, 0, PartitionTableFirst - 1);
    WriteLine("partition-table sector", read, ranges,
              codeOnly ? "only in the boot code, before the partition table (bytes 446-511)"
                       : "the partition table (bytes 446-511) among them");
    return true;
}

// A boot sector, in the bytes the program compares.
void BootSectorDiffers(std::span<const uint8_t> saved, const SectorRead& read) {
    const std::vector<ByteRange> ranges =
        ChangedRanges(saved, read.bytes, CompareWindowFirst, CompareWindowLast + 1u);
    if (ranges.empty()) return;
    const std::optional<LabelFields> label = LabelFieldsOf(saved);
    std::string note;
    if (label && LabelFieldsOf(read.bytes) && RangesWithin(ranges, label->first, label->last))
        note = "only in the FAT label and serial fields (bytes " + std::to_string(label->first) + "-" +
               std::to_string(label->last) + "), as a relabel changes them";
    WriteLine("boot sector", read, ranges, note);
}

}  // namespace

void WriteRecordChanges() {
    const std::vector<std::string>& opened = DosFiles().openedPaths;
    const std::vector<SectorRead>& reads = Disks().sectorsRead;
    if (opened.empty() || reads.empty()) return;
    const std::vector<uint8_t> image = FileBytes(opened.front());
    if (image.size() != SectorBytes && image.size() != 2 * SectorBytes) return;
    const std::span<const uint8_t> first(image.data(), SectorBytes);
    const std::span<const uint8_t> last(image.data() + image.size() - SectorBytes, SectorBytes);
    for (const SectorRead& read : reads)
        if (read.bytes.size() != SectorBytes || read.drive != reads.front().drive) return;
    if (reads.front().drive < 0x80) return BootSectorDiffers(last, reads.front());
    if (image.size() == 2 * SectorBytes && PartitionTableDiffers(first, reads.front())) return;
    if (reads.size() >= 2) BootSectorDiffers(image.size() == SectorBytes ? first : last, reads[1]);
}

}  // namespace bootward::vpc
