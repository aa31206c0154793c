// SPDX-License-Identifier: MIT
// The files a run holds, and the look-up that keeps every writer but the
// machine's own off them.
#include "platform/host/machine/held_files.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host/machine/machine.h"

namespace bootward::vpc {
namespace {

struct LoopFile {
    FileIdentity identity;
    std::string name;
    std::string device;  // the loop device it is behind, by name
};

// A loop device stacked over loop devices deeper than this is not
// followed further; the kernel itself refuses loops of loop devices.
constexpr int DeepestLoop = 8;

// A descriptor of the block device numbered `device`, the one a loop
// device's status names behind it: by the name it was set up with where
// that is still this device, else by the kernel's own name for the number.
int OpenBlockDevice(dev_t device, const std::string& name) {
    for (const std::string& path :
         {name, "/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device))}) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat status {};
        if (fstat(fd, &status) == 0 && S_ISBLK(status.st_mode) && status.st_rdev == device) return fd;
        close(fd);
    }
    return -1;
}

// The files behind a loop device, or behind the loop device a partition
// belongs to (the kernel answers for the whole disk), from the loop status,
// at every level: a loop device over a loop device (or one of its
// partitions) over a file gives the inner device and then the file. An
// offset or a size limit changes nothing: the whole file is behind it.
// Any other block device (nbd, device-mapper) is not followed.
std::vector<LoopFile> FilesBehind(int fd, const struct stat& status, const std::string& name) {
    std::vector<LoopFile> files;
    if (!S_ISBLK(status.st_mode) || fd < 0) return files;
    int current = fd;
    std::string device = name;
    for (int depth = 0; depth < DeepestLoop; ++depth) {
        loop_info64 info{};
        const bool isLoop = ioctl(current, LOOP_GET_STATUS64, &info) == 0;
        if (current != fd) close(current);
        if (!isLoop) break;
        const char* written = reinterpret_cast<const char*>(info.lo_file_name);
        const LoopFile behind{{static_cast<dev_t>(info.lo_device), static_cast<ino_t>(info.lo_inode),
                               static_cast<dev_t>(info.lo_rdevice)},
                              std::string(written, strnlen(written, sizeof info.lo_file_name)),
                              device};
        files.push_back(behind);
        if (behind.identity.blockDevice == 0) break;
        current = OpenBlockDevice(behind.identity.blockDevice, behind.name);
        if (current < 0) break;
        device = behind.name;
    }
    return files;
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
    for (const LoopFile& behind : FilesBehind(fd, status, {}))
        if (const HeldFile* held = Find(behind.identity, writer)) return held;
    return nullptr;
}

void HoldStatus(int fd, const struct stat& status, HeldRole role, const std::string& name) {
    Hold({IdentityOf(status), role, name, -1, {}});
    if (role != HeldRole::Disk && role != HeldRole::DiskPart) return;
    for (const LoopFile& behind : FilesBehind(fd, status, name))
        Hold({behind.identity, HeldRole::LoopBacking, behind.name, -1, behind.device});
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

const HeldFile* HeldBesidesDisks(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return nullptr;
    const auto besides = [](const FileIdentity& identity) -> const HeldFile* {
        for (const HeldFile& held : Run().heldFiles)
            if ((held.role == HeldRole::MachineFile || held.role == HeldRole::Program) &&
                SameFile(held.identity, identity))
                return &held;
        return nullptr;
    };
    const HeldFile* found = besides(IdentityOf(status));
    for (const LoopFile& behind : FilesBehind(fd, status, {}))
        if (found == nullptr) found = besides(behind.identity);
    if (found != nullptr) Run().diskWasHeldFile = true;
    return found;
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
