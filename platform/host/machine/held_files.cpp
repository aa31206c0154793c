// SPDX-License-Identifier: MIT
// The files a run holds, and the look-up that keeps every writer but the
// machine's own off them.
#include "platform/host/machine/held_files.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "platform/host/machine/machine.h"

namespace bootward::vpc {
namespace {

struct LoopFile {
    FileIdentity identity;
    std::string name;
};

// The file behind a loop device, or behind the loop device a partition
// belongs to (the kernel answers for the whole disk), from the loop status.
// Any other block device (nbd, device-mapper) is not followed.
std::optional<LoopFile> FileBehind(int fd, const struct stat& status) {
    if (!S_ISBLK(status.st_mode)) return std::nullopt;
    loop_info64 info{};
    if (ioctl(fd, LOOP_GET_STATUS64, &info) != 0) return std::nullopt;
    const char* name = reinterpret_cast<const char*>(info.lo_file_name);
    return LoopFile{{static_cast<dev_t>(info.lo_device), static_cast<ino_t>(info.lo_inode), 0},
                    std::string(name, strnlen(name, sizeof info.lo_file_name))};
}

bool Refuses(Writer writer, HeldRole role) {
    switch (role) {
        case HeldRole::Disk:
        case HeldRole::DiskPart:
        case HeldRole::LoopBacking: return true;
        case HeldRole::MachineFile:
        case HeldRole::Program: return writer != Writer::DosOpen;
        case HeldRole::InstallTarget:
        case HeldRole::DosFile: return writer == Writer::ScreenDump;
    }
    return true;
}

void Hold(const HeldFile& file) {
    for (const HeldFile& held : Run().heldFiles)
        if (held.role == file.role && SameFile(held.identity, file.identity)) return;
    Run().heldFiles.push_back(file);
}

const HeldFile* Find(const FileIdentity& identity, Writer writer) {
    for (const HeldFile& held : Run().heldFiles)
        if (Refuses(writer, held.role) && SameFile(held.identity, identity)) return &held;
    return nullptr;
}

const HeldFile* Lookup(int fd, const struct stat& status, Writer writer) {
    if (const HeldFile* held = Find(IdentityOf(status), writer)) return held;
    const std::optional<LoopFile> behind = FileBehind(fd, status);
    return behind ? Find(behind->identity, writer) : nullptr;
}

void HoldStatus(int fd, const struct stat& status, HeldRole role, const std::string& name) {
    Hold({IdentityOf(status), role, name, -1, {}});
    if (role != HeldRole::Disk) return;
    if (const std::optional<LoopFile> behind = FileBehind(fd, status))
        Hold({behind->identity, HeldRole::LoopBacking, behind->name, -1, name});
}

// A block device is opened (for reading, never waiting) only to ask for
// the file behind it; any other file is looked at by its name alone.
template <typename Then>
auto WithStatus(const std::filesystem::path& path, Then then)
    -> decltype(then(-1, std::declval<struct stat&>())) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return {};
    if (!S_ISBLK(status.st_mode)) return then(-1, status);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    const auto result = then(fd, status);
    if (fd >= 0) close(fd);
    return result;
}

const char* DriveLetter(int drive) {
    static constexpr const char* letters[] = {"A", "B", "C", "D"};
    return drive >= 0 && drive < 4 ? letters[drive] : "?";
}

}  // namespace

void HoldOpenFile(int fd, HeldRole role, const std::string& name) {
    struct stat status {};
    if (fstat(fd, &status) == 0) HoldStatus(fd, status, role, name);
}

bool HoldPath(const std::filesystem::path& path, HeldRole role) {
    return WithStatus(path, [&](int fd, const struct stat& status) {
        HoldStatus(fd, status, role, path.string());
        return true;
    });
}

void ClaimHeldFiles(int index) {
    for (HeldFile& held : Run().heldFiles)
        if (held.drive < 0 && held.role <= HeldRole::LoopBacking) held.drive = index;
}

const HeldFile* HeldFileAt(int fd, Writer writer) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return nullptr;
    return Lookup(fd, status, writer);
}

const HeldFile* HeldFileNamed(const std::filesystem::path& path, Writer writer) {
    return WithStatus(path, [&](int fd, const struct stat& status) -> const HeldFile* {
        return Lookup(fd, status, writer);
    });
}

std::string DescribeHeldFile(const HeldFile& file) {
    const std::string disk = std::string("the disk in drive ") + DriveLetter(file.drive);
    switch (file.role) {
        case HeldRole::Disk: return disk + " (" + file.name + ")";
        case HeldRole::DiskPart: return file.name + ", a file of " + disk;
        case HeldRole::LoopBacking: return file.name + ", the file behind " + file.device + ", " + disk;
        case HeldRole::MachineFile: return "the machine file " + file.name;
        case HeldRole::Program: return "the running program " + file.name;
        case HeldRole::InstallTarget: return file.name + ", the program file being installed";
        case HeldRole::DosFile: return file.name + ", a file the program opened";
    }
    return file.name;
}

}  // namespace bootward::vpc
