// SPDX-License-Identifier: MIT
// The raw disk: opened for reading, and for writing only at its first write.
#include "platform/host/disks/raw/raw_image.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace bootward::vpc {
namespace {

constexpr uint32_t SectorSize = 512;

class RawImage final : public DiskImage {
public:
    explicit RawImage(DiskFile& file) : fd_(file.Release()), path_(file.Path()) {
        format_ = ImageFormat::Raw;
        size_ = file.Size();
        files_.push_back(file.Identity());
    }
    ~RawImage() override { close(fd_); }

    void KeepProbedFirstSector(const uint8_t* sector) { probedFirst_.assign(sector, sector + SectorSize); }

    // The data of another format, the file's first `size` bytes.
    void ReadAsData(ImageFormat format, uint64_t size, uint64_t rounding) {
        format_ = format;
        size_ = size;
        sizeRounding_ = rounding;
        dataOnly_ = true;
    }

    TransferResult Read(uint64_t offset, uint8_t* data, uint32_t length) override {
        if (dataOnly_ && (offset > size_ || length > size_ - offset)) return TransferResult::PastTheEnd;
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
        if (dataOnly_) return TransferResult::Refused;
        if (PastFileSizeLimit(offset + length)) return TransferResult::HostFailure;
        if (!OpenForWriting()) return TransferResult::Refused;
        uint32_t done = 0;
        while (done < length) {
            const ssize_t put = pwrite(fd_, data + done, length - done, static_cast<off_t>(offset + done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0 && (errno == EBADF || errno == EROFS || errno == EPERM || errno == EACCES)) {
                writeProblem_ = std::strerror(errno);
                return TransferResult::Refused;
            }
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
        if (fd < 0) writeProblem_ = std::strerror(errno);
        struct stat status {};
        if (fd >= 0 && (fstat(fd, &status) != 0 || status.st_dev != files_[0].device ||
                        status.st_ino != files_[0].inode)) {
            writeProblem_ = "the file was replaced since it was opened";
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
    bool dataOnly_ = false;
};

}  // namespace

std::unique_ptr<DiskImage> OpenRawImage(DiskFile& file, const uint8_t* probedFirstSector) {
    auto raw = std::make_unique<RawImage>(file);
    if (probedFirstSector != nullptr) raw->KeepProbedFirstSector(probedFirstSector);
    return raw;
}

std::unique_ptr<DiskImage> OpenRawData(DiskFile& file, ImageFormat format, uint64_t size, uint64_t rounding,
                                       const uint8_t* probedFirstSector) {
    auto raw = std::make_unique<RawImage>(file);
    raw->ReadAsData(format, size, rounding);
    if (probedFirstSector != nullptr && size >= SectorSize) raw->KeepProbedFirstSector(probedFirstSector);
    return raw;
}

}  // namespace bootward::vpc
