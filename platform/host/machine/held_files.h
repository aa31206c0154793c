// SPDX-License-Identifier: MIT
// The files a run holds: every host file a drive's disk is made of, the
// machine file, the running program, the program file being installed and
// the files the DOS program opens. The same file is the same by any name
// (a symlink, a hard link, /proc/self/fd/N, another node of a device, a
// loop device over it). Nothing but the way the machine itself writes a
// file (a disk by its BIOS, a DOS file by DOS) ever changes one.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/host/base/host_file.h"

namespace bootward::vpc {

// What a held file is to the run.
enum class HeldRole : uint8_t {
    Disk,         // a drive's image or block device
    DiskPart,     // a file the disk's image names: a parent (backing file), an extent
    LoopBacking,  // a file behind a loop device that is a drive's disk or one of its files
    // The file in a layer (upper or lower) of the overlay that a drive's
    // disk or one of its files is on, which the overlay shows it from.
    OverlayLayer,
    MachineFile,
    Program,        // the running program's own file
    InstallTarget,  // the program file the installer is given
    DosFile,        // a file the DOS program opened or created
};

// Who may not write a held file: DOS (a disk's files by any open, the
// machine file and the program by a create or an open for writing), or
// the screen dump (every held file).
enum class Writer : uint8_t { DosOpen, DosWrite, ScreenDump };

struct HeldFile {
    FileIdentity identity;
    HeldRole role;
    std::string name;    // the host name it was reached by
    int drive = -1;      // for a disk's files: 0..3 for A..D, once known
    std::string device;  // for a loop device's file: the device's name; for a layer: the overlay's mount
    // For a name held before its file exists (a layer of an overlay above
    // the one a disk is shown from): the name in the folder `identity` is.
    std::string entry;
};

// Holds the file open at `fd`, reached by `name`; for a disk's file that is
// a loop device (or one of its partitions) the files behind it are held
// too, at every level; for one on an overlay, the files of the overlay's
// layers it is shown from. The disk-image
// code holds every file it opens for a disk with the disk's roles.
void HoldOpenFile(int fd, HeldRole role, const std::string& name);
// The same with what fstat gave for it.
void HoldOpenFile(int fd, const struct stat& status, HeldRole role, const std::string& name);
// The same for a file by its name (symlinks followed); false when the name
// leads nowhere.
bool HoldPath(const std::filesystem::path& path, HeldRole role);
// The file held for another role than a disk's (the machine file, the
// running program) that the file open at `fd` (fstat gave `status`) is, by
// itself or behind a loop device; null when there is none. A disk's file
// never is one: when it is, the run remembers it (RunState).
const HeldFile* HeldBesidesDisks(int fd, const struct stat& status);
// The disk's files held since the last call belong to drive `index`.
void ClaimHeldFiles(int index);

// The held file that the file open at `fd` (or, for a loop device, the
// file behind it) is, for `writer`; null when there is none.
const HeldFile* HeldFileAt(int fd, Writer writer);
// The same with what fstat gave for it.
const HeldFile* HeldFileAt(int fd, const struct stat& status, Writer writer);
// The same for a name (symlinks followed), or the name held before its file
// exists that it is; null also when it leads nowhere.
const HeldFile* HeldFileNamed(const std::filesystem::path& path, Writer writer);
// The name held before its file exists that a create of `path` would make
// (NameCreated), for the create to be refused before it makes the file;
// null for none.
const HeldFile* HeldNameOf(const std::filesystem::path& path, Writer writer);

// The name that open(O_CREAT) of `path` would make: a symlink as its last
// part followed to its target, there or not (a relative one from the
// link's folder), as often as it leads to one; the folders on the way are
// the kernel's to follow. None (errno ELOOP) for a loop of symlinks or a
// chain longer than the kernel follows.
std::optional<std::filesystem::path> NameCreated(const std::filesystem::path& path);

// What the held file is, in words: "the disk in drive A (fl.img)".
std::string DescribeHeldFile(const HeldFile& file);

}  // namespace bootward::vpc
