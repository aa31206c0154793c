// SPDX-License-Identifier: MIT
// The format probe: one table of the formats it tells, how each is told,
// how an image records it as a parent, and which are refused.
#include "platform/host/image_probe.h"

#include <algorithm>
#include <cstring>

namespace bootward::vpc {
namespace {

bool Starts(const Look& look, size_t at, std::string_view magic) {
    return look.firstLength >= at + magic.size() &&
           std::memcmp(look.first.data() + at, magic.data(), magic.size()) == 0;
}

uint32_t LittleEndian32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// Reads a disk's first and last 512 bytes into a Look once; the tests then answer from those bytes
// alone and never go back to the file. A failed read marks its sector as absent, so the magic
// tests answer no instead of reporting an error.
bool VhdFooter(const uint8_t* sector) { return std::memcmp(sector, "conectix", 8) == 0; }

// Each format the probe tells, in the order it tries them: a VHD is looked
// for last, as its footer is in the last sector and any other disk may end
// in bytes that happen to look like one.
struct ProbedFormat {
    Content content;
    bool (*told)(const Look& look);
    // How an image records it as its parent's format, names between blanks.
    std::string_view recordedAs;
    // The words of the refusal for a format recognised and not read here;
    // empty for one a reader opens.
    std::string_view unreadable;
};

const ProbedFormat ProbedFormats[] = {
    {Content::Qcow, [](const Look& look) { return Starts(look, 0, "QFI\xFB"); }, "qcow2 qcow", ""},
    {Content::Vhdx, [](const Look& look) { return Starts(look, 0, "vhdxfile"); }, "vhdx", ""},
    {Content::Vmdk,
     [](const Look& look) {
         return Starts(look, 0, "KDMV") || Starts(look, 0, "COWD") || Starts(look, 0, "# Disk DescriptorFile");
     },
     "vmdk", ""},
    {Content::Vdi,
     [](const Look& look) {
         return look.firstLength >= 0x44 && LittleEndian32(look.first.data() + 0x40) == 0xBEDA107F;
     },
     "", "a VirtualBox VDI image"},
    {Content::Qed, [](const Look& look) { return Starts(look, 0, "QED\0"); }, "", "a QED image"},
    {Content::Parallels,
     [](const Look& look) { return Starts(look, 0, "WithoutFreeSpace") || Starts(look, 0, "WithouFreSpacExt"); }, "",
     "a Parallels image"},
    {Content::Vhd,
     [](const Look& look) {
         return (look.haveLast && VhdFooter(look.last.data())) || Starts(look, 0, "conectix");
     },
     "vpc", ""},
};

bool Recorded(std::string_view names, std::string_view format) {
    while (!names.empty()) {
        const size_t blank = names.find(' ');
        if (names.substr(0, blank) == format) return true;
        if (blank == std::string_view::npos) break;
        names.remove_prefix(blank + 1);
    }
    return false;
}

}  // namespace

Content ContentOf(const Look& look) {
    for (const ProbedFormat& format : ProbedFormats)
        if (format.told(look)) return format.content;
    return Content::Raw;
}

std::optional<std::string_view> UnreadableFormat(Content content) {
    for (const ProbedFormat& format : ProbedFormats)
        if (format.content == content && !format.unreadable.empty()) return format.unreadable;
    return std::nullopt;
}

std::optional<Content> ContentNamed(std::string_view format) {
    if (format == "raw") return Content::Raw;
    for (const ProbedFormat& probed : ProbedFormats)
        if (Recorded(probed.recordedAs, format)) return probed.content;
    return std::nullopt;
}

uint64_t VhdRounding(const Look& look) {
    const uint8_t* footer = look.haveLast && VhdFooter(look.last.data()) ? look.last.data() : look.first.data();
    const uint64_t heads = footer[58];
    const uint64_t sectors = footer[59];
    return heads * sectors == 0 ? ProbedSectorSize : heads * sectors * ProbedSectorSize;
}

Look LookAt(const DiskFile& file) {
    Look look;
    look.firstLength = static_cast<size_t>(std::min<uint64_t>(file.Size(), ProbedSectorSize));
    if (file.ReadAt(0, look.first.data(), look.firstLength) != TransferResult::Done) look.firstLength = 0;
    look.haveLast = file.Size() >= ProbedSectorSize &&
                    file.ReadAt(file.Size() - ProbedSectorSize, look.last.data(), ProbedSectorSize) == TransferResult::Done;
    return look;
}


}  // namespace bootward::vpc
