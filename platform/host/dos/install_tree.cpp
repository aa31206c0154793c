// SPDX-License-Identifier: MIT
// Where a program was installed, and whether a file is one of an install
// tree's programs.
#include "platform/host/dos/install_tree.h"

#include <dirent.h>
#include <unistd.h>

#include "platform/host/base/identity.h"

namespace bootward::vpc {
namespace {

// Derives an install prefix from a program's real path, then uses it to find installed folders and
// recognise installed program files. The running program's own prefix is worked out once and
// cached; without one, folder lookups fall back to the configured paths. An open file is judged
// first by its real path, then by identity against the running program's bin folder.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string RealPathOf(const std::string& link) {
    char target[4096];
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    // readlink adds no terminating NUL, so the returned length sets the string's size; a failure
    // gives an empty string, which callers test for.
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

bool Exists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

// This process's program file and its tree, looked up once.
struct OwnTree {
    std::string program;
    std::optional<std::string> prefix;
};

const OwnTree& Own() {
    static const OwnTree own = [] {
        OwnTree tree;
        tree.program = RealPathOf("/proc/self/exe");
        if (!tree.program.empty()) tree.prefix = InstallTreeOf(tree.program);
        return tree;
    }();
    return own;
}

std::string InTree(const char* relative, const char* configured) {
    const OwnTree& own = Own();
    if (own.prefix && *relative != '\0' && *relative != '/') return *own.prefix + "/" + relative;
    return configured;
}

bool SameFile(const struct stat& one, const struct stat& other) {
    // Inode numbers are unique only within one device, so both must match.
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Another name of the file in `folder`: only a file with more than one
// link can have one, so the folder is read only then.
std::optional<std::string> LinkIn(const std::string& folder, const struct stat& status) {
    if (status.st_nlink < 2) return std::nullopt;
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* entry = readdir(listing)) {
        // The listed inode spares a stat on names that can't match.
        if (entry->d_ino != status.st_ino) continue;
        const std::string name = folder + "/" + entry->d_name;
        struct stat other {};
        if (stat(name.c_str(), &other) == 0 && SameFile(other, status)) {
            found = name;
            break;
        }
    }
    closedir(listing);
    return found;
}

}  // namespace

std::optional<std::string> InstallTreeOf(const std::string& program) {
    const std::string_view docDir = HostTool.installedDocDir;
    const std::string bin = std::string("/") + HostTool.installedBinDir;
    // Both folders must be relative to a prefix: an empty bin folder leaves just "/", and an
    // absolute one puts a second slash at bin[1].
    if (docDir.empty() || docDir.front() == '/' || bin.size() < 2 || bin[1] == '/') return std::nullopt;
    const std::string folder = FolderOf(program);
    if (folder.size() < bin.size() || folder.compare(folder.size() - bin.size(), bin.size(), bin) != 0)
        return std::nullopt;
    // With "bin" as the bin folder, /usr/local/bin/x gives /usr/local, while /bin/x gives an empty
    // string, which still counts as a prefix found.
    const std::string prefix = folder.substr(0, folder.size() - bin.size());
    if (!Exists(prefix + "/" + std::string(docDir) + "/MANUAL.md")) return std::nullopt;
    return prefix;
}

std::string ManualPath() {
    const std::string folder = InTree(HostTool.installedDocDir, HostTool.docDir);
    // An empty folder stays empty instead of becoming /MANUAL.md at the root.
    return folder.empty() ? folder : folder + "/MANUAL.md";
}

std::string DosProgramsFolder() { return InTree(HostTool.installedDosDir, HostTool.dosDir); }

std::optional<std::string> InstalledProgramFile(int fd, const struct stat& status) {
    const std::string real = RealPathOf("/proc/self/fd/" + std::to_string(fd));
    if (real.empty()) return std::nullopt;
    if (InstallTreeOf(real)) return real;
    const OwnTree& own = Own();
    if (!own.prefix) return std::nullopt;
    const std::string bin = FolderOf(own.program);
    const std::string name = real.substr(real.find_last_of('/') + 1);
    struct stat sibling {};
    // A matching name counts only if it is the same file; otherwise LinkIn searches for a hard
    // link under another name.
    if (stat((bin + "/" + name).c_str(), &sibling) == 0 && SameFile(sibling, status)) return bin + "/" + name;
    return LinkIn(bin, status);
}

}  // namespace bootward::vpc
