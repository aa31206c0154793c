// SPDX-License-Identifier: MIT
// A host file as the virtual PC looks at it: the same file by any name, and
// whether it may be written.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace bootward::vpc {

// One host file; the same file by any name (a symlink, a hard link). The
// files a run holds are a set of these (held_files.h).
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    dev_t blockDevice = 0;  // a block device's own number; 0 for files
};

// The identity of a file by what stat or fstat gave for it.
FileIdentity IdentityOf(const struct stat& status);
// The identity of the file at `path` (symlinks followed); false when it
// cannot be looked up.
bool IdentityOf(const std::filesystem::path& path, FileIdentity& identity);
bool SameFile(const FileIdentity& one, const FileIdentity& other);

// A regular file without any write permission bit, by what stat or fstat
// gave for it: never written, even by root, as DOS never writes a
// read-only file.
bool IsReadOnlyFile(const struct stat& status);

// Under the daily check (BOOTWARD_UNIT names its service, as the service
// sets it): the words for a file that is not there, "not visible to the
// check ...", in place of the system's "No such file or directory"; empty
// outside the check.
std::string NotVisibleToTheCheck();
// The system's words for `error`, or for a missing file under the daily
// check the words above.
std::string FileProblem(int error);

}  // namespace bootward::vpc
