// SPDX-License-Identifier: MIT
// A drive's disk as the host holds it, as each format's reader makes it: a
// raw image file or block device, or a disk in the format of an emulator or
// virtual machine. What every reader builds on; the formats' table and the
// open by path are disk_formats.h.
#pragma once
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/disks/disk_file.h"
#include "platform/host/disks/image_format.h"

namespace bootward::vpc {

class DiskImage;
// The disk, or why it cannot be used.
using OpenedImage = Refusable<std::unique_ptr<DiskImage>>;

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
std::string_view FormatName(ImageFormat format);

// qemu-img's name of the format: "raw", "vpc", "qcow2", ...
std::string_view ConverterName(ImageFormat format);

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

    // Puts the disk beneath this one (its backing file, its parent) under
    // it: a range this disk leaves is read there, and its files are this
    // disk's too.
    void SetBeneath(std::unique_ptr<DiskImage> beneath);

protected:
    // A read of `length` bytes at guest `offset`, past the disk's end
    // refused, split where it crosses a multiple of any of `bounds` (a
    // cluster, a block, a bitmap's reach): each piece, inside one of each,
    // is read by `readPiece(offset, data, length)`, and the first that does
    // not come to Done ends the read with its result.
    template <typename ReadPiece>
    TransferResult ReadInPieces(uint64_t offset, uint8_t* data, uint32_t length,
                                std::initializer_list<uint64_t> bounds, ReadPiece readPiece) {
        if (offset > size_ || length > size_ - offset) return TransferResult::PastTheEnd;
        while (length > 0) {
            uint64_t piece = length;
            for (const uint64_t bound : bounds) piece = std::min(piece, bound - offset % bound);
            if (const TransferResult result = readPiece(offset, data, static_cast<uint32_t>(piece));
                result != TransferResult::Done)
                return result;
            offset += piece;
            data += piece;
            length -= static_cast<uint32_t>(piece);
        }
        return TransferResult::Done;
    }

    // A read the image cannot serve, and why, naming the file that lacks it
    // ("'c.qcow2': its L1 table entry 3 has reserved bits set").
    TransferResult Damaged(const DiskFile& file, const std::string& why) {
        readProblem_ = file.Named() + ": " + why;
        return TransferResult::Unreadable;
    }

    // A range this disk leaves to the disk beneath it: read from that disk
    // as far as it reaches, as zeros past its end or where there is none;
    // its failed read is this disk's.
    TransferResult ReadBeneath(uint64_t offset, uint8_t* data, uint32_t length);

    ImageFormat format_ = ImageFormat::Raw;
    FormatSource source_ = FormatSource::Named;
    uint64_t size_ = 0;
    uint64_t sizeRounding_ = 512;
    bool openedForWriting_ = false;
    std::vector<FileIdentity> files_;
    std::vector<uint8_t> probedFirst_;
    std::unique_ptr<DiskImage> beneath_;  // null: none
    std::string readProblem_;
    std::string writeProblem_;
};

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
