// SPDX-License-Identifier: MIT
// One host file that holds a disk or a part of one: the image a drive names,
// a parent (backing file) an image is a difference to, an extent a
// descriptor lists. Every such file is opened here and nowhere else, the
// same way: a name an image records is taken against the folder of the file
// that records it (an absolute name as it is), only a regular file or a
// block device is accepted, the open never waits (a pipe put in a file's
// place cannot hang the run), and the file's identity is taken from the
// opened descriptor, so the file checked is the file read.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/host/base/host_file.h"
#include "platform/host/base/refusal.h"

namespace bootward::vpc {

// What one transfer came to.
enum class TransferResult : uint8_t {
    Done,
    PastTheEnd,   // the disk is shorter than the addressed sectors
    Refused,      // the disk cannot be written: a read-only format, or the host refused
    HostFailure,  // the host failed the read or write
    Unreadable,   // the image does not hold the sector: cut short, or its tables are damaged
};

// What a host file opened for a disk is to it.
enum class DiskFileRole : uint8_t {
    Image,  // the disk's own image or block device, the name the user gave
    Part,   // a file the image names: a parent (backing file), an extent, a data file
};

// Told of every host file opened for a disk, as it is opened and before
// anything is read from it: its descriptor (open for the call only), what
// fstat gave for it, the name it was opened by and what it is to the disk.
// It refuses a file that may not be one of the disk's, in a phrase said of
// the file's name ("is the machine file m.toml, which is never a disk"). The disks know nothing of who
// listens: the machine holds each such file for the run (and follows a loop device to the files behind it).
using DiskFileObserver = std::function<Refusable<void>(int descriptor, const struct stat& status,
                                                       const std::filesystem::path& path, DiskFileRole role)>;

class DiskFile {
public:
    DiskFile(int descriptor, std::string written, std::filesystem::path path, FileIdentity identity,
             uint64_t size, DiskFileObserver observer = {});
    ~DiskFile();
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;

    // The name as the machine file or the naming image writes it.
    const std::string& Written() const { return written_; }
    // The name as opened: for a name an image records, against that image's folder.
    const std::filesystem::path& Path() const { return path_; }
    const FileIdentity& Identity() const { return identity_; }
    // The file's size in bytes when it was opened; nothing past it is read.
    uint64_t Size() const { return size_; }
    int Descriptor() const { return descriptor_; }
    // Hands the descriptor over to the caller, who closes it.
    int Release();

    // Reads exactly `length` bytes at `offset`: Unreadable when the file does
    // not hold them all, HostFailure when the host fails the read.
    TransferResult ReadAt(uint64_t offset, void* data, size_t length) const;

    // The file for a message: as written, and as opened where that differs.
    std::string Named() const;

    // Who is told of the files of this file's disk.
    const DiskFileObserver& Observer() const { return observer_; }

private:
    int descriptor_;
    std::string written_;
    std::filesystem::path path_;
    FileIdentity identity_;
    uint64_t size_;
    DiskFileObserver observer_;  // told of every file of this disk; passed on to the files it names
};

// The file, or why it cannot be used, naming it.
using OpenedFile = Refusable<std::unique_ptr<DiskFile>>;

// Opens for reading the file called `name`, a name the user gave, the disk's
// image; `observer` is told of it and of every file opened for the disk
// after it.
OpenedFile OpenDiskFile(const std::string& name, DiskFileObserver observer);
// Opens for reading the file that `namedBy` records as `name` (a parent, an
// extent), told to `namedBy`'s observer.
OpenedFile OpenDiskFile(const std::string& name, const DiskFile* namedBy);

}  // namespace bootward::vpc
