// SPDX-License-Identifier: MIT
// Disks on the host: raw files and block devices read and written with
// positioned I/O, qcow2 and VMDK read by our own readers, and the other
// formats of emulators and virtual machines read through Debian's
// disk-image libraries. The format is told by the content, never by the name, unless
// an image names its parent's format.
#include "platform/host/disk_image.h"

#include "platform/host/held_files.h"
#include "platform/host/qcow2_image.h"
#include "platform/host/vhd_image.h"
#include "platform/host/vmdk_image.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libqcow.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>

namespace bootward::vpc {
namespace {

constexpr uint32_t SectorSize = 512;
std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// A path as a shell word: as it is when it is plain, else in single quotes.
std::string ShellWord(const std::filesystem::path& path) {
    const std::string text = path.string();
    bool plain = !text.empty();
    for (const char character : text)
        plain = plain && (std::isalnum(static_cast<unsigned char>(character)) || std::strchr("._/+-", character));
    if (plain) return text;
    std::string quoted = "'";
    for (const char character : text) quoted += character == '\'' ? std::string("'\\''") : std::string(1, character);
    return quoted + "'";
}

// The advice for a disk that cannot be read here.
std::string WayOut(const std::filesystem::path& path) {
    std::filesystem::path raw = path;
    raw.replace_extension(".raw");
    if (raw == path) raw += ".raw";
    return "make a raw copy with \"qemu-img convert -O raw " + ShellWord(path) + " " + ShellWord(raw) +
           "\" and name that";
}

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

class RawImage final : public DiskImage {
public:
    explicit RawImage(DiskFile& file) : fd_(file.Release()), path_(file.Path()) {
        format_ = ImageFormat::Raw;
        size_ = file.Size();
        files_.push_back(file.Identity());
    }
    ~RawImage() override { close(fd_); }

    void KeepProbedFirstSector(const uint8_t* sector) { probedFirst_.assign(sector, sector + SectorSize); }

    TransferResult Read(uint64_t offset, uint8_t* data, uint32_t length) override {
        uint32_t done = 0;
        while (done < length) {
            const ssize_t got = pread(fd_, data + done, length - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return TransferResult::HostFailure;
            if (got == 0) return TransferResult::PastTheEnd;
            done += static_cast<uint32_t>(got);
        }
        return TransferResult::Done;
    }

    TransferResult Write(uint64_t offset, const uint8_t* data, uint32_t length) override {
        if (PastFileSizeLimit(offset + length)) return TransferResult::HostFailure;
        if (!OpenForWriting()) return TransferResult::Refused;
        uint32_t done = 0;
        while (done < length) {
            const ssize_t put = pwrite(fd_, data + done, length - done, static_cast<off_t>(offset + done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0 && (errno == EBADF || errno == EROFS || errno == EPERM || errno == EACCES))
                return TransferResult::Refused;
            if (put <= 0) return TransferResult::HostFailure;
            done += static_cast<uint32_t>(put);
        }
        return TransferResult::Done;
    }

private:
    // The host's file-size limit would store only part of the sectors: the
    // request fails whole instead, as a BIOS transfers nothing on failure.
    // The limit binds regular files only.
    bool PastFileSizeLimit(uint64_t end) const {
        rlimit limit{};
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
        struct stat status {};
        if (fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) return false;
        return end > limit.rlim_cur;
    }

    // The first write opens the same file again for reading and writing,
    // through the descriptor already held, so a file renamed or replaced
    // since is never the one written. A host that refuses is remembered.
    bool OpenForWriting() {
        if (writable_) return true;
        if (refused_) return false;
        const std::string held = "/proc/self/fd/" + std::to_string(fd_);
        int fd = open(held.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
        struct stat status {};
        if (fd >= 0 && (fstat(fd, &status) != 0 || status.st_dev != files_[0].device ||
                        status.st_ino != files_[0].inode)) {
            close(fd);
            fd = -1;
        }
        if (fd < 0) {
            refused_ = true;
            return false;
        }
        close(fd_);
        fd_ = fd;
        writable_ = true;
        openedForWriting_ = true;
        return true;
    }

    int fd_;
    std::filesystem::path path_;
    bool writable_ = false;
    bool refused_ = false;
};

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
        return libqcow_file_read_buffer_at_offset(handle, data, length, static_cast<off64_t>(offset), nullptr);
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

// What the first bytes (and, for VHD, the last sector) say the disk is.
enum class Content : uint8_t { Raw, Qcow, Vhd, Vhdx, Vmdk, Vdi, Qed, Parallels };

struct Look {
    std::array<uint8_t, SectorSize> first{};
    std::array<uint8_t, SectorSize> last{};
    size_t firstLength = 0;
    bool haveLast = false;
};

bool Starts(const Look& look, size_t at, std::string_view magic) {
    return look.firstLength >= at + magic.size() &&
           std::memcmp(look.first.data() + at, magic.data(), magic.size()) == 0;
}

uint32_t LittleEndian32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

bool VhdFooter(const uint8_t* sector) { return std::memcmp(sector, "conectix", 8) == 0; }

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

// The formats that are recognised but not read here, in the words of the refusal.
std::optional<std::string_view> UnreadableFormat(Content content) {
    switch (content) {
    case Content::Vdi: return "a VirtualBox VDI image";
    case Content::Qed: return "a QED image";
    case Content::Parallels: return "a Parallels image";
    default: return std::nullopt;
    }
}

// A VHD rounds its size up to whole cylinders of the geometry in its footer.
uint64_t VhdRounding(const Look& look) {
    const uint8_t* footer = look.haveLast && VhdFooter(look.last.data()) ? look.last.data() : look.first.data();
    const uint64_t heads = footer[58];
    const uint64_t sectors = footer[59];
    return heads * sectors == 0 ? SectorSize : heads * sectors * SectorSize;
}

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

// What the first sector (and, for a VHD, the last) of a file says it holds.
Look LookAt(const DiskFile& file) {
    Look look;
    look.firstLength = static_cast<size_t>(std::min<uint64_t>(file.Size(), SectorSize));
    if (file.ReadAt(0, look.first.data(), look.firstLength) != TransferResult::Done) look.firstLength = 0;
    look.haveLast = file.Size() >= SectorSize &&
                    file.ReadAt(file.Size() - SectorSize, look.last.data(), SectorSize) == TransferResult::Done;
    return look;
}

// Opens the disk in `file` as holding `content`; the problem is a phrase
// about the disk ("is a ... image that ...").
OpenedImage OpenAs(std::unique_ptr<DiskFile> file, Content content, const Look& look, const ImageChain& chain) {
    if (content == Content::Raw) {
        auto raw = std::make_unique<RawImage>(*file);
        if (look.firstLength == SectorSize) raw->KeepProbedFirstSector(look.first.data());
        return {std::move(raw), {}};
    }
    if (const auto unreadable = UnreadableFormat(content))
        return {nullptr, "is " + std::string(*unreadable) + ", which cannot be read here"};
    switch (content) {
    case Content::Qcow: {
        // Version 1 through the library; the later ones, and the versions
        // no reader knows, here.
        if (QcowVersion(*file) == 1) return OpenThroughLibrary<QcowLibrary>(file->Path(), ImageFormat::Qcow, SectorSize);
        return OpenQcow2Image(std::move(file), chain);
    }
    case Content::Vhd:
    case Content::Vhdx: {
        const ProbedSectors probed{{look.first.data(), look.firstLength},
                                   {look.last.data(), look.haveLast ? look.last.size() : 0}};
        if (content == Content::Vhd) return OpenVhdImage(std::move(file), ImageFormat::Vhd, VhdRounding(look), probed, chain);
        return OpenVhdImage(std::move(file), ImageFormat::Vhdx, SectorSize, probed, chain);
    }
    default: return OpenVmdkImage(std::move(file), chain);
    }
}

// The content a parent's format name, as an image records it, stands for.
std::optional<Content> ContentNamed(std::string_view format) {
    if (format == "raw") return Content::Raw;
    if (format == "qcow2" || format == "qcow") return Content::Qcow;
    if (format == "vmdk") return Content::Vmdk;
    if (format == "vpc") return Content::Vhd;
    if (format == "vhdx") return Content::Vhdx;
    return std::nullopt;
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
