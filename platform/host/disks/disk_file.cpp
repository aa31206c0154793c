// SPDX-License-Identifier: MIT
// The files a disk is made of, opened one way.
#include "platform/host/disks/disk_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/base/quoting.h"

namespace bootward::vpc {
namespace {

// A file as written, and as opened where that differs.
std::string NamedAs(const std::string& written, const std::filesystem::path& path) {
    if (path.string() == written) return Quoted(written);
    return Quoted(written) + " (" + Quoted(path.string()) + ")";
}

}  // namespace

DiskFile::DiskFile(int descriptor, std::string written, std::filesystem::path path, FileIdentity identity,
                   uint64_t size, DiskFileObserver observer)
    : descriptor_(descriptor),
      written_(std::move(written)),
      path_(std::move(path)),
      identity_(identity),
      size_(size),
      observer_(std::move(observer)) {}

DiskFile::~DiskFile() {
    if (descriptor_ >= 0) close(descriptor_);
}

int DiskFile::Release() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
}

TransferResult DiskFile::ReadAt(uint64_t offset, void* data, size_t length) const {
    if (offset > size_ || length > size_ - offset) return TransferResult::Unreadable;
    auto* bytes = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < length) {
        const ssize_t got =
            pread(descriptor_, bytes + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return TransferResult::HostFailure;
        if (got == 0) return TransferResult::Unreadable;  // cut short since it was opened
        done += static_cast<size_t>(got);
    }
    return TransferResult::Done;
}

std::string DiskFile::Named() const { return NamedAs(written_, path_); }

namespace {

OpenedFile OpenFile(const std::string& name, const DiskFile* namedBy, DiskFileObserver observer) {
    if (name.empty()) return Refusal("names a file with an empty name");
    if (name.find('\0') != std::string::npos) return Refusal("names a file whose name holds a NUL byte");
    std::filesystem::path path(name);
    if (namedBy != nullptr && path.is_relative()) path = namedBy->Path().parent_path() / path;
    const std::string opened = NamedAs(name, path);

    // Without waiting: a pipe, or a device that waits for a carrier, must
    // not hang the run. A regular file or a block device never waits, so
    // the flag changes nothing for what is accepted.
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) return Refusal("cannot open " + opened + ": " + FileProblem(errno));
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !(S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))) {
        close(descriptor);
        // Its own way out (after "; "): a copy of a disk made of it would
        // read it too, and wait on a pipe.
        const std::string wayOut =
            S_ISFIFO(status.st_mode)
                ? "; a pipe gives its data once, as it comes: copy what it gives into a regular file first "
                  "(cat " +
                      ShellWord(path.string()) + " >" + ShellWord(path.string() + ".img") +
                      ") and name that file in its place"
                : "; name a regular file or a block device in its place";
        return Refusal(opened + " is neither a regular file nor a block device" + wayOut);
    }
    // A regular file's size is what fstat gave; a block device's is where
    // its end is.
    const off_t size = S_ISREG(status.st_mode) ? status.st_size : lseek(descriptor, 0, SEEK_END);
    if (size < 0) {
        const int error = errno;
        close(descriptor);
        return Refusal("cannot size " + opened + ": " + std::strerror(error));
    }
    // Told before anything is read: the machine holds it for the run from
    // here on, so no writer but the disk's own may touch it, or refuses it
    // (the machine file, the program: a write to the disk would change it).
    if (observer) {
        Refusable<void> told =
            observer(descriptor, status, path, namedBy == nullptr ? DiskFileRole::Image : DiskFileRole::Part);
        if (told.Refused()) {
            close(descriptor);
            return std::move(told).SaidOf(opened);
        }
    }
    return std::make_unique<DiskFile>(descriptor, name, path, IdentityOf(status), static_cast<uint64_t>(size),
                                      std::move(observer));
}

}  // namespace

OpenedFile OpenDiskFile(const std::string& name, DiskFileObserver observer) {
    return OpenFile(name, nullptr, std::move(observer));
}

OpenedFile OpenDiskFile(const std::string& name, const DiskFile* namedBy) {
    return OpenFile(name, namedBy, namedBy != nullptr ? namedBy->Observer() : DiskFileObserver{});
}

}  // namespace bootward::vpc
