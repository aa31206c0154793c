// SPDX-License-Identifier: MIT
// Disks on the host, opened by format: the probe tells the format by the
// content (never by the name, unless an image names its parent's format),
// and each format's reader opens it: raw files and block devices, qcow2 and
// VMDK by our own readers, VHD and VHDX through libvhdi over our own file
// handle, qcow version 1 through libqcow.
#include "platform/host/disk_image.h"

#include <optional>
#include <string>

#include "platform/host/image_probe.h"
#include "platform/host/qcow1_image.h"
#include "platform/host/qcow2_image.h"
#include "platform/host/quoting.h"
#include "platform/host/raw_image.h"
#include "platform/host/vhd_image.h"
#include "platform/host/vmdk_image.h"

namespace bootward::vpc {
namespace {

// Opens the disk in `file` as holding `content`; the problem is a phrase
// about the disk ("is a ... image that ...").
OpenedImage OpenAs(std::unique_ptr<DiskFile> file, Content content, const Look& look, const ImageChain& chain) {
    if (content == Content::Raw)
        return {OpenRawImage(*file, look.firstLength == ProbedSectorSize ? look.first.data() : nullptr), {}};
    if (const auto unreadable = UnreadableFormat(content))
        return {nullptr, "is " + std::string(*unreadable) + ", which cannot be read here"};
    switch (content) {
    case Content::Qcow: {
        // Version 1 through the library; the later ones, and the versions
        // no reader knows, here.
        if (QcowVersion(*file) == 1) return OpenQcow1Image(file->Path());
        return OpenQcow2Image(std::move(file), chain);
    }
    case Content::Vhd:
    case Content::Vhdx: {
        const ProbedSectors probed{{look.first.data(), look.firstLength},
                                   {look.last.data(), look.haveLast ? look.last.size() : 0}};
        if (content == Content::Vhd) return OpenVhdImage(std::move(file), ImageFormat::Vhd, VhdRounding(look), probed, chain);
        return OpenVhdImage(std::move(file), ImageFormat::Vhdx, ProbedSectorSize, probed, chain);
    }
    default: return OpenVmdkImage(std::move(file), chain);
    }
}

}  // namespace

std::string FormatTitles(std::string_view separator) {
    std::string titles;
    for (const DiskFormat& format : DiskFormats) {
        if (format.format == ImageFormat::Raw) continue;
        if (!titles.empty()) titles += separator;
        titles += format.title;
    }
    return titles;
}

OpenedImage OpenDiskImage(const std::filesystem::path& path, DriveFormat format) {
    OpenedFile opened = OpenDiskFile(path.string(), nullptr);
    if (!opened.file) return {nullptr, opened.problem};
    const Look look = format == DriveFormat::Detect ? LookAt(*opened.file) : Look{};
    OpenedImage image = OpenAs(std::move(opened.file), ContentOf(look), look, ImageChain{});
    if (!image.image) image.problem = Quoted(path) + " " + image.problem + "; " + WayOut(path);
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
    if (!opened.file) return {nullptr, "its parent image cannot be used: " + opened.problem};
    const std::string named = "its parent image " + opened.file->Named();
    for (const FileIdentity& file : above.files)
        if (SameFile(file, opened.file->Identity()))
            return {nullptr, named + " is an image above it: the chain of parent images loops"};
    const std::optional<Content> recorded = format.empty() ? std::nullopt : ContentNamed(format);
    if (!format.empty() && !recorded)
        return {nullptr, named + " is recorded in format '" + std::string(format) + "', which cannot be read here"};
    const Look look = recorded == Content::Raw ? Look{} : LookAt(*opened.file);
    const Content content = recorded.value_or(ContentOf(look));
    if (content != ContentOf(look) ||
        (format == "qcow2" && QcowVersion(*opened.file) < 2) || (format == "qcow" && QcowVersion(*opened.file) != 1))
        return {nullptr, named + " is not the " + std::string(format) + " image it is recorded as"};
    OpenedImage image = OpenAs(std::move(opened.file), content, look, above);
    if (!image.image) image.problem = named + " " + image.problem;
    return image;
}

}  // namespace bootward::vpc
