// SPDX-License-Identifier: MIT
// A host file's identity and its write permission.
#include "platform/host/base/host_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace bootward::vpc {

// For a block device, st_dev and st_ino only identify its node in the file system; st_rdev
// identifies the device behind it.
FileIdentity IdentityOf(const struct stat& status) {
    return {status.st_dev, status.st_ino, S_ISBLK(status.st_mode) ? status.st_rdev : 0};
}

bool IdentityOf(const std::filesystem::path& path, FileIdentity& identity) {
    struct stat status {};
    // On failure `identity` keeps what it held.
    if (stat(path.c_str(), &status) != 0) return false;
    identity = IdentityOf(status);
    return true;
}

bool SameFile(const FileIdentity& one, const FileIdentity& other) {
    // Two nodes can name one block device, so its number alone decides. A block device never
    // equals a regular file, whose number here is 0.
    if (one.blockDevice != 0 || other.blockDevice != 0) return one.blockDevice == other.blockDevice;
    return one.device == other.device && one.inode == other.inode;
}

bool IsReadOnlyFile(const struct stat& status) {
    // The mode bits are tested instead of asking the system for access, which root would be
    // granted: 0444 is read-only, 0644 is not.
    return S_ISREG(status.st_mode) && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

std::string NotVisibleToTheCheck() {
    const char* unit = std::getenv("BOOTWARD_UNIT");
    if (unit == nullptr || *unit == '\0') return {};
    return std::string("not visible to the check ") + unit +
           " (missing, or not among the files its drop-in shows it); see the manual's \"Daily checks with "
           "systemd\"";
}

std::string FileProblem(int error) {
    // Only ENOENT can mean a hidden file; other errors keep the system's words.
    const std::string hidden = error == ENOENT ? NotVisibleToTheCheck() : std::string();
    return hidden.empty() ? std::string(std::strerror(error)) : hidden;
}

}  // namespace bootward::vpc
