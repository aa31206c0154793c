// SPDX-License-Identifier: MIT
// SECPATH: saves a hard disk's whole boot path into a file (/S), checks it
// against that file through the ROM disk routine, or lists it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/interrupts.h"
#include "platform/notes.h"
#include "secpath/boot_path.h"
#include "secpath/disk_reads.h"
#include "secpath/path_file.h"
#include "secpath/profile.h"
#include "shared/command_line.h"
#include "shared/direct_disk.h"
#include "shared/files.h"
#include "shared/frame.h"
#include "shared/text.h"

using namespace std::string_view_literals;

namespace bootward {

// Saves, lists or checks a boot path, as the arguments ask. ProgramMain parses them and hands over
// to List, Save or Check, which end the run themselves. List and Save walk the disk with the
// Counting visitor; Save then makes the map and reads the regions again to write their nonzero
// sectors. Check loads the file, opens it anew behind its map and walks with the Comparison
// visitor, so the file position, NextSaved and SavedIndex have to advance together. FileBlock is
// shared with ReadDiskSectors, so nothing in it may be needed across a disk read.
SectorBuffer FileBlock{};

namespace {

constexpr std::string_view NotInstalledMessage =
    "SECPATH is probably not installed for this computer.\n\r"
    "See the manual for more information."sv;
constexpr char Bell = '\x07';
constexpr uint8_t FirstHardDisk = 128;
constexpr uint8_t NameColumns = 20;
constexpr uint8_t MostReported = 5;

enum class Form : uint8_t { List, Save, Check };
// The values index StatusList, so both have to keep the same order.
enum class Status : uint8_t { Same, Changed, New, Gone, Differs };

// Entry 0 belongs to no RegionKind: Check makes a region of kind 0 to get the name "Disk size".
// The others stand at their enum value.
constexpr std::string_view KindList[] = {
    "Disk size"sv,           "Sector 0"sv,          "After sector 0"sv,    "EBR of partition"sv,
    "GPT header"sv,          "GPT entries"sv,       "Backup GPT header"sv, "Backup GPT entries"sv,
    "BIOS boot partition"sv, "Boot of partition"sv,
};
constexpr std::string_view NoteList[] = {
    ""sv,         "GRUB"sv,  "FAT"sv,      "NTFS"sv, "exFAT"sv, "damaged"sv, "outside the disk"sv,
    "overlaps"sv, "loops"sv, "too many"sv,
};
constexpr std::string_view StatusList[] = {"OK."sv, "changed"sv, "new"sv, "gone"sv,
                                           "differs from the saved one"sv};

// Names kept as the program keeps them: each a length byte and its text, in
// the order of their enum (a table of string_views takes 8 bytes a name).
template <size_t Count>
constexpr size_t TableSize(const std::string_view (&names)[Count]) {
    size_t size = 0;
    for (const std::string_view name : names) size += name.size() + 1;
    return size;
}

// Size has to be the TableSize of the same list. NoteList becomes 0, then 4 G R U B, then 3 F A T,
// and so on.
template <size_t Size, size_t Count>
constexpr std::array<char, Size> NameTable(const std::string_view (&names)[Count]) {
    std::array<char, Size> table{};
    size_t at = 0;
    for (const std::string_view name : names) {
        table[at++] = static_cast<char>(name.size());
        for (const char character : name) table[at++] = character;
    }
    return table;
}

constexpr auto KindNames = NameTable<TableSize(KindList)>(KindList);
constexpr auto NoteNames = NameTable<TableSize(NoteList)>(NoteList);
constexpr auto StatusNames = NameTable<TableSize(StatusList)>(StatusList);

// Hops from length byte to length byte: for note 2 it skips 1 byte, then 5, and lands on "FAT".
// The index is not checked here; for regions out of a file, LoadPathFile has already bounded kind
// and note.
__attribute__((noinline)) std::string_view NameAt(const char* names, uint8_t index) {
    for (; index > 0; --index) names += static_cast<uint8_t>(*names) + 1;
    return std::string_view(names + 1, static_cast<uint8_t>(*names));
}

template <size_t Size>
std::string_view NameIn(const std::array<char, Size>& table, uint8_t index) {
    return NameAt(table.data(), index);
}

// Holds its own copy of the region, so an entry outlives the walk's current one. The last three
// fields count only for the status Changed and are 0 otherwise.
struct Change {
    Region region;
    Status status;
    uint32_t sectors;
    uint32_t bytes;
    uint32_t firstDone;  // the first changed sector's place in the region
};

Form RunForm = Form::List;
uint8_t Drive = FirstHardDisk;
// True between redirecting the int 13h vector and putting it back, so that LeaveDiskVector acts
// once, whether a failed read or the end of the check calls it.
bool Redirected = false;
// The value 0 means that no path file is open.
platform::FileHandle PathFile = 0;
// One bit a sector, numbered through the whole walk. Bits are set but not cleared again, so a run
// can make one Counting walk.
uint8_t SectorBits[MaxPathSectors / 8];
uint16_t SectorIndex = 0;
uint32_t NonZero = 0;
uint32_t StoredCount = 0;  // of the whole walk
// Stands in for the saved sectors that the file leaves out because they were zero.
SectorBuffer ZeroSector{};

// The check's progress through the saved map.
PathMap Saved{};
// The first saved region not yet matched or passed over; the ones before it are settled.
uint16_t NextSaved = 0;
// The number of the next saved sector, counted over all saved regions, zero sectors included.
uint16_t SavedIndex = 0;
bool Comparing = false;
Change Current{};
Change Reported[MostReported];
// Counts past MostReported too, which is how Report knows that there were more.
uint16_t ChangeCount = 0;

constexpr ToolProfile Profile = SecpathProfile;

// The hard disk of a drive argument; A: and B: and other letters refused.
uint8_t HardDiskOf(const Text& argument) {
    const std::string_view drive = argument.View();
    // Exactly two characters ending in a colon are taken; "::" is refused here rather than as an
    // unknown letter.
    if (drive.size() != 2 || drive[1] != ':' || drive[0] == ':')
        FatalExit("Wrong parameters specified"sv, Usage::With);
    const char letter = drive[0];
    if (letter == 'C' || letter == '1') return FirstHardDisk;
    if (letter == 'D' || letter == '2') return FirstHardDisk + 1;
    if (letter == 'A' || letter == 'B')
        FatalExit("A diskette's boot path is its boot sector: SECSTORE and SECWATCH guard it."sv,
                  Usage::With);
    FatalExit("SECPATH reads the hard disks C: and D: only."sv, Usage::With);
}

bool IsSaveSwitch(std::string_view argument) {
    return argument.size() == 2 && argument[0] == '/' && (argument[1] == 'S' || argument[1] == 's');
}

// /S anywhere; drive and file in either order, the drive first only when
// the first of them has the drive form.
void TakeArguments() {
    SplitProgramCommandTail();
    const uint8_t count = ArgumentCount();
    if (count > 3) FatalExit("Too many parameters specified."sv, Usage::With);
    // Keeps the positions of the arguments other than /S, counted from 1.
    uint8_t others[3] = {};
    uint8_t otherCount = 0;
    bool save = false;
    for (uint8_t index = 1; index <= count; ++index) {
        // A second /S counts as an ordinary argument: "/S /S C:" saves disk C: into a file named
        // "/S".
        if (IsSaveSwitch(Argument(index)) && !save) save = true;
        else others[otherCount++] = index;
    }
    if (otherCount == 0 || (save && otherCount < 2))
        FatalExit("Not enough parameters specified."sv, Usage::With);
    if (otherCount == 3) FatalExit("Wrong parameters specified"sv, Usage::With);
    const std::string_view first = Argument(others[0]);
    // A lone argument is taken as the drive whatever its form, so a file name by itself is refused
    // by HardDiskOf. With "C: D:" the drive is C: and the file "D:".
    const bool driveFirst = otherCount == 1 || (first.size() == 2 && first[0] != ':' && first[1] == ':');
    DriveArgument.Assign(Argument(others[driveFirst ? 0 : 1]));
    if (otherCount == 2) FileArgument.Assign(Argument(others[driveFirst ? 1 : 0]));
    // HardDiskOf compares with capitals, so the letter is raised first: 'c' becomes 'C'.
    if (DriveArgument.bytes[0] >= 'a' && DriveArgument.bytes[0] <= 'z') DriveArgument.bytes[0] -= 'a' - 'A';
    Drive = HardDiskOf(DriveArgument);
    platform::NoteDrive(Drive);
    RunForm = otherCount == 1 ? Form::List : save ? Form::Save : Form::Check;
}

// An unsigned 64-bit number in decimal, divided by 10 in 32-bit steps: a
// 64-bit division takes a runtime routine the DOS build has not.
std::string_view UnsignedDecimal(uint64_t value) {
    // The result points into this buffer and lasts until the next call. Twenty digits hold the
    // largest 64-bit number.
    static char digits[20];
    auto high = static_cast<uint32_t>(value >> 32);
    auto low = static_cast<uint32_t>(value);
    uint8_t start = sizeof digits;
    // Tests at the end, so that 0 still yields one digit.
    do {
        // Each remainder is carried in front of the next 16 bits, so a step stays below 655360.
        // For 4294967296, upper is 65536 and lower is 6 * 65536 = 393216: the digit is 6, and
        // 429496729 is left.
        const uint32_t upper = (high % 10) << 16 | low >> 16;
        const uint32_t lower = (upper % 10) << 16 | (low & 0xFFFF);
        high /= 10;
        low = (upper / 10) << 16 | lower / 10;
        digits[--start] = static_cast<char>('0' + lower % 10);
    } while ((high | low) != 0);
    return std::string_view(digits + start, sizeof digits - start);
}

const Text& RegionName(const Region& region) {
    const std::string_view kind = NameIn(KindNames, static_cast<uint8_t>(region.kind));
    if (region.partition == 0) return Compose(kind);
    return Compose(kind, ' ', UnsignedDecimal(region.partition));
}

__attribute__((noinline)) void WriteNumber(uint64_t value, uint8_t width) {
    const std::string_view digits = UnsignedDecimal(value);
    // Ten digits and more fill the column: a blank keeps them from "LBA".
    if (width == 10 && digits.size() >= width) WriteText(' ');
    WriteText(Width(digits, width));
}

// "NAME   LBA 2048   2048 sectors" and what follows.
void WriteRegionHead(const Region& region) {
    const Text& name = RegionName(region);
    WriteText(name, Repeat(' ', static_cast<uint8_t>(NameColumns - name.length)), "LBA"sv);
    WriteNumber(region.first, 10);
    WriteNumber(region.count, 5);
    WriteText(" sectors"sv);
}

void WriteNote(const Region& region) {
    if (region.note != RegionNote::None)
        WriteText("  "sv, NameIn(NoteNames, static_cast<uint8_t>(region.note)));
    WriteText(LineBreak);
}

// The listing and the save's first pass: each region's sectors that are
// not zero counted and marked.
void CountBegin(const Region&) { NonZero = 0; }

void CountSectors(const uint8_t* data, uint32_t, uint8_t count) {
    for (uint8_t index = 0; index < count; ++index, ++SectorIndex) {
        const uint8_t* sector = data + index * SectorSize;
        // A zero sector sets no bit, yet the loop still steps SectorIndex, which keeps later bits
        // at their own sectors.
        if (AllZero(sector, SectorSize)) continue;
        // Uses the bit order that StoredSector reads: sector 10 sets bit 2 of SectorBits[1].
        SectorBits[SectorIndex / 8] =
            static_cast<uint8_t>(SectorBits[SectorIndex / 8] | 1 << (SectorIndex % 8));
        ++NonZero;
        ++StoredCount;
    }
}

void CountEnd(const Region& region) {
    WriteRegionHead(region);
    WriteText(","sv);
    WriteNumber(NonZero, 5);
    WriteText(" not zero"sv);
    WriteNote(region);
}

constexpr PathVisitor Counting{CountBegin, CountSectors, CountEnd};

void WriteDiskLine() {
    // Needs SetUpDisk done, for the size. The disk's number counts from 0, so C: is shown as
    // harddisk 0.
    WriteText("The boot path of harddisk "sv, static_cast<char>('0' + Drive - FirstHardDisk), ", "sv,
              UnsignedDecimal(Disk.sectors), " sectors"sv);
}

[[noreturn]] void List() {
    WriteDiskLine();
    WriteText(':', LineBreak);
    WalkBootPath(Counting);
    Terminate(0);
}

bool PathFileExists() {
    const platform::OpenResult opened = TryOpenImageFile(FileArgument.View());
    // Any error at opening counts as no file, so Save then goes on without asking.
    if (opened.error != 0) return false;
    CloseImageFile(opened.handle);
    return true;
}

void WriteSaved(platform::FileHandle file, const uint8_t* data, uint16_t length, uint32_t& crc) {
    // Sums and writes the same bytes, so the CRC follows the file's order. The map and the stored
    // sectors go through here, the end block does not.
    crc = Crc32(crc, data, length);
    WriteBlock(file, data, length);
}

// The path is read whole before the file is touched, so a disk that cannot
// be read leaves an existing file as it was.
[[noreturn]] void Save() {
    WriteDiskLine();
    WriteText("  --> file "sv, FileArgument, LineBreak);
    if (PathFileExists()) {
        WriteText(Bell, "File "sv, FileArgument, " already exists. Overwrite it? (Y/N) "sv);
        if (AskYesNo() == 'N') FatalExit("SECPATH not executed"sv, Usage::Without);
        WriteText(LineBreak);
    }
    WalkBootPath(Counting);
    // Relies on what the walk has just left: its regions, the bits in SectorBits and StoredCount.
    const PathMap path = MakeMap(SectorBits, StoredCount, Disk.sectors);
    const platform::FileHandle file = CreateImageFile(FileArgument.View());
    uint32_t crc = Crc32Start;
    WriteSaved(file, MapBuffer, static_cast<uint16_t>(MapBlocksOf(path.regions, path.sectors) * BlockSize),
               crc);
    // Numbers the sectors across regions in the walk's order, the order of the map's bits;
    // restarting it for a region would pick the wrong sectors.
    uint16_t index = 0;
    for (uint16_t number = 0; number < path.regions; ++number) {
        const Region& region = PathRegions[number];
        for (uint32_t done = 0; done < region.count;) {
            // The last run is cut to what remains: a region of 63 sectors is read as 16, 16, 16
            // and 15.
            const auto count = static_cast<uint8_t>(std::min<uint32_t>(RunSectors, region.count - done));
            ReadDiskSectors(region.first + done, count, Run);
            for (uint8_t sector = 0; sector < count; ++sector, ++index)
                if (StoredSector(index)) WriteSaved(file, Run + sector * SectorSize, SectorSize, crc);
            done += count;
        }
    }
    // The reads above may have left a sector in FileBlock, and LoadPathFile wants zeros before the
    // CRC.
    std::fill(FileBlock.bytes, FileBlock.bytes + SectorSize, 0);
    crc = ~Crc32(crc, FileBlock.bytes, EndCrcOffset);
    __builtin_memcpy(FileBlock.bytes + EndCrcOffset, &crc, sizeof crc);
    WriteBlock(file, FileBlock.bytes, SectorSize);
    CloseImageFile(file);
    Terminate(0);
}

// The next saved sector: its block from the file, or zeros.
const uint8_t* NextSavedSector() {
    // Steps SavedIndex for zero sectors too, while the file moves on for stored ones only. The
    // returned bytes last until the next call or disk read.
    const bool stored = StoredSector(SavedIndex++);
    if (!stored) return ZeroSector.bytes;
    if (ReadBlock(PathFile, FileBlock.bytes, SectorSize) != SectorSize) UnexpectedFailure(ShortWriteFailure);
    return FileBlock.bytes;
}

void Record(const Change& change) {
    if (ChangeCount < MostReported) Reported[ChangeCount] = change;
    ++ChangeCount;
}

void WriteGone(const Region& region) {
    WriteRegionHead(region);
    WriteText(" ... "sv, NameIn(StatusNames, static_cast<uint8_t>(Status::Gone)), LineBreak);
    Record(Change{region, Status::Gone, 0, 0, 0});
    platform::NoteChangedRecord(RegionName(region).View(), region.first, region.count,
                                "is gone: it is in the file, not on the disk"sv);
}

// Saved regions passed over: their sectors skipped in the file.
void PassSaved(uint16_t until) {
    // Stops before `until`. Going through NextSavedSector moves the file past the data of a region
    // that is gone; otherwise the next match would be compared with that data.
    for (; NextSaved < until; ++NextSaved) {
        const Region& region = Saved.Regions()[NextSaved];
        for (uint32_t sector = 0; sector < region.count; ++sector) NextSavedSector();
        WriteGone(region);
    }
}

void CompareBegin(const Region& region) {
    Current = Change{region, Status::New, 0, 0, 0};
    Comparing = false;
    // Looks forward only, so order matters. With A, B, C saved and A, C, B on the disk, meeting C
    // reports B as gone, and B then turns up as new. Without a match nothing is consumed, and the
    // saved regions stay available to later ones.
    for (uint16_t index = NextSaved; index < Saved.regions; ++index) {
        if (!SameRegion(Saved.Regions()[index], region)) continue;
        PassSaved(index);
        ++NextSaved;
        Comparing = true;
        Current.status = Status::Same;
        return;
    }
}

void CompareSectors(const uint8_t* data, uint32_t done, uint8_t count) {
    // A new region has no saved sectors, so reading on here would eat those of the next one.
    if (!Comparing) return;
    for (uint8_t index = 0; index < count; ++index, ++done) {
        const uint8_t* now = data + index * SectorSize;
        const uint8_t* saved = NextSavedSector();
        uint16_t bytes = 0;
        for (uint16_t offset = 0; offset < SectorSize; ++offset) bytes += now[offset] != saved[offset];
        if (bytes == 0) continue;
        // Tests the count before raising it, so the place is kept for the first differing sector
        // alone.
        if (Current.sectors++ == 0) Current.firstDone = done;
        Current.bytes += bytes;
        Current.status = Status::Changed;
        // Both pointers are still valid here: the next saved sector may overwrite FileBlock.
        platform::NoteChangedBytes(Current.region.first + done, now, saved, SectorSize);
    }
}

void CompareEnd(const Region& region) {
    WriteRegionHead(region);
    WriteText(" ... "sv, NameIn(StatusNames, static_cast<uint8_t>(Current.status)));
    WriteNote(region);
    if (Current.status == Status::Same) return;
    // The walk's final region replaces the copy taken at the start, when its note was not yet
    // settled.
    Current.region = region;
    Record(Current);
    platform::NoteChangedRecord(RegionName(region).View(), region.first, region.count,
                                "is new: it is on the disk, not in the file"sv);
}

constexpr PathVisitor Comparison{CompareBegin, CompareSectors, CompareEnd};

__attribute__((noinline)) void WriteSeparatorLine() { WriteText(SeparatorText, LineBreak); }

void WriteChange(const Change& change) {
    WriteText("  "sv, RegionName(change.region), ": "sv);
    // Only a changed region has counts to show; the others get their status word.
    if (change.status != Status::Changed)
        return WriteText(NameIn(StatusNames, static_cast<uint8_t>(change.status)), LineBreak);
    WriteNumber(change.sectors, 0);
    WriteText(change.sectors == 1 ? " sector, "sv : " sectors, "sv);
    WriteNumber(change.bytes, 0);
    // A region starting at LBA 1 whose fifth sector is the first to differ has firstDone 4, which
    // gives LBA 5.
    WriteText(change.bytes == 1 ? " byte"sv : " bytes"sv, " changed, the first at LBA "sv,
              UnsignedDecimal(change.region.first + change.firstDone), LineBreak);
}

// The report's causes and its last line, one text.
constexpr std::string_view Causes =
    "This can be caused by the following: \r\n\r\n"
    " \xFE  A boot loader was installed or updated by its own tool (grub-install\r\n"
    "    after an upgrade): check that it was, then save the path anew\r\n"
    " \xFE  The partition table was changed by a partitioning program\r\n"
    " \xFE  A virus has put itself in the boot path\r\n\r\n"
    "Look in the manual for the actions to take!"sv;

[[noreturn]] void Report() {
    WriteText(LineBreak);
    WriteSeparatorLine();
    WriteText("\a\aThe boot path differs from the saved one."sv, LineBreak);
    // Bounded by both numbers, since ChangeCount can exceed the entries kept in Reported.
    for (uint16_t index = 0; index < ChangeCount && index < MostReported; ++index)
        WriteChange(Reported[index]);
    if (ChangeCount > MostReported) WriteText("  and more regions"sv, LineBreak);
    WriteText(Causes, LineBreak);
    WriteSeparatorLine();
    WaitForKey();
    FatalExit(""sv, Usage::Without);
}

void ClosePathFileBeforeFatalExit() {
    if (PathFile == 0) return;
    (void)TryCloseImageFile(PathFile);
    PathFile = 0;
}

void OpenPathFile() {
    const platform::OpenResult opened = TryOpenImageFile(FileArgument.View());
    if (opened.error != 0)
        FatalExitText(Compose("The file "sv, FileArgument, " is not found"sv), Usage::Without);
    PathFile = opened.handle;
}

[[noreturn]] void Check() {
    WriteText("Disk "sv, DriveArgument, " is tested using file "sv, FileArgument, ' ', LineBreak);
    OpenPathFile();
    // Verifies the file to its last byte before any disk sector is compared, and leaves the saved
    // map in MapBuffer for the walk.
    Saved = LoadPathFile(PathFile, FileArgument.View());
    CloseImageFile(PathFile);
    PathFile = 0;
    // Opening anew brings the position back to the start; the loop below then reads past the map's
    // blocks, up to the first stored sector.
    OpenPathFile();
    for (uint16_t block = MapBlocksOf(Saved.regions, Saved.sectors); block > 0; --block)
        (void)ReadBlock(PathFile, FileBlock.bytes, SectorSize);
    // Comes before SetUpDisk, so that the disk's size and geometry are also asked through the
    // redirected vector.
    RedirectDiskVector();
    Redirected = true;
    SetUpDisk(Drive);
    // Another size is recorded as a change of its own, and the regions are still compared.
    if (Disk.sectors != Saved.diskSectors) {
        WriteText("Disk size"sv, Repeat(' ', NameColumns - 9), UnsignedDecimal(Disk.sectors),
                  " sectors ... changed"sv, LineBreak);
        const Region size{Saved.diskSectors, 0, static_cast<RegionKind>(0), RegionNote::None, 0, 0};
        Record(Change{size, Status::Differs, 0, 0, 0});
        platform::NoteChangedSize(Saved.diskSectors, Disk.sectors);
    }
    WalkBootPath(Comparison);
    LeaveDiskVector();
    // Saved regions after the last match have met no counterpart on the disk, so they are reported
    // as gone.
    PassSaved(Saved.regions);
    if (ChangeCount != 0) Report();
    WriteText("OK."sv);
    // PathFile is cleared before the close, so that the fatal exit step finds nothing to close a
    // second time should closing end the run.
    const platform::FileHandle file = PathFile;
    PathFile = 0;
    CloseImageFile(file);
    Terminate(0);
}

}  // namespace

void LeaveDiskVector() {
    if (!Redirected) return;
    Redirected = false;
    RestoreDiskVector();
}

const ToolProfile& ProgramProfile() {
    static constexpr ToolProfile WithClose = WithSteps(Profile, nullptr, ClosePathFileBeforeFatalExit);
    return WithClose;
}

void ProgramMain() {
    StartUp();
    ShowBanner();
    TakeArguments();
    // Save and LoadPathFile both sum through CrcTable, which this call fills.
    PrepareCrc32();
    if (RunForm == Form::Check) {
        CheckInstallation(NotInstalledMessage);
        // Keeps the vector before Check redirects it, for LeaveDiskVector to put back.
        SaveDiskVector();
        Check();
    }
    // Listing and saving use the int 13h vector as it stands; Check has its own SetUpDisk call,
    // made after the redirection.
    SetUpDisk(Drive);
    if (RunForm == Form::Save) Save();
    List();
}

}  // namespace bootward
