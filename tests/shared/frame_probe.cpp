// SPDX-License-Identifier: MIT
// frameprobe: a test program over the shared frame. Its first argument names
// the tool profile, its second what to do after the banner.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "platform/interrupts.h"
#include "platform/process.h"
#include "secback/profile.h"
#include "secstore/profile.h"
#include "secwatch/profile.h"
#include "shared/boot_records.h"
#include "shared/command_line.h"
#include "shared/files.h"
#include "shared/frame.h"
#include "shared/sector_io.h"

namespace bootward {

namespace {

// Runs one routine of the shared frame per start and writes what it did to the screen, so that a
// test can read it there. ProgramMain splits the command line, keeps the profile name, action and
// parameter, fills the canaries and brings up the frame and its banner. Control then goes to
// ParseCommand, which splits the rest of the tail again as a tool would, or to Run, which picks
// the action by name. The sector actions share the one guarded buffer. ProfileName must be stored
// before StartUp and ShowBanner, because ProgramProfile answers from it.
constexpr platform::FarAddress ForeignDiskVector{0x1234, 0x5678};
constexpr uint8_t Canary = 0xA5;

// Kept apart from the frame's own argument words: ParseCommand splits the tail a second time and
// still consults ProfileName afterwards.
Text Action{};
Text Parameter{};
Text ProfileName{};
// Holds a usable vector only once the clean-up action has stored it, so RestoreDiskVector may not
// be registered earlier.
platform::FarAddress SavedInt13{};
// Printed on each run of the clean-up, so a second run would show as "clean-up 2".
uint8_t CleanUpRuns = 0;

// The sector buffer with canary bytes on both sides, to catch a transfer
// that strays out of it.
struct GuardedSector {
    uint8_t before[16];
    SectorBuffer sector;
    uint8_t after[16];
};
GuardedSector Guarded{};

// The three tools' profiles, their texts and orders, without the tools' own
// steps.
const ToolProfile& ProfileNamed(std::string_view name) {
    // Names other than these two, an empty one included, fall through to the secwatch profile.
    if (name == "secstore") return SecstoreProfile;
    if (name == "secback") return SecbackProfile;
    return SecwatchProfile;
}

// Expects decimal digits after an optional minus and does not check for them; the magnitude must
// fit in int32_t. "-1" drops its sign, gathers 1 and returns -1, and an empty text gives 0.
int32_t NumberOf(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text[0] == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    int32_t value = 0;
    for (char digit : text) value = value * 10 + (digit - '0');
    return negative ? -value : value;
}

// The tail after its first `words` words, for the actions that hand the
// rest of the command line to the frame.
std::string_view TailAfterWords(platform::CommandTail tail, uint8_t words) {
    std::string_view rest(tail.characters, tail.length);
    // Each round drops the blanks before a word, then the word. The cast keeps characters above
    // 7Fh from comparing as negative and passing for blanks. With two words, " secstore command A:
    // X" becomes " A: X".
    for (uint8_t word = 0; word < words; ++word) {
        while (!rest.empty() && static_cast<uint8_t>(rest[0]) <= 0x20) rest.remove_prefix(1);
        while (!rest.empty() && static_cast<uint8_t>(rest[0]) > 0x20) rest.remove_prefix(1);
    }
    // Takes off just one separator, so further blanks stay for the frame's own splitting to deal
    // with.
    if (!rest.empty()) rest.remove_prefix(1);
    return rest;
}

void RestoreDiskVector() {
    platform::SetInterruptVector(platform::DiskInterrupt, SavedInt13);
    ++CleanUpRuns;
    WriteText("clean-up ", Number(CleanUpRuns));
}

// A5h differs from the zeros Guarded starts with, so this must run before any transfer, or
// ReportCanaries would call untouched guards broken.
void FillCanaries() {
    for (uint8_t& byte : Guarded.before) byte = Canary;
    for (uint8_t& byte : Guarded.after) byte = Canary;
}

void ReportCanaries() {
    const auto isCanary = [](uint8_t byte) { return byte == Canary; };
    const bool intact = std::all_of(std::begin(Guarded.before), std::end(Guarded.before), isCanary) &&
                        std::all_of(std::begin(Guarded.after), std::end(Guarded.after), isCanary);
    WriteText(intact ? " canaries intact" : " canaries broken");
}

void ShowSystemName() {
    WriteText("name ");
    for (uint16_t offset = SystemNameOffset; offset < SystemNameOffset + SystemNameLength; ++offset)
        WriteText(static_cast<char>(Guarded.sector.bytes[offset]));
}

// Each path ends in Terminate, and the code counts on that call not returning: the secback branch
// would otherwise run on into the check for two arguments.
void ParseCommand(std::string_view tail) {
    SplitCommandTail(tail.data(), static_cast<uint16_t>(tail.size()));
    if (ProfileName.View() == "secback") {
        CheckArgumentCount(1);
        FileArgument.Assign(Argument(1));  // the put tool's one argument, even one that looks like a drive
        WriteText("file [", FileArgument, "]");
        Terminate(0);
    }
    CheckArgumentCount(2);
    ParseDriveAndFile();
    WriteText("drive [", DriveArgument, "] file [", FileArgument, "] ");
    if (ProfileName.View() == "secstore") {
        // Narrowed to a byte for secstore, while the path below keeps the signed word: a result of
        // -1 would print as 255 here and as -1 there.
        const uint8_t drive = static_cast<uint8_t>(SelectDrive());
        WriteText("number ", Number(drive), IsHardDisk(drive) ? " hard" : " floppy");
        Terminate(0);
    }
    const int16_t drive = SelectDrive();
    WriteText("number ", Number(drive), IsHardDisk(drive) ? " hard" : " floppy");
    Terminate(0);
}

void WriteControls() {
    // Backspaces fall both after letters and right after a line break, and carriage return and
    // line feed also come singly, so the screen shows how WriteText treats each control.
    WriteText("ABCD", '\x08', '\x08', "x", '\x0D', "y", LineBreak);
    WriteText('\x08', "z", '\x07', "w", '\x0A', '\x0D', "v");
}

void WriteWidths() {
    // The brackets make the padding visible: shorter than the field, signed, empty, and longer
    // than the field. The lowest int32_t is written as a subtraction because 2147483648 does not
    // fit in an int.
    WriteText("[", Width("ab", 5), "][", Width(Number(-42), 6), "][", Width("", 3), "][", Width("toolong", 2),
              "][", Number(0), "][", Number(-2147483647 - 1), "]");
}

void ScrollLastRow() {
    WriteText("second row");
    SetCursor(1, 25);
    WriteText("last row");
    // Set before the line break, so the new attribute is already in force when the screen scrolls.
    HighIntensity();
    WriteText(LineBreak, "new");
}

void ReadKeys(int32_t count) {
    for (int32_t key = 0; key < count; ++key) WriteText(Number(GetKeyCode()), " ");
}

void TransferRegisters() {
    // The high bytes are there to be dropped: 0x0180 should leave drive 80h, 0x1234 CH 34h, 0x01C1
    // CL C1h and 0x0201 head 1.
    const platform::RegisterBlock registers =
        TransferSector(ReadSectorsFunction, 0x0180, 0x1234, 0x01C1, 0x0201, Guarded.sector);
    WriteText("carry ", Number(registers.flags & platform::CarryFlag), " dl ",
              Number(platform::LowByte(registers.dx)));
}

void WriteFile() {
    // The cast wraps at 256, so the file holds 00h to FFh twice.
    for (uint16_t offset = 0; offset < SectorSize; ++offset)
        Guarded.sector.bytes[offset] = static_cast<uint8_t>(offset);
    const platform::FileHandle handle = CreateImageFile(Parameter.View());
    WriteBlock(handle, Guarded.sector.bytes, SectorSize);
    CloseImageFile(handle);
}

// An open whose failure the caller does not test: the unexpected failure,
// charged to this call's return address.
__attribute__((noinline)) platform::FileHandle OpenImageFile(std::string_view name) {
    const platform::OpenResult result = TryOpenImageFile(name);
    // The return address names the caller only while this function has a frame of its own;
    // inlined, it would name the caller's caller.
    if (result.error != 0)
        UnexpectedFailureAt(static_cast<uint8_t>(result.error), __builtin_return_address(0));
    return result.handle;
}

void OpenAndMeasure() {
    const platform::FileHandle handle = OpenImageFile(Parameter.View());
    WriteText("size ", Number(static_cast<int32_t>(FileSizeOf(handle))));
    // Asks for one sector at most, which is all the buffer holds; a longer file still shows its
    // full size above.
    const uint16_t count = ReadBlock(handle, Guarded.sector.bytes, SectorSize);
    WriteText(" read ", Number(count));
    CloseImageFile(handle);
}

// Shows the error code, 0 for a successful open, where OpenImageFile would turn it into the
// unexpected failure.
void TryOpen() {
    const platform::OpenResult result = TryOpenImageFile(Parameter.View());
    WriteText("error ", Number(result.error));
}

// The tests are not chained, yet one name matches at most one of them. An unknown action, or one
// whose call returns, ends in Terminate(0).
void Run(std::string_view action) {
    if (action == "fatal-usage") FatalExit("Usage message", Usage::With);
    if (action == "fatal-plain") FatalExit("Plain message", Usage::Without);
    if (action == "fatal-empty") FatalExit("", Usage::Without);
    if (action == "no-active") NoActivePartitionExit(static_cast<uint8_t>(NumberOf(Parameter.View())));
    if (action == "ask") {
        const char answer = AskYesNo();
        WriteText(LineBreak, "answer ", answer);
    }
    if (action == "wait") {
        WaitForKey();
        // The key read next shows what WaitForKey left in the keyboard's queue.
        WriteText("next ", Number(GetKeyCode()));
    }
    if (action == "keys") ReadKeys(NumberOf(Parameter.View()));
    if (action == "write-controls") WriteControls();
    if (action == "widths") WriteWidths();
    if (action == "scroll") ScrollLastRow();
    if (action == "wrap") {
        // On an 80-column screen "abcde" fills columns 76 to 80, and "fgh" has to continue on the
        // next row.
        SetCursor(76, 2);
        WriteText("abcdefgh");
    }
    if (action == "failure") UnexpectedFailure(static_cast<uint8_t>(NumberOf(Parameter.View())));
    if (action == "transfer-registers") TransferRegisters();
    if (action == "read-sector") {
        ReadSector(static_cast<uint16_t>(NumberOf(Parameter.View())), 0, 1, 0, Guarded.sector);
        ShowSystemName();
        ReportCanaries();
    }
    if (action == "write-sector") {
        // Falls from FFh to 00h and starts again at offset 256; sector_io_test.cpp expects the
        // same pattern on the disk.
        for (uint16_t offset = 0; offset < SectorSize; ++offset)
            Guarded.sector.bytes[offset] = static_cast<uint8_t>(0xFF - offset);
        // Signed, unlike the read above: -1 stays below zero, and 32767 is the largest drive that
        // stays above it.
        WriteSector(static_cast<int16_t>(NumberOf(Parameter.View())), 0, 1, 0, Guarded.sector);
        WriteText("written");
        ReportCanaries();
    }
    if (action == "write-file") WriteFile();
    if (action == "open-file") OpenAndMeasure();
    if (action == "try-open") TryOpen();
    Terminate(0);
}

}  // namespace

const ToolProfile& ProgramProfile() { return ProfileNamed(ProfileName.View()); }

void ProgramMain() {
    const platform::CommandTail tail = platform::GetCommandTail();
    SplitCommandTail(tail.characters, tail.length);
    ProfileName.Assign(Argument(1));
    Action.Assign(Argument(2));
    Parameter.Assign(Argument(3));
    FillCanaries();
    StartUp();
    ShowBanner();
    if (Action.View() == "command") ParseCommand(TailAfterWords(tail, 2));
    if (Action.View() == "clean-up") {
        // Saved before it is replaced, and registered only after that, so the clean-up always has
        // the original vector to put back.
        SavedInt13 = platform::GetInterruptVector(platform::DiskInterrupt);
        platform::SetInterruptVector(platform::DiskInterrupt, ForeignDiskVector);
        RegisterCleanUp(RestoreDiskVector);
        // The action to run under the clean-up comes one word later: "secwatch clean-up failure 5"
        // runs "failure" with parameter "5".
        Action.Assign(Argument(3));
        Parameter.Assign(Argument(4));
    }
    Run(Action.View());
}

}  // namespace bootward
