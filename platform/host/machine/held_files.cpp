// SPDX-License-Identifier: MIT
// The files a run holds, and the look-up that keeps every writer but the
// machine's own off them.
#include "platform/host/machine/held_files.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/machine/machine.h"

namespace bootward::vpc {
namespace {

struct LoopFile {
    FileIdentity identity;
    std::string name;
    std::string device;  // the loop device it is behind, by name
};

// The text of a file the kernel makes (in /proc, in /sys), whole; empty
// where it cannot be read. Plain system calls: a file stream would bring
// the C++ locales into every program, which each run pays for at its start.
std::string KernelText(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return text;
    char block[4096];
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(block, static_cast<size_t>(got));
    }
    close(fd);
    return text;
}

// The next line of `text` from `at` (without its newline), `at` moved past
// it; false at the end.
bool NextLine(std::string_view text, size_t& at, std::string_view& line) {
    if (at >= text.size()) return false;
    const size_t end = std::min(text.find('\n', at), text.size());
    line = text.substr(at, end - at);
    at = end + 1;
    return true;
}

// The next word of `text` from `at`, blanks and tabs around it skipped, as
// a stream reads a word; empty at the end.
std::string_view NextWord(std::string_view text, size_t& at) {
    const size_t start = std::min(text.find_first_not_of(" \t", at), text.size());
    const size_t end = std::min(text.find_first_of(" \t", start), text.size());
    at = end;
    return text.substr(start, end - start);
}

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

// The whole name of the file behind the loop device numbered `device` (or
// the loop device its partition belongs to), which the loop status cuts at
// 63 bytes: as sysfs shows it; empty where it does not.
std::string BackingFileName(dev_t device) {
    const std::string folder =
        "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    for (const std::string& file : {folder + "/loop/backing_file", folder + "/../loop/backing_file"}) {
        const std::string shown = KernelText(file);
        std::string_view line;
        size_t at = 0;
        if (NextLine(shown, at, line) && !line.empty()) return std::string(line);
    }
    return {};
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
        struct stat level {};
        const bool isLoop = ioctl(current, LOOP_GET_STATUS64, &info) == 0 && fstat(current, &level) == 0;
        if (current != fd) close(current);
        if (!isLoop) break;
        const char* written = reinterpret_cast<const char*>(info.lo_file_name);
        std::string backing(written, strnlen(written, sizeof info.lo_file_name));
        if (backing.size() + 1 >= sizeof info.lo_file_name)
            if (const std::string whole = BackingFileName(level.st_rdev); !whole.empty()) backing = whole;
        const LoopFile behind{{static_cast<dev_t>(info.lo_device), static_cast<ino_t>(info.lo_inode),
                               static_cast<dev_t>(info.lo_rdevice)},
                              backing,
                              device};
        files.push_back(behind);
        if (behind.identity.blockDevice == 0) break;
        current = OpenBlockDevice(behind.identity.blockDevice, behind.name);
        if (current < 0) break;
        device = behind.name;
    }
    return files;
}

// The kernel follows this many symlinks in one name, no more (ELOOP).
constexpr int DeepestSymlinks = 40;

// --- Overlays ---

constexpr long OverlayMagic = 0x794C7630;  // overlayfs's f_type
// An overlay whose layer is itself on an overlay is followed this deep.
constexpr int DeepestOverlay = 4;

// A file that an overlay shows: the layer's file and the overlay's mount.
struct LayerFile {
    std::filesystem::path path;
    struct stat status;   // for a missing file: its folder's
    std::string overlay;  // the overlay's mount point
    bool missing;         // not there yet: a file made there would be shown in its place
};

// A mount table's field as the kernel writes it: a blank, a tab, a
// newline, a backslash, a comma as \ooo.
std::string Unescaped(std::string_view text) {
    std::string plain;
    for (size_t at = 0; at < text.size(); ++at) {
        const auto octal = [&](size_t index) { return text[index] >= '0' && text[index] <= '7'; };
        if (text[at] == '\\' && at + 3 < text.size() && octal(at + 1) && octal(at + 2) && octal(at + 3)) {
            plain += static_cast<char>((text[at + 1] - '0') * 64 + (text[at + 2] - '0') * 8 +
                                       (text[at + 3] - '0'));
            at += 3;
            continue;
        }
        plain += text[at];
    }
    return plain;
}

struct OverlayMount {
    std::string mountPoint;
    std::string root;                 // the part of the overlay mounted there
    std::vector<std::string> layers;  // the upper layer first, then the lower ones
};

// The overlay mounted from the file system numbered `device`, from the
// mount table: its mount point and its layers' folders.
std::optional<OverlayMount> OverlayOf(dev_t device) {
    const std::string table = KernelText("/proc/self/mountinfo");
    const std::string number = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::string_view line;
    for (size_t next = 0; NextLine(table, next, line);) {
        size_t at = 0;
        NextWord(line, at);  // the mount's id
        NextWord(line, at);  // its parent's
        const std::string_view numbers = NextWord(line, at);
        const std::string_view root = NextWord(line, at);
        const std::string_view mountPoint = NextWord(line, at);
        if (numbers != number) continue;
        const size_t dash = line.find(" - ");
        if (dash == std::string_view::npos) continue;
        at = dash + 3;
        const std::string_view type = NextWord(line, at);
        NextWord(line, at);  // the source
        const std::string options(NextWord(line, at));
        if (type != "overlay") continue;
        OverlayMount mount{Unescaped(mountPoint), Unescaped(root), {}};
        std::vector<std::string> lowers;
        size_t start = 0;
        while (start <= options.size()) {
            size_t comma = options.find(',', start);
            if (comma == std::string::npos) comma = options.size();
            const std::string option = options.substr(start, comma - start);
            start = comma + 1;
            const size_t equals = option.find('=');
            if (equals == std::string::npos) continue;
            const std::string key = option.substr(0, equals);
            const std::string value = option.substr(equals + 1);
            if (key == "upperdir") mount.layers.insert(mount.layers.begin(), Unescaped(value));
            else if (key == "lowerdir+" || key == "datadir+") lowers.push_back(Unescaped(value));
            else if (key == "lowerdir") {
                // Folders between colons; a colon within one is written \:.
                std::string folder;
                for (size_t at = 0; at < value.size(); ++at) {
                    if (value[at] == '\\' && at + 1 < value.size() && value[at + 1] == ':') {
                        folder += ':';
                        ++at;
                    } else if (value[at] == ':') {
                        lowers.push_back(Unescaped(folder));
                        folder.clear();
                    } else {
                        folder += value[at];
                    }
                }
                if (!folder.empty()) lowers.push_back(Unescaped(folder));
            }
        }
        mount.layers.insert(mount.layers.end(), lowers.begin(), lowers.end());
        return mount;
    }
    return std::nullopt;
}

// The files in the layers of the overlay that the file open at `fd`
// (reached at `path`) is shown from: the same name in its upper layer and
// in each lower one, wherever one is there, and theirs in turn for a layer
// on an overlay. Writing any of them changes what the overlay shows.
void LayersBehind(int fd, const struct stat& status, const std::filesystem::path& path, int depth,
                  std::vector<LayerFile>& layers) {
    struct statfs system {};
    if (depth >= DeepestOverlay || !S_ISREG(status.st_mode) || fstatfs(fd, &system) != 0 ||
        system.f_type != OverlayMagic)
        return;
    const std::optional<OverlayMount> mount = OverlayOf(status.st_dev);
    if (!mount) return;
    std::error_code error;
    const std::filesystem::path shown =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    const std::filesystem::path whole = error ? std::filesystem::absolute(path, error) : shown;
    const std::filesystem::path relative = whole.lexically_relative(mount->mountPoint);
    if (relative.empty() || *relative.begin() == "..") return;
    // The layers above the one the file is shown from: a file made there,
    // under its name, would be shown in its place.
    bool shownFromAbove = false;
    for (const std::string& layer : mount->layers) {
        const std::filesystem::path candidate =
            std::filesystem::path(layer) / std::filesystem::path(mount->root).relative_path() / relative;
        const int layerFd = open(candidate.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (layerFd < 0) {
            struct stat folder {};
            if (!shownFromAbove && errno == ENOENT && stat(candidate.parent_path().c_str(), &folder) == 0 &&
                S_ISDIR(folder.st_mode))
                layers.push_back({candidate, folder, mount->mountPoint, true});
            continue;
        }
        struct stat layerStatus {};
        if (fstat(layerFd, &layerStatus) == 0 && S_ISREG(layerStatus.st_mode)) {
            layers.push_back({candidate, layerStatus, mount->mountPoint, false});
            LayersBehind(layerFd, layerStatus, candidate, depth + 1, layers);
            shownFromAbove = true;
        }
        close(layerFd);
    }
}

bool Refuses(Writer writer, HeldRole role) {
    switch (role) {
        case HeldRole::Disk:
        case HeldRole::DiskPart:
        case HeldRole::LoopBacking:
        case HeldRole::OverlayLayer: return true;
        case HeldRole::MachineFile:
        case HeldRole::Program: return writer != Writer::DosOpen;
        case HeldRole::InstallTarget:
        case HeldRole::DosFile: return writer == Writer::ScreenDump;
    }
    return true;
}

void Hold(const HeldFile& file) {
    for (const HeldFile& held : Run().heldFiles)
        if (held.role == file.role && held.entry == file.entry && SameFile(held.identity, file.identity))
            return;
    Run().heldFiles.push_back(file);
}

const HeldFile* Find(const FileIdentity& identity, Writer writer) {
    for (const HeldFile& held : Run().heldFiles)
        if (held.entry.empty() && Refuses(writer, held.role) && SameFile(held.identity, identity))
            return &held;
    return nullptr;
}

// The name held before its file exists that a create of `given` would
// make: the folder of the name it makes, by identity, and its last part.
const HeldFile* FindEntry(const std::filesystem::path& given, Writer writer) {
    bool any = false;
    for (const HeldFile& held : Run().heldFiles) any = any || !held.entry.empty();
    if (!any) return nullptr;
    const std::optional<std::filesystem::path> made = NameCreated(given);
    if (!made) return nullptr;
    const std::filesystem::path& path = *made;
    const std::string entry = path.filename().string();
    any = false;
    for (const HeldFile& held : Run().heldFiles) any = any || held.entry == entry;
    if (!any || entry.empty()) return nullptr;
    FileIdentity folder;
    const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
    if (!IdentityOf(parent, folder)) return nullptr;
    for (const HeldFile& held : Run().heldFiles)
        if (held.entry == entry && Refuses(writer, held.role) && SameFile(held.identity, folder))
            return &held;
    return nullptr;
}

const HeldFile* Lookup(int fd, const struct stat& status, Writer writer) {
    if (const HeldFile* held = Find(IdentityOf(status), writer)) return held;
    for (const LoopFile& behind : FilesBehind(fd, status, {}))
        if (const HeldFile* held = Find(behind.identity, writer)) return held;
    return nullptr;
}

// The layers behind a loop device's file where that is on an overlay: the
// file opened by the name the loop device was set up with, while that name
// is still the file.
void LayersBehindLoopFile(const LoopFile& behind, std::vector<LayerFile>& layers) {
    if (behind.identity.blockDevice != 0) return;
    const int fd = open(behind.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return;
    struct stat status {};
    if (fstat(fd, &status) == 0 && SameFile(IdentityOf(status), behind.identity))
        LayersBehind(fd, status, behind.name, 0, layers);
    close(fd);
}

void HoldStatus(int fd, const struct stat& status, HeldRole role, const std::string& name) {
    Hold({IdentityOf(status), role, name, -1, {}, {}});
    if (role != HeldRole::Disk && role != HeldRole::DiskPart) return;
    std::vector<LayerFile> layers;
    for (const LoopFile& behind : FilesBehind(fd, status, name)) {
        Hold({behind.identity, HeldRole::LoopBacking, behind.name, -1, behind.device, {}});
        LayersBehindLoopFile(behind, layers);
    }
    LayersBehind(fd, status, name, 0, layers);
    for (const LayerFile& layer : layers)
        Hold({IdentityOf(layer.status), HeldRole::OverlayLayer, layer.path.string(), -1, layer.overlay,
              layer.missing ? layer.path.filename().string() : std::string()});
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

void HoldOpenFile(int fd, const struct stat& status, HeldRole role, const std::string& name) {
    HoldStatus(fd, status, role, name);
}

bool HoldPath(const std::filesystem::path& path, HeldRole role) {
    return WithStatus(path, [&](int fd, const struct stat& status) {
        HoldStatus(fd, status, role, path.string());
        return true;
    });
}

const HeldFile* HeldBesidesDisks(int fd, const struct stat& status) {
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
        if (held.drive < 0 && held.role <= HeldRole::OverlayLayer) held.drive = index;
}

std::optional<std::filesystem::path> NameCreated(const std::filesystem::path& path) {
    std::filesystem::path name = path;
    for (int followed = 0; followed <= DeepestSymlinks; ++followed) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(name, error);
        if (error) return name;
        name = target.is_absolute() ? target : name.parent_path() / target;
    }
    errno = ELOOP;
    return std::nullopt;
}

const HeldFile* HeldFileAt(int fd, Writer writer) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return nullptr;
    return Lookup(fd, status, writer);
}

const HeldFile* HeldFileAt(int fd, const struct stat& status, Writer writer) {
    return Lookup(fd, status, writer);
}

const HeldFile* HeldFileNamed(const std::filesystem::path& path, Writer writer) {
    const HeldFile* held = WithStatus(path, [&](int fd, const struct stat& status) -> const HeldFile* {
        return Lookup(fd, status, writer);
    });
    return held != nullptr ? held : FindEntry(path, writer);
}

const HeldFile* HeldNameOf(const std::filesystem::path& path, Writer writer) {
    return FindEntry(path, writer);
}

std::string DescribeHeldFile(const HeldFile& file) {
    const std::string disk = std::string("the disk in drive ") + DriveLetter(file.drive);
    switch (file.role) {
        case HeldRole::Disk: return disk + " (" + file.name + ")";
        case HeldRole::DiskPart: return file.name + ", a file of " + disk;
        case HeldRole::LoopBacking: return file.name + ", the file behind " + file.device + ", " + disk;
        case HeldRole::OverlayLayer:
            return file.name + ", a layer of the overlay on " + file.device + " that shows " + disk;
        case HeldRole::MachineFile: return "the machine file " + file.name;
        case HeldRole::Program: return "the running program " + file.name;
        case HeldRole::InstallTarget: return file.name + ", the program file being installed";
        case HeldRole::DosFile: return file.name + ", a file the program opened";
    }
    return file.name;
}

}  // namespace bootward::vpc
