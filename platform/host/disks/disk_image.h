// SPDX-License-Identifier: MIT
// A drive's disk as the host holds it: a raw image file or block device, or
// a disk in the format of an emulator or virtual machine, named or decided
// by the probe's rule. Every disk is opened for reading; a raw one is opened
// for writing only when the first write comes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/disks/disk_file.h"
#include "platform/host/disks/image_format.h"

namespace bootward::vpc {

struct Look;  // image_probe.h
class DiskImage;
// The disk, or why it cannot be used.
using OpenedImage = Refusable<std::unique_ptr<DiskImage>>;
struct ImageChain;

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

// Which step of the probe's rule (disk_formats.cpp) decided a disk's format.
enum class FormatSource : uint8_t {
    Named,        // the machine file's format, or --drive L:FORMAT=PATH
    BlockDevice,  // a block device, a loop device included, is raw
    Header,       // a format's header in the first sector
    Footer,       // a footer alone in the last sector: the data before it, read raw
    Nothing,      // nothing told: raw
};

// Whether the disk's own bytes decided its format, so that a guest that
// writes them could change how it is read.
constexpr bool ToldByContent(FormatSource source) {
    return source == FormatSource::Header || source == FormatSource::Footer;
}

// The format's name as the dump and the messages give it: "raw", "vhd", ...
inline std::string_view FormatName(ImageFormat format) { return DiskFormatOf(format).name; }

// qemu-img's name of the format: "raw", "vpc", "qcow2", ...
std::string_view ConverterName(ImageFormat format);

// The titles of the formats read here other than raw, joined: "VHD, VHDX,
// qcow, VMDK, VDI, QED" with `separator` ", ".
std::string FormatTitles(std::string_view separator);
// The titles of the formats that are told by their content and refused,
// having no reader here: "Parallels, LUKS".
std::string RefusedFormatTitles(std::string_view separator);

class DiskImage {
public:
    virtual ~DiskImage() = default;

    ImageFormat Format() const { return format_; }
    // The step of the probe's rule that decided the format.
    FormatSource Source() const { return source_; }
    void DecidedBy(FormatSource source) { source_ = source; }
    // The disk's size in bytes as the machine sees it (a format's virtual size).
    uint64_t Size() const { return size_; }
    // The unit a VHD rounds its size up to (whole cylinders of its own
    // geometry); one sector for every other format.
    uint64_t SizeRounding() const { return sizeRounding_; }
    // Whether the disk was opened for writing during the run.
    bool OpenedForWriting() const { return openedForWriting_; }
    // Every host file the disk is made of: the image, its parents, its extents.
    const std::vector<FileIdentity>& Files() const { return files_; }
    // The disk's first sector as the format probe read it, for the machine
    // build to take the geometry from without reading it again; null when
    // the probe did not read the disk's own first sector. A BIOS read never
    // uses it: it reads the image.
    const uint8_t* ProbedFirstSector() const { return probedFirst_.empty() ? nullptr : probedFirst_.data(); }

    virtual TransferResult Read(uint64_t offset, uint8_t* data, uint32_t length) = 0;
    // Why the last read that came to Unreadable failed, naming the file
    // ("'c.qcow2': ..."); empty where the format gives no reason.
    const std::string& ReadProblem() const { return readProblem_; }
    virtual TransferResult Write(uint64_t offset, const uint8_t* data, uint32_t length) = 0;
    // Why the host refused a write (Refused), as the system says it
    // ("Permission denied"); empty where the format gives no reason.
    const std::string& WriteProblem() const { return writeProblem_; }

protected:
    ImageFormat format_ = ImageFormat::Raw;
    FormatSource source_ = FormatSource::Named;
    uint64_t size_ = 0;
    uint64_t sizeRounding_ = 512;
    bool openedForWriting_ = false;
    std::vector<FileIdentity> files_;
    std::vector<uint8_t> probedFirst_;
    std::string readProblem_;
    std::string writeProblem_;
};

// Opens the disk at `path` for reading, in the format `named`, else as the
// probe's rule decides. Every host file it opens for the disk (the image,
// its parents, its extents) is held for the run (held_files.h).
OpenedImage OpenDiskImage(const std::filesystem::path& path, std::optional<ImageFormat> named);

// What lies above a parent image being opened: every file already on the
// chain (a parent that is one of them closes a loop) and the parent's depth
// (1 for the parent of the drive's image).
struct ImageChain {
    std::vector<FileIdentity> files;
    size_t depth = 0;
};

// The deepest a parent may lie: a chain longer than this is refused.
constexpr size_t MaxParentDepth = 16;

// Opens the parent image that the image in `child` names `name`, in the
// format the child records for it (qemu-img's names: "raw", "qcow2",
// "qcow", "vmdk", "vpc", "vhdx", "vdi", "qed"), or told by its content when it records
// none. The problem names the parent and starts "its parent image".
OpenedImage OpenParentImage(const std::string& name, const DiskFile& child, std::string_view format,
                            const ImageChain& chain);

}  // namespace bootward::vpc
