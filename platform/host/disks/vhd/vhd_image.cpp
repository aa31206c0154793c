// SPDX-License-Identifier: MIT
// VHD and VHDX through libvhdi, over our own files. libvhdi reads through
// a basic file I/O handle (libbfio's) whose reads, seeks and size are ours:
// positioned reads of the DiskFile we opened and checked, so the file the
// library reads is the file whose identity the run holds. The handle's
// functions come from the libbfio that libvhdi's archive carries (the link
// map shows it): the handle is made and used by one copy of the code.
#include "platform/host/disks/vhd/vhd_image.h"

// libvhdi declares its file I/O handle functions only when it is told that
// libbfio is there; its header then includes libbfio's.
#define HAVE_LIBBFIO 1
#include <libvhdi.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace bootward::vpc {
namespace {

constexpr uint64_t SectorSize = 512;

// Our side of the handle: the file, the position the library seeks to, and
// the probe's sectors while the library opens the file.
struct FileIo {
    const DiskFile* file = nullptr;
    uint64_t position = 0;
    ProbedSectors probed;
};

FileIo* Io(intptr_t* handle) { return reinterpret_cast<FileIo*>(handle); }

int FreeIo(intptr_t** handle, libbfio_error_t**) {
    delete Io(*handle);
    *handle = nullptr;
    return 1;
}

int CloneIo(intptr_t** copy, intptr_t* handle, libbfio_error_t**) {
    *copy = reinterpret_cast<intptr_t*>(new FileIo(*Io(handle)));
    return 1;
}

int OpenIo(intptr_t*, int, libbfio_error_t**) { return 1; }
int CloseIo(intptr_t*, libbfio_error_t**) { return 0; }
int Exists(intptr_t*, libbfio_error_t**) { return 1; }
int IsOpen(intptr_t*, libbfio_error_t**) { return 1; }

int GetSize(intptr_t* handle, size64_t* size, libbfio_error_t**) {
    *size = Io(handle)->file->Size();
    return 1;
}

// The probe's copy of a read that lies wholly within one of its sectors.
bool FromProbe(const FileIo& io, uint8_t* buffer, size_t size) {
    const uint64_t fileSize = io.file->Size();
    const auto within = [&](std::span<const uint8_t> sector, uint64_t at) {
        if (sector.empty() || io.position < at || size > sector.size() ||
            io.position - at > sector.size() - size)
            return false;
        std::memcpy(buffer, sector.data() + (io.position - at), size);
        return true;
    };
    return within(io.probed.first, 0) || within(io.probed.last, fileSize - io.probed.last.size());
}

// Reads at the position; a read past the end of the file gives what there
// is, as a file does.
ssize_t ReadIo(intptr_t* handle, uint8_t* buffer, size_t size, libbfio_error_t**) {
    FileIo& io = *Io(handle);
    const uint64_t fileSize = io.file->Size();
    if (io.position >= fileSize) return 0;
    size = static_cast<size_t>(std::min<uint64_t>(size, fileSize - io.position));
    if (size > static_cast<size_t>(SSIZE_MAX)) size = static_cast<size_t>(SSIZE_MAX);
    if (!FromProbe(io, buffer, size) && io.file->ReadAt(io.position, buffer, size) != TransferResult::Done)
        return -1;
    io.position += size;
    return static_cast<ssize_t>(size);
}

ssize_t WriteIo(intptr_t*, const uint8_t*, size_t, libbfio_error_t**) { return -1; }

off64_t SeekIo(intptr_t* handle, off64_t offset, int whence, libbfio_error_t**) {
    FileIo& io = *Io(handle);
    const int64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? static_cast<int64_t>(io.position)
                         : whence == SEEK_END ? static_cast<int64_t>(io.file->Size())
                                              : -1;
    if (base < 0 || (offset < 0 && -offset > base) || (offset > 0 && offset > INT64_MAX - base)) return -1;
    io.position = static_cast<uint64_t>(base + offset);
    return static_cast<off64_t>(io.position);
}

std::string ErrorText(libvhdi_error_t*& error) {
    char text[512] = "";
    if (error != nullptr) libvhdi_error_sprint(error, text, sizeof text);
    libvhdi_error_free(&error);
    std::string line(text);
    line.resize(std::min(line.size(), line.find_first_of("\r\n")));
    return line;
}

class VhdImage final : public DiskImage {
public:
    VhdImage(std::unique_ptr<DiskFile> file, ImageFormat format, uint64_t rounding) : file_(std::move(file)) {
        format_ = format;
        sizeRounding_ = rounding;
        files_.push_back(file_->Identity());
    }
    ~VhdImage() override {
        if (vhd_ != nullptr) {
            libvhdi_file_close(vhd_, nullptr);
            libvhdi_file_free(&vhd_, nullptr);
        }
        if (handle_ != nullptr) libbfio_handle_free(&handle_, nullptr);
    }

    const DiskFile& File() const { return *file_; }
    libvhdi_file_t* Library() const { return vhd_; }

    // Opens the library over the file; the parent's name, for a
    // differencing disk, in `parent`. The problem in words, or empty.
    std::string Open(const ProbedSectors& probed, std::optional<std::string>& parent) {
        auto* io = new FileIo{file_.get(), 0, probed};
        if (libbfio_handle_initialize(
                &handle_, reinterpret_cast<intptr_t*>(io), FreeIo, CloneIo, OpenIo, CloseIo, ReadIo, WriteIo,
                SeekIo, Exists, IsOpen, GetSize,
                LIBBFIO_FLAG_IO_HANDLE_MANAGED | LIBBFIO_FLAG_IO_HANDLE_CLONE_BY_FUNCTION, nullptr) != 1) {
            delete io;
            return "cannot be read (no file handle for the library)";
        }
        libvhdi_error_t* error = nullptr;
        if (libvhdi_file_initialize(&vhd_, &error) != 1) return "cannot be read (" + ErrorText(error) + ")";
        const int opened =
            libvhdi_file_open_file_io_handle(vhd_, handle_, libvhdi_get_access_flags_read(), &error);
        // From here on every read reads the file.
        io->probed = {};
        if (opened != 1) {
            const std::string text = ErrorText(error);
            libvhdi_file_free(&vhd_, nullptr);
            return "cannot be read (" + text + ")";
        }
        size64_t size = 0;
        if (libvhdi_file_get_media_size(vhd_, &size, nullptr) != 1) return "has no readable size";
        size_ = size;
        uint32_t type = 0;
        if (libvhdi_file_get_disk_type(vhd_, &type, nullptr) != 1) return "has no readable disk type";
        if (type != LIBVHDI_DISK_TYPE_DIFFERENTIAL) return {};
        size_t length = 0;
        if (libvhdi_file_get_utf8_parent_filename_size(vhd_, &length, nullptr) != 1 || length <= 1)
            return "names no parent image it is a difference to";
        std::string name(length, '\0');
        if (libvhdi_file_get_utf8_parent_filename(vhd_, reinterpret_cast<uint8_t*>(name.data()), length,
                                                  nullptr) != 1)
            return "names no parent image it is a difference to";
        name.resize(std::strlen(name.c_str()));
        parent = name;
        return {};
    }

    // Joins the parent, whose library file the child reads through where it
    // holds nothing of its own; false when the library finds it is not the
    // parent the child was made from.
    bool SetParent(std::unique_ptr<DiskImage> parent) {
        auto* vhd = dynamic_cast<VhdImage*>(parent.get());
        if (vhd == nullptr || libvhdi_file_set_parent_file(vhd_, vhd->vhd_, nullptr) != 1) return false;
        files_.insert(files_.end(), parent->Files().begin(), parent->Files().end());
        parent_ = std::move(parent);
        return true;
    }

    TransferResult Read(uint64_t offset, uint8_t* data, uint32_t length) override {
        if (offset > size_ || length > size_ - offset) return TransferResult::PastTheEnd;
        uint32_t done = 0;
        while (done < length) {
            const ssize_t got = libvhdi_file_read_buffer_at_offset(
                vhd_, data + done, length - done, static_cast<off64_t>(offset + done), nullptr);
            if (got < 0) return TransferResult::HostFailure;
            if (got == 0) return TransferResult::PastTheEnd;
            done += static_cast<uint32_t>(got);
        }
        return TransferResult::Done;
    }

    TransferResult Write(uint64_t, const uint8_t*, uint32_t) override { return TransferResult::Refused; }

private:
    std::unique_ptr<DiskFile> file_;
    libbfio_handle_t* handle_ = nullptr;
    libvhdi_file_t* vhd_ = nullptr;
    std::unique_ptr<DiskImage> parent_;
};

}  // namespace

OpenedImage OpenVhdImage(std::unique_ptr<DiskFile> file, ImageFormat format, uint64_t rounding,
                         const ProbedSectors& probed, const ImageChain& chain) {
    const std::string phrase = "is a " + std::string(FormatName(format)) + " image that ";
    auto image = std::make_unique<VhdImage>(std::move(file), format, rounding);
    std::optional<std::string> parentName;
    if (const std::string problem = image->Open(probed, parentName); !problem.empty())
        return {nullptr, phrase + problem};
    if (parentName) {
        OpenedImage parent = OpenParentImage(*parentName, image->File(), ConverterName(format), chain);
        if (!parent.value) return {nullptr, phrase + "cannot be used: " + parent.refusal};
        const auto* vhd = dynamic_cast<const VhdImage*>(parent.value.get());
        const std::string named = vhd != nullptr ? vhd->File().Named() : "'" + *parentName + "'";
        if (!image->SetParent(std::move(parent.value)))
            return {nullptr, phrase + "cannot be used: its parent image " + named + " does not fit it"};
    }
    return {std::move(image), {}};
}

}  // namespace bootward::vpc
