// SPDX-License-Identifier: MIT
// The format probe.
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

bool VhdFooter(const uint8_t* sector) { return std::memcmp(sector, "conectix", 8) == 0; }

}  // namespace

Content ContentOf(const Look& look) {
    if (Starts(look, 0, "QFI\xFB")) return Content::Qcow;
    if (Starts(look, 0, "vhdxfile")) return Content::Vhdx;
    if (Starts(look, 0, "KDMV") || Starts(look, 0, "COWD") || Starts(look, 0, "# Disk DescriptorFile"))
        return Content::Vmdk;
    if (look.firstLength >= 0x44 && LittleEndian32(look.first.data() + 0x40) == 0xBEDA107F) return Content::Vdi;
    if (Starts(look, 0, "QED\0")) return Content::Qed;
    if (Starts(look, 0, "WithoutFreeSpace") || Starts(look, 0, "WithouFreSpacExt")) return Content::Parallels;
    if (look.haveLast && VhdFooter(look.last.data())) return Content::Vhd;
    if (Starts(look, 0, "conectix")) return Content::Vhd;
    return Content::Raw;
}

std::optional<std::string_view> UnreadableFormat(Content content) {
    switch (content) {
    case Content::Vdi: return "a VirtualBox VDI image";
    case Content::Qed: return "a QED image";
    case Content::Parallels: return "a Parallels image";
    default: return std::nullopt;
    }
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

std::optional<Content> ContentNamed(std::string_view format) {
    if (format == "raw") return Content::Raw;
    if (format == "qcow2" || format == "qcow") return Content::Qcow;
    if (format == "vmdk") return Content::Vmdk;
    if (format == "vpc") return Content::Vhd;
    if (format == "vhdx") return Content::Vhdx;
    return std::nullopt;
}

}  // namespace bootward::vpc
