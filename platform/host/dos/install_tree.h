// SPDX-License-Identifier: MIT
// Where a program was installed: the tree under a prefix (bin/, share/man/,
// share/doc/bootward/, share/bootward/dos/) that `cmake --install` or the
// package laid out, known by the manual installed in it. Installed files are
// never changed by running them.
#pragma once
#include <sys/stat.h>

#include <optional>
#include <string>

namespace bootward::vpc {

// The prefix of the install tree whose bin folder holds `program`, a real
// path; nothing for a program outside one (a build tree).
std::optional<std::string> InstallTreeOf(const std::string& program);

// The manual and the DOS programs' folder of the tree this program runs
// from, else of the prefix the build was configured for.
std::string ManualPath();
std::string DosProgramsFolder();

// Whether the host file open as `fd` (its status `status`) is a program
// file of an install tree: it lies in the bin folder of one, by its real
// path, or it is the same file (device and inode) as a program in the bin
// folder of the tree this program runs from, by whatever name. Gives its
// real path when it is.
std::optional<std::string> InstalledProgramFile(int fd, const struct stat& status);

}  // namespace bootward::vpc
