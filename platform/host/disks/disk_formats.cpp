// SPDX-License-Identifier: MIT
// Disks on the host, opened by format: one table of the formats, each told
// by the content (never by the name, unless an image names its parent's
// format) and opened by its reader: raw files and block devices, qcow
// (versions 1, 2 and 3), VMDK, VHD, VHDX, VDI and QED by our own readers;
// the formats recognised and not read here are refused in one phrase.
#include "platform/host/disks/disk_image.h"

#include <iterator>
#include <string>

#include "platform/host/base/quoting.h"
#include "platform/host/disks/image_probe.h"
#include "platform/host/disks/qcow/qcow1_image.h"
#include "platform/host/disks/qcow/qcow2_image.h"
#include "platform/host/disks/qed/qed_image.h"
#include "platform/host/disks/raw/raw_image.h"
#include "platform/host/disks/vdi/vdi_image.h"
#include "platform/host/disks/vhd/vhd_image.h"
#include "platform/host/disks/vhdx/vhdx_image.h"
#include "platform/host/disks/vmdk/vmdk_image.h"

namespace bootward::vpc {
namespace {

OpenedImage OpenRaw(std::unique_ptr<DiskFile> file, const Look& look, const ImageChain&) {
    return {OpenRawImage(*file, look.firstLength == ProbedSectorSize ? look.first.data() : nullptr), {}};
}

ProbedSectors Probed(const Look& look) {
    return {{look.first.data(), look.firstLength}, {look.last.data(), look.haveLast ? look.last.size() : 0}};
}

OpenedImage OpenVhd(std::unique_ptr<DiskFile> file, const Look& look, const ImageChain& chain) {
    return OpenVhdImage(std::move(file), VhdRounding(look), Probed(look), chain);
}

OpenedImage OpenVhdx(std::unique_ptr<DiskFile> file, const Look&, const ImageChain& chain) {
    return OpenVhdxImage(std::move(file), chain);
}

// Version 1 by its own reader; the later ones, and the versions no reader
// knows, by the qcow2 reader.
OpenedImage OpenQcow(std::unique_ptr<DiskFile> file, const Look&, const ImageChain& chain) {
    if (QcowVersion(*file) == 1) return OpenQcow1Image(std::move(file), chain);
    return OpenQcow2Image(std::move(file), chain);
}

OpenedImage OpenVmdk(std::unique_ptr<DiskFile> file, const Look&, const ImageChain& chain) {
    return OpenVmdkImage(std::move(file), chain);
}

OpenedImage OpenVdi(std::unique_ptr<DiskFile> file, const Look&, const ImageChain&) {
    return OpenVdiImage(std::move(file));
}

OpenedImage OpenQed(std::unique_ptr<DiskFile> file, const Look&, const ImageChain& chain) {
    return OpenQedImage(std::move(file), chain);
}

// Every format, in the order of ImageFormat.
constexpr DiskFormat DiskFormats[] = {
    {ImageFormat::Raw, "raw", "raw", nullptr, false, "raw", "raw", OpenRaw, ""},
    {ImageFormat::Vhd, "vhd", "VHD", HasVhdFooter, true, "vpc", "vhd", OpenVhd, ""},
    {ImageFormat::Vhdx, "vhdx", "VHDX", [](const Look& look) { return Starts(look, 0, "vhdxfile"); }, false,
     "vhdx", "vhdx", OpenVhdx, ""},
    {ImageFormat::Qcow, "qcow", "qcow", [](const Look& look) { return Starts(look, 0, "QFI\xFB"); }, false,
     "qcow2 qcow", "qcow2", OpenQcow, ""},
    {ImageFormat::Vmdk, "vmdk", "VMDK",
     [](const Look& look) {
         return Starts(look, 0, "KDMV") || Starts(look, 0, "COWD") ||
                Starts(look, 0, "# Disk DescriptorFile");
     },
     false, "vmdk", "vmdk", OpenVmdk, ""},
    {ImageFormat::Vdi, "vdi", "VDI", [](const Look& look) { return FirstSector32(look, 0x40) == 0xBEDA107F; },
     false, "vdi", "vdi", OpenVdi, ""},
    {ImageFormat::Qed, "qed", "QED",
     [](const Look& look) { return Starts(look, 0, std::string_view("QED\0", 4)); }, false, "qed", "qed",
     OpenQed, ""},
    {ImageFormat::Parallels, "parallels", "Parallels",
     [](const Look& look) {
         return Starts(look, 0, "WithoutFreeSpace") || Starts(look, 0, "WithouFreSpacExt");
     },
     false, "", "hdd", nullptr, "a Parallels image"},
    // A LUKS container (version 1 or 2) holds its disk encrypted: read as
    // raw, its sectors would be its header and ciphertext.
    {ImageFormat::Luks, "luks", "LUKS", [](const Look& look) { return Starts(look, 0, "LUKS\xBA\xBE"); },
     false, "", "luks", nullptr, "a LUKS encrypted image"},
};

constexpr bool DiskFormatsInOrder() {
    for (size_t index = 0; index < std::size(DiskFormats); ++index)
        if (static_cast<size_t>(DiskFormats[index].format) != index) return false;
    return true;
}
static_assert(DiskFormatsInOrder(), "DiskFormats is indexed by ImageFormat");

// The format the disk's bytes tell: those told by the first sector tried
// first, then those told by the last; raw when none is.
const DiskFormat& Told(const Look& look) {
    for (const bool lastSector : {false, true})
        for (const DiskFormat& format : DiskFormats)
            if (format.told != nullptr && format.toldByLastSector == lastSector && format.told(look))
                return format;
    return DiskFormatOf(ImageFormat::Raw);
}

bool Recorded(std::string_view names, std::string_view format) {
    while (!names.empty()) {
        const size_t blank = names.find(' ');
        if (names.substr(0, blank) == format) return true;
        if (blank == std::string_view::npos) break;
        names.remove_prefix(blank + 1);
    }
    return false;
}

// The format that an image records as its parent's by `name`.
const DiskFormat* RecordedFormat(std::string_view name) {
    for (const DiskFormat& format : DiskFormats)
        if (Recorded(format.recordedAs, name)) return &format;
    return nullptr;
}

// Opens the disk in `file` in `format`; the problem is a phrase about the
// disk ("is a ... image that ...").
OpenedImage OpenAs(std::unique_ptr<DiskFile> file, const DiskFormat& format, const Look& look,
                   const ImageChain& chain) {
    if (format.open == nullptr)
        return {nullptr, "is " + std::string(format.refusal) + ", which cannot be read here"};
    return format.open(std::move(file), look, chain);
}

}  // namespace

const DiskFormat& DiskFormatOf(ImageFormat format) { return DiskFormats[static_cast<size_t>(format)]; }

std::string_view ConverterName(ImageFormat format) {
    const std::string_view names = DiskFormatOf(format).recordedAs;
    return names.substr(0, names.find(' '));
}

std::string FormatTitles(std::string_view separator) {
    std::string titles;
    for (const DiskFormat& format : DiskFormats) {
        if (format.format == ImageFormat::Raw || format.open == nullptr) continue;
        if (!titles.empty()) titles += separator;
        titles += format.title;
    }
    return titles;
}

std::string RefusedFormatTitles(std::string_view separator) {
    std::string titles;
    for (const DiskFormat& format : DiskFormats) {
        if (format.format == ImageFormat::Raw || format.open != nullptr) continue;
        if (!titles.empty()) titles += separator;
        titles += format.title;
    }
    return titles;
}

OpenedImage OpenDiskImage(const std::filesystem::path& path, DriveFormat format) {
    OpenedFile opened = OpenDiskFile(path.string(), nullptr);
    if (!opened.value) return {nullptr, opened.refusal};
    const Look look = format == DriveFormat::Detect ? LookAt(*opened.value) : Look{};
    OpenedImage image = OpenAs(std::move(opened.value), Told(look), look, ImageChain{});
    // A reader's refusal that gives its own way out carries it after "; ".
    if (!image.value)
        image.refusal = Quoted(path) + " " + image.refusal +
                        (image.refusal.find("; ") == std::string::npos ? "; " + WayOut(path) : "");
    return image;
}

OpenedImage OpenParentImage(const std::string& name, const DiskFile& child, std::string_view format,
                            const ImageChain& chain) {
    ImageChain above = chain;
    above.files.push_back(child.Identity());
    above.depth += 1;
    if (above.depth > MaxParentDepth)
        return {nullptr, "its chain of parent images is deeper than " + std::to_string(MaxParentDepth)};
    OpenedFile opened = OpenDiskFile(name, &child);
    if (!opened.value) return {nullptr, "its parent image cannot be used: " + opened.refusal};
    const std::string named = "its parent image " + opened.value->Named();
    for (const FileIdentity& file : above.files)
        if (SameFile(file, opened.value->Identity()))
            return {nullptr, named + " is an image above it: the chain of parent images loops"};
    const DiskFormat* recorded = format.empty() ? nullptr : RecordedFormat(format);
    if (!format.empty() && recorded == nullptr)
        return {nullptr,
                named + " is recorded in format '" + std::string(format) + "', which cannot be read here"};
    const Look look =
        recorded != nullptr && recorded->format == ImageFormat::Raw ? Look{} : LookAt(*opened.value);
    const DiskFormat& told = Told(look);
    const DiskFormat& content = recorded != nullptr ? *recorded : told;
    if (content.format != told.format || (format == "qcow2" && QcowVersion(*opened.value) < 2) ||
        (format == "qcow" && QcowVersion(*opened.value) != 1))
        return {nullptr, named + " is not the " + std::string(format) + " image it is recorded as"};
    OpenedImage image = OpenAs(std::move(opened.value), content, look, above);
    if (!image.value) image.refusal = named + " " + image.refusal;
    return image;
}

}  // namespace bootward::vpc
