// SPDX-License-Identifier: MIT
// The one computer the virtual PC models: the state its services share.
#pragma once
#include <array>
#include <csetjmp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "platform/host/disks/disk_formats.h"
#include "platform/host/machine/held_files.h"
#include "platform/host/machine/machine_config.h"
#include "platform/interrupts.h"

namespace bootward::vpc {

constexpr uint32_t MemorySize = 1u << 20;
constexpr uint16_t MachineFlags = 0x0202;  // interrupts enabled, the reserved bit 1 set

// The program's own segment: its hooks live at low offsets, and its storage
// is seen by the BIOS through windows at the upper offsets.
constexpr uint16_t ProgramSegment = 0x1000;
constexpr uint16_t FirstWindowOffset = 0x4000;
constexpr uint16_t BreakHookOffset = 0x0100;
constexpr uint16_t SystemBreakHookOffset = 0x0110;
constexpr uint16_t CriticalErrorHookOffset = 0x0120;

// DOS's own handlers, where the vectors point before a program hooks them.
constexpr platform::FarAddress DosSystemBreakEntry{0x0136, 0x0255};
constexpr platform::FarAddress DosCriticalErrorEntry{0x0148, 0x0255};
// A bare IRET in the ROM: the vector of every interrupt nobody serves.
constexpr platform::FarAddress BiosIretEntry{0xFF53, 0xF000};

constexpr uint32_t Linear(platform::FarAddress address) {
    return ((uint32_t{address.segment} << 4) + address.offset) & (MemorySize - 1);
}

// A native routine living at a far address.
struct Handler {
    std::string kind;  // "rom", "stealth", "dos", "program": what the dump names
    std::function<void(platform::RegisterBlock&)> routine;
};

// A piece of the program's storage that the machine sees at a far address.
struct Window {
    uint32_t linear;
    uint32_t size;
    uint8_t* host;
};

enum class DriveClass : uint8_t { Diskette, HardDisk };

// Where one value of a disk's geometry came from.
enum class GeometrySource : uint8_t {
    MachineFile,     // the drive's own key
    ImageSize,       // cylinders from the size; a diskette's standard size
    PartitionTable,  // the end addresses of the partition entries
    Default,         // 16 heads, 63 sectors
};

struct Disk {
    bool present = false;              // the drive exists
    std::unique_ptr<DiskImage> image;  // none: no disk in the drive
    bool writeProtected = false;
    std::string writeProtectedBy;  // why, in words, for the line about a refused write
    DriveClass driveClass = DriveClass::Diskette;
    uint32_t cylinders = 0;
    uint32_t heads = 0;
    uint32_t sectors = 0;
    uint64_t imageSize = 0;
    std::array<GeometrySource, 3> geometrySource{};  // cylinders, heads, sectors
};

// One int 13h request. An extended read (42h) is addressed by the LBA and
// count of its packet instead of cylinder, head and sector.
struct DiskCall {
    uint8_t function;
    uint8_t drive;
    uint16_t cylinder;
    uint8_t head;
    uint8_t sector;
    std::string entered;
    bool carry;
    uint8_t status;
    uint64_t lba = 0;
    uint16_t count = 0;
};

struct OpenFileEntry {
    int fd = -1;
    platform::AccessMode mode = platform::AccessMode::Read;
    bool takenForWriting = false;  // this run alone writes the file until it is closed
    // Opened for writing on a read-only file system, as on a write-protected
    // diskette: held for reading, every write the write-protect error.
    bool writeProtectedMedium = false;
    std::string path;  // as the program named it
};

// The 1 MiB address space, mapped as fresh zero pages: only the pages the
// machine writes (vector table, ROM, residents, buffers) are ever touched.
class AddressSpace {
public:
    AddressSpace();
    ~AddressSpace();
    AddressSpace(const AddressSpace&) = delete;
    AddressSpace& operator=(const AddressSpace&) = delete;
    uint8_t* data() { return bytes_; }
    const uint8_t* data() const { return bytes_; }

private:
    uint8_t* bytes_;
};

// The machine's state, one part per service; each part is reached by the
// code of its service through its accessor below.

// Memory and the interrupt dispatch: the address space, the native
// handlers living at far addresses, the program's storage windows.
struct MemoryState {
    AddressSpace space;
    std::map<uint32_t, Handler> handlers;
    std::vector<Window> windows;
    uint32_t nextWindow = FirstWindowOffset;
};

// The disk services: the drives A to D and the int 13h calls made.
// A sector a disk service read and handed to the program.
struct SectorRead {
    uint8_t drive;
    uint64_t lba;
    std::vector<uint8_t> bytes;
};

constexpr size_t MostSectorsRead = 8;

struct DiskState {
    std::array<Disk, 4> drives;  // A, B, C, D
    std::vector<DiskCall> calls;
    // The first successful reads, in order (at most MostSectorsRead: a
    // compare tool's records are its first reads, and a boot path check
    // reads thousands of sectors that must not all be kept).
    std::vector<SectorRead> sectorsRead;
    std::optional<uint8_t> driveWithoutDisk;  // the first drive A..D addressed that had no disk
};

// The text screen, and whether it is drawn live on the terminal.
struct VideoState {
    uint8_t mode = 3;
    uint8_t columns = 80;
    uint8_t rows = 25;
    std::vector<uint8_t> characters;
    std::vector<uint8_t> attributes;
    uint8_t cursorColumn = 0;
    uint8_t cursorRow = 0;
    uint32_t bells = 0;
    bool liveTerminal = false;
    // Per row: 1 when the row goes on with the text of the row above, which
    // reached the last column and wrapped (the teletype's wrap: the next
    // character put at the next row's first column after one cursor move).
    std::vector<uint8_t> continued;
    int wrapRow = -1;         // the row whose last column was just written, else -1
    uint8_t cursorMoves = 0;  // cursor moves since the last character put
};

// The keyboard: the key queue, fed by the script or the terminal.
struct KeyboardState {
    std::vector<uint16_t> queue;
    size_t nextScripted = 0;
    uint32_t readsPastEnd = 0;
};

// DOS's files.
struct DosFileState {
    std::map<uint16_t, OpenFileEntry> open;
    std::string installedSibling;          // an installed program file: never opened for writing
    std::vector<std::string> openedPaths;  // every file opened or created, in order, as named
    // The last file call that failed: what was done to which file, and why
    // ("creating NO/BOOT.IMG failed: No such file or directory").
    std::string failure;
};

// The program's hooks and the vectors they replaced.
struct HookState {
    volatile uint8_t* breakFlag = nullptr;
    void (*onSystemBreak)() = nullptr;
    int16_t criticalError = -1;
    std::map<uint8_t, platform::FarAddress> replacedVectors;  // by the program's hooks
};

// The run: operations and faults counted, what it was started with, the
// files it holds, how it ends.
struct RunState {
    std::vector<std::string> hostNotes;  // lines for stderr, never the DOS screen
    std::vector<HeldFile> heldFiles;     // held_files.h
    // A disk (or a file of one) was refused for being another file the run
    // holds: the machine file, the running program.
    bool diskWasHeldFile = false;
    std::array<uint32_t, OperationKindCount> operations{};
    std::vector<uint32_t> faultMatches;  // per fault: matching operations so far
    std::array<platform::FarAddress, 256> vectorsAtStart{};
    std::string commandTail;
    std::string screenDumpPath;
    std::string heldStandardOutput;  // the program's standard output, written after the rows at the end
    std::string misplacedOption;     // a host option among the DOS arguments
    bool builtInMachine = false;     // no machine file: only --drive gave disks
    bool inProcess = false;
    bool signalled = false;  // a signal ended a key wait: the run ends with 255
    bool finished = false;
    std::jmp_buf* inProcessExit = nullptr;
    int exitCode = 0;
};

struct Machine {
    MachineConfig config;
    MemoryState memory;
    DiskState disks;
    VideoState video;
    KeyboardState keyboard;
    DosFileState dosFiles;
    HookState hooks;
    RunState run;
};

// The machine of this run; BuildMachine makes a fresh one. Before the
// first build it is a bare machine, made when first asked for. Inline: the
// BIOS's screen and memory calls ask for it at every character and byte.
extern Machine* CurrentMachine;
Machine& BareMachine();
inline Machine& Pc() { return CurrentMachine != nullptr ? *CurrentMachine : BareMachine(); }
inline MemoryState& Memory() { return Pc().memory; }
inline DiskState& Disks() { return Pc().disks; }
inline VideoState& Video() { return Pc().video; }
inline KeyboardState& Keyboard() { return Pc().keyboard; }
inline DosFileState& DosFiles() { return Pc().dosFiles; }
inline HookState& Hooks() { return Pc().hooks; }
inline RunState& Run() { return Pc().run; }

// Assembles a fresh computer from a checked configuration: memory, ROM,
// vector table, disks, screen, residents. Refused (naming the key) when an
// image cannot be opened or the residents do not fit. `beforeDisks`, when
// given, runs on the fresh machine before its disks are opened (the run
// holds its own files there, so that none of them is taken for a disk).
Refusable<void> BuildMachine(const MachineConfig& config, const std::function<void()>& beforeDisks = {});

// The services of the subsystems above that the machine itself calls are
// declared here, since those subsystems include this header and not the
// other way round: BuildMachine has the BIOS (bios/) and DOS (dos/)
// install theirs and reads the vectors they leave, and FinishRun (end/) is
// reached from the ways a run ends below it (a DOS exit, a key wait that
// ends the run). The rest of each is in its own subsystem's header.
platform::FarAddress ReadVector(uint8_t number);
// The whole vector table in one call, as 256 calls of ReadVector would.
std::array<platform::FarAddress, 256> ReadEveryVector();

// Services installed by BuildMachine.
void InstallRom(BiosProfile profile);
// Refused (naming the key) when a disk cannot be used.
Refusable<void> InstallDisks(const MachineConfig& config);
void InstallDos();
// Closes every file the program left open.
void CloseAllFiles();
// Refused (naming the key) when they do not fit in memory.
Refusable<void> InstallResidents(const MachineConfig& config);
void InstallScreen(const ScreenConfig& screen);

// Operation counting and faults: counts one operation and returns the
// fault entry that strikes it, if any.
const FaultConfig* CountOperation(OperationKind kind, std::optional<uint8_t> drive = std::nullopt);

// The ends of a run.
// On the built-in machine, the line that says a drive the program addressed
// had no disk, and how to give one.
void WriteNoDiskHint();
// After a refused installation of the installed compare tool, the line that
// says to copy it and install the copy.
void WriteInstalledSiblingHint();
[[noreturn]] void FinishRun(int exitCode);

}  // namespace bootward::vpc
