// SPDX-License-Identifier: MIT
// The machine file's content, checked: what one virtual computer is made of.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/base/refusal.h"
#include "platform/host/disks/image_format.h"
#include "platform/host/machine/chs.h"

namespace bootward::vpc {

enum class BiosProfile : uint8_t { At, XtHdc };

struct ScreenConfig {
    uint8_t mode = 3;
    uint8_t columns = 80;
    uint8_t attribute = 0x07;
    uint8_t cursorColumn = 1;  // from 1
    uint8_t cursorRow = 1;
};

struct DriveConfig {
    bool present = false;
    std::optional<std::filesystem::path> image;
    // The format named for it (the machine file's format, --drive L:FORMAT=);
    // none: the probe's rule decides (disk_image.h).
    std::optional<ImageFormat> format;
    bool writeProtected = false;
    std::optional<uint32_t> cylinders;
    std::optional<uint32_t> heads;
    std::optional<uint32_t> sectors;
};

// A stealth resident, the one kind there is: reads of `hide` on `drive`
// are served from `from`.
struct ResidentConfig {
    uint8_t drive = 0x80;
    Chs hide;
    Chs from;
};

enum class OperationKind : uint8_t {
    DiskRead,
    DiskWrite,
    FileOpen,
    FileCreate,
    FileRead,
    FileWrite,
    FileSize,
    FileClose,
    ConsoleWrite,
    KeyRead,
};

// Which effects a fault on an operation may have besides a break.
enum class FaultEffects : uint8_t {
    Disk,       // status, on one drive or any
    File,       // dos_error, critical, ctrl_c
    ShortFile,  // as File, and stored (a short write)
    None,       // a break only
};

struct Operation {
    OperationKind kind;
    std::string_view name;  // as the machine file and the screen dump name it
    FaultEffects effects;
    std::string_view description;  // what one operation is, as bootward.toml(5) says
};

// Every operation a fault can be injected into, in the order of OperationKind.
constexpr std::string_view DiskRequest =
    "one int 13h read or write request that reaches the ROM routine; an extended read, 42h, is a read";
constexpr std::string_view FileCall = "one DOS file call";
constexpr Operation Operations[] = {
    {OperationKind::DiskRead, "disk-read", FaultEffects::Disk, DiskRequest},
    {OperationKind::DiskWrite, "disk-write", FaultEffects::Disk, DiskRequest},
    {OperationKind::FileOpen, "file-open", FaultEffects::File, FileCall},
    {OperationKind::FileCreate, "file-create", FaultEffects::File, FileCall},
    {OperationKind::FileRead, "file-read", FaultEffects::File, FileCall},
    {OperationKind::FileWrite, "file-write", FaultEffects::ShortFile, FileCall},
    {OperationKind::FileSize, "file-size", FaultEffects::File, FileCall},
    {OperationKind::FileClose, "file-close", FaultEffects::File, FileCall},
    {OperationKind::ConsoleWrite, "console-write", FaultEffects::None, "one character put, scroll or bell"},
    {OperationKind::KeyRead, "key-read", FaultEffects::None, "one keyboard read"},
};
constexpr size_t OperationKindCount = std::size(Operations);

constexpr bool OperationsInKindOrder() {
    for (size_t index = 0; index < OperationKindCount; ++index)
        if (static_cast<size_t>(Operations[index].kind) != index) return false;
    return true;
}
static_assert(OperationsInKindOrder(), "Operations is indexed by OperationKind");

constexpr const Operation& OperationOf(OperationKind kind) { return Operations[static_cast<size_t>(kind)]; }

// The faults a fault key goes with.
enum class FaultScope : uint8_t {
    Every,           // every fault, not said on the page
    AnyKind,         // every fault, said so
    DiskOnly,        // faults of FaultEffects::Disk
    FileOnly,        // of FaultEffects::File and ShortFile
    ShortWriteOnly,  // of FaultEffects::ShortFile
};

constexpr bool InScope(FaultScope scope, FaultEffects effects) {
    switch (scope) {
        case FaultScope::Every:
        case FaultScope::AnyKind: return true;
        case FaultScope::DiskOnly: return effects == FaultEffects::Disk;
        case FaultScope::FileOnly: return effects == FaultEffects::File || effects == FaultEffects::ShortFile;
        case FaultScope::ShortWriteOnly: return effects == FaultEffects::ShortFile;
    }
    return false;
}

struct FaultConfig {
    OperationKind on = OperationKind::DiskRead;
    uint32_t nth = 1;
    std::optional<uint8_t> drive;
    std::optional<uint8_t> status;
    std::optional<uint16_t> dosError;
    std::optional<uint8_t> critical;
    std::optional<uint16_t> stored;
    bool pressBreak = false;
    bool ctrlC = false;
};

struct MachineConfig {
    BiosProfile bios = BiosProfile::At;
    bool diskExtensions = true;        // int 13h functions 41h and 42h for the hard disks
    bool dmaBoundary = false;          // int 13h refuses a buffer crossing 64 KiB with status 09h
    uint16_t programSegment = 0x1000;  // the segment the BIOS sees the program's storage in
    ScreenConfig screen;
    std::array<DriveConfig, 4> drives;             // A, B, C, D
    std::optional<std::vector<std::string>> keys;  // none: the terminal's keys
    std::vector<uint16_t> keyWords;                // the scripted keys as words; 0000h: Break
    std::vector<ResidentConfig> residents;
    std::vector<FaultConfig> faults;
};

// The four drives A to D: their index in the machine (0 to 3), their letter
// and their BIOS drive number (00h and 01h the diskette drives, 80h and 81h
// the hard disks).
constexpr char DriveLetter(size_t index) { return static_cast<char>('A' + index); }
// The index of the drive letter `letter` (a capital); nullopt for none of A to D.
constexpr std::optional<size_t> DriveIndexOfLetter(char letter) {
    if (letter < 'A' || letter > 'D') return std::nullopt;
    return static_cast<size_t>(letter - 'A');
}
constexpr uint8_t DriveNumberOf(size_t index) {
    return static_cast<uint8_t>(index < 2 ? index : 0x80 + (index - 2));
}
// The index of a BIOS drive number; nullopt for a number no drive has.
constexpr std::optional<size_t> DriveIndexOfNumber(uint8_t number) {
    if (number <= 0x01) return number;
    if (number == 0x80 || number == 0x81) return static_cast<size_t>(number - 0x80 + 2);
    return std::nullopt;
}
// The drive's table in the machine file: "drives.A" ...
inline std::string DriveKey(size_t index) { return std::string("drives.") + DriveLetter(index); }

// What bootward.toml(5) says of one key: "*name* (type; range; scope;
// fallback)" and its paragraph, in scdoc. Empty parts are left out; a key
// with no paragraph shares the next key's.
struct MachineKeyText {
    std::string_view name;
    std::string_view type;
    std::string_view range;
    std::string_view fallback;  // "default 1", "required", ...
    std::string_view text;
};

struct MachineKeyPage {
    std::string name;
    std::string type;
    std::string range;
    std::string scope;
    std::string fallback;
    std::string text;
};

// The keys the reader takes in one table of the machine file, as the page
// gives them: "" (the top level), "screen", "drives" (each drive's table),
// "keyboard", "resident", "address" (a resident's hide and from) or "fault".
std::vector<MachineKeyPage> MachineFileKeys(std::string_view table);

// The machine, or one line naming the file, the key and the problem.
using ParseResult = Refusable<MachineConfig>;

// Checks machine-file text; `fileName` names it in refusals, relative image
// paths are taken from `folder`.
ParseResult ParseMachineFile(std::string_view text, const std::string& fileName,
                             const std::filesystem::path& folder);

// Reads and checks the machine file at `path`.
ParseResult LoadMachineFile(const std::filesystem::path& path);

}  // namespace bootward::vpc
