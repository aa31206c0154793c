// SPDX-License-Identifier: MIT
// The qcow version 1 adapter over libqcow.
#include "platform/host/disks/qcow/qcow1_image.h"

#include <libqcow.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/base/quoting.h"
#include "platform/host/machine/held_files.h"

namespace bootward::vpc {
namespace {

constexpr uint32_t SectorSize = 512;

// A library's error text as one short line.
std::string FirstLine(const char* text) {
    std::string line(text);
    const size_t end = line.find_first_of("\r\n");
    if (end != std::string::npos) line.resize(end);
    return line;
}

std::filesystem::path Beside(const std::filesystem::path& file, const std::string& name) {
    const std::filesystem::path named(name);
    if (named.is_absolute()) return named;
    return file.parent_path() / named;
}

// One disk-image library seen through one face: open a file, its size, its
// parent's name, joining a parent, reading.
struct QcowLibrary {
    using Handle = libqcow_file_t;
    using Error = libqcow_error_t;
    static std::string Text(Error*& error) {
        char text[512] = "";
        if (error != nullptr) libqcow_error_sprint(error, text, sizeof text);
        libqcow_error_free(&error);
        return FirstLine(text);
    }
    static Handle* Open(const std::filesystem::path& path, std::string& problem) {
        Handle* handle = nullptr;
        Error* error = nullptr;
        if (libqcow_file_initialize(&handle, &error) != 1) {
            problem = Text(error);
            return nullptr;
        }
        if (libqcow_file_open(handle, path.c_str(), libqcow_get_access_flags_read(), &error) != 1) {
            problem = Text(error);
            libqcow_file_free(&handle, nullptr);
            return nullptr;
        }
        return handle;
    }
    // An image whose clusters are encrypted (AES or LUKS): without its key
    // the library would hand back ciphertext as the disk's sectors.
    static bool Encrypted(Handle* handle) {
        uint32_t encryption = 0;
        return libqcow_file_get_encryption_method(handle, &encryption, nullptr) != 1 || encryption != 0;
    }
    static void Close(Handle* handle) {
        libqcow_file_close(handle, nullptr);
        libqcow_file_free(&handle, nullptr);
    }
    static bool MediaSize(Handle* handle, uint64_t& size) {
        size64_t media = 0;
        if (libqcow_file_get_media_size(handle, &media, nullptr) != 1) return false;
        size = media;
        return true;
    }
    static std::optional<std::string> ParentName(Handle* handle) {
        size_t size = 0;
        if (libqcow_file_get_utf8_backing_filename_size(handle, &size, nullptr) != 1 || size <= 1)
            return std::nullopt;
        std::string name(size, '\0');
        if (libqcow_file_get_utf8_backing_filename(handle, reinterpret_cast<uint8_t*>(name.data()), size,
                                                   nullptr) != 1)
            return std::nullopt;
        name.resize(std::strlen(name.c_str()));
        return name;
    }
    static bool SetParent(Handle* child, Handle* parent) {
        return libqcow_file_set_parent_file(child, parent, nullptr) == 1;
    }
    static ssize_t Read(Handle* handle, uint8_t* data, uint32_t length, uint64_t offset) {
        return libqcow_file_read_buffer_at_offset(handle, data, length, static_cast<off64_t>(offset),
                                                  nullptr);
    }
};

// A disk read through one of the libraries: the image first, then each
// parent it is a difference to. It is never written.
template <typename Library>
class LibraryImage final : public DiskImage {
public:
    explicit LibraryImage(ImageFormat format) { format_ = format; }
    ~LibraryImage() override {
        for (auto handle = chain_.rbegin(); handle != chain_.rend(); ++handle) Library::Close(*handle);
    }

    // Opens the image and its parents; the problem in words, or empty.
    std::string Open(const std::filesystem::path& path) {
        std::filesystem::path current = path;
        for (size_t depth = 0;; ++depth) {
            if (depth > MaxParentDepth)
                return "its chain of parent images is deeper than " + std::to_string(MaxParentDepth);
            std::string problem;
            typename Library::Handle* handle = Library::Open(current, problem);
            if (handle == nullptr) {
                if (depth == 0) return "cannot be read (" + problem + ")";
                return "its parent image " + Quoted(current) + " cannot be read (" + problem + ")";
            }
            chain_.push_back(handle);
            if (Library::Encrypted(handle))
                return depth == 0 ? "is encrypted" : "its parent image " + Quoted(current) + " is encrypted";
            if (chain_.size() > 1 && !Library::SetParent(chain_[chain_.size() - 2], handle))
                return "its parent image " + Quoted(current) + " does not fit it";
            AddFile(current, depth == 0 ? HeldRole::Disk : HeldRole::DiskPart);
            if (depth == 0 && !Library::MediaSize(handle, size_)) return "has no readable size";
            const std::optional<std::string> parent = Library::ParentName(handle);
            if (!parent) return {};
            if (parent->empty()) return "names no parent image it is a difference to";
            current = Beside(current, *parent);
        }
    }

    TransferResult Read(uint64_t offset, uint8_t* data, uint32_t length) override {
        if (offset + length > size_) return TransferResult::PastTheEnd;
        uint32_t done = 0;
        while (done < length) {
            const ssize_t got = Library::Read(chain_.front(), data + done, length - done, offset + done);
            if (got < 0) return TransferResult::HostFailure;
            if (got == 0) return TransferResult::PastTheEnd;
            done += static_cast<uint32_t>(got);
        }
        return TransferResult::Done;
    }

    TransferResult Write(uint64_t, const uint8_t*, uint32_t) override { return TransferResult::Refused; }

    void SetSizeRounding(uint64_t rounding) { sizeRounding_ = rounding; }

private:
    // The library opens these files itself: they are held by their names.
    void AddFile(const std::filesystem::path& path, HeldRole role) {
        HoldPath(path, role);
        FileIdentity identity;
        if (IdentityOf(path, identity)) files_.push_back(identity);
    }

    std::vector<typename Library::Handle*> chain_;
};

template <typename Library>
OpenedImage OpenThroughLibrary(const std::filesystem::path& path, ImageFormat format, uint64_t rounding) {
    auto image = std::make_unique<LibraryImage<Library>>(format);
    const std::string problem = image->Open(path);
    if (!problem.empty())
        return {nullptr, "is a " + std::string(FormatName(format)) + " image that " +
                             (problem.starts_with("its") ? "cannot be used: " + problem : problem)};
    image->SetSizeRounding(rounding);
    return {std::move(image), {}};
}

}  // namespace

OpenedImage OpenQcow1Image(const std::filesystem::path& path) {
    return OpenThroughLibrary<QcowLibrary>(path, ImageFormat::Qcow, SectorSize);
}

}  // namespace bootward::vpc
