// SPDX-License-Identifier: MIT
// The disks on the host, opened by format: the library's face to the
// machine. One table of the formats (DiskFormats, disk_formats.cpp), a row a
// format, each named, or told by its content where the probe's rule lets it
// decide (never by the name), and opened by its reader, each reader in a
// folder of its own below this one. It knows nothing of the machine: whoever opens a
// disk is told of every host file opened for it (DiskFileObserver).
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/disks/disk_file.h"
#include "platform/host/disks/disk_image.h"

namespace bootward::vpc {

struct Look;  // image_probe.h

// One format, one row of DiskFormats (disk_formats.cpp): how the probe tells
// it, its names, and the reader that opens it.
struct DiskFormat {
    ImageFormat format;
    // As the dump and the messages give it, and the machine file's format
    // and --drive L:FORMAT= take it: "raw", "vhd", ...
    std::string_view name;
    std::string_view title;  // as the documents and --help give it: "VHD", ...
    // How the probe tells its header in the first sector; null for raw,
    // which is whatever no other format tells.
    bool (*told)(const Look& look);
    // How the probe tells its footer in the last sector, for a format whose
    // images may carry it there alone (a fixed VHD); null for the others.
    // Such a disk is all the file before the footer, read raw by `openData`:
    // a raw disk whose guest writes such a footer is read as it was.
    bool (*toldByFooter)(const Look& look);
    // qemu-img's names of it, as an image records it as its parent's format,
    // between blanks; the first is the one qemu-img writes. Empty for one
    // refused here. The machine file's format takes them too.
    std::string_view recordedAs;
    std::string_view extension;  // the usual extension of its files
    // The reader; null for a format recognised and not read here, which
    // `refusal` names ("a Parallels image").
    OpenedImage (*open)(std::unique_ptr<DiskFile> file, const Look& look, const ImageChain& chain);
    std::string_view refusal;
    // The reader of the data before a footer told by `toldByFooter`.
    OpenedImage (*openData)(std::unique_ptr<DiskFile> file, const Look& look);
};

const DiskFormat& DiskFormatOf(ImageFormat format);

// The format a name names: one of the table's names ("raw", "vhd", "qcow",
// ...) or qemu-img's ("vpc", "qcow2"); nullopt for none.
std::optional<ImageFormat> FormatNamed(std::string_view name);
// Every name a format may be given by, in the table's order: "raw, vhd,
// vpc, vhdx, ..." with `separator` ", ".
std::string FormatNames(std::string_view separator);

// The titles of the formats read here other than raw, joined: "VHD, VHDX,
// qcow, VMDK, VDI, QED" with `separator` ", ".
std::string FormatTitles(std::string_view separator);
// The titles of the formats that are told by their content and refused,
// having no reader here: "Parallels, LUKS".
std::string RefusedFormatTitles(std::string_view separator);

// Opens the disk at `path` for reading, in the format `named`, else as the
// probe's rule decides. `observer` is told of every host file opened for
// the disk (the image, its parents, its extents, a data file), as it is
// opened, and may refuse it.
OpenedImage OpenDiskImage(const std::filesystem::path& path, std::optional<ImageFormat> named,
                          DiskFileObserver observer = {});

}  // namespace bootward::vpc
