// SPDX-License-Identifier: MIT
// secwatch: compares a drive's boot records with the image file saved from
// it, reading the disk through the ROM disk routine.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform/interrupts.h"
#include "platform/process.h"
#include "secwatch/profile.h"
#include "shared/boot_records.h"
#include "shared/command_line.h"
#include "shared/direct_disk.h"
#include "shared/files.h"
#include "shared/frame.h"
#include "shared/sector_io.h"

using namespace std::string_view_literals;

namespace bootward {

namespace {

constexpr uint32_t BootSectorImageSize = 512;
// Two blocks: the partition-table sector in bytes 0 to 511 and the active partition's boot sector
// in bytes 512 to 1023, the order in which ProgramMain compares them.
constexpr uint32_t HardDiskImageSize = 1024;
constexpr char Bell = '\x07';
constexpr std::string_view Bullet = " \xFE  "sv;
// "Actual systemname" is eight columns shorter than "Systemname saved in
// file "; one blank more puts its ": " one column further right.
constexpr uint8_t NameLinePadding = 9;
// WriteSystemNames adds the padding to the name length in a uint8_t; this keeps the longest name
// the tail can hold from wrapping the sum.
static_assert(platform::MaxCommandTail + NameLinePadding <= 255);

constexpr std::string_view NotInstalledMessage =
    "SECWATCH is probably not installed for this computer.\n\r"
    "See the manual for more information."sv;

int16_t DriveNumber = 0;
// The disk is read into the one of these no 64 KiB boundary runs through:
// the same one every time, since the pair stays where it is for the run.
SectorPair DiskSectors{};
SectorBuffer FileBlock{};
platform::FileHandle ImageFile = 0;
// True from a successful open until a close begins; ImageFile is a usable handle during that time.
bool ImageFileOpen = false;

// FatalExit closes the image file when it is open; the result of that close
// changes nothing.
void CloseImageBeforeFatalExit() {
    if (!ImageFileOpen) return;
    ImageFileOpen = false;
    (void)TryCloseImageFile(ImageFile);
}

void CopyDummyString() { DriveArgument.Assign(DummyString); }

constexpr ToolProfile Profile = WithSteps(SecwatchProfile, CopyDummyString, CloseImageBeforeFatalExit);

// The split must come first, since the count and both arguments are read from the list it fills.
// SelectDrive in turn needs the DriveArgument that ParseDriveAndFile sets.
void TakeArguments() {
    SplitProgramCommandTail();
    CheckArgumentCount(2);
    ParseDriveAndFile();
    DriveNumber = SelectDrive();
}

void OpenImage() {
    const platform::OpenResult opened = TryOpenImageFile(FileArgument.View());
    if (opened.error != 0)
        FatalExitText(Compose("The file "sv, FileArgument, " is not found"sv), Usage::Without);
    ImageFile = opened.handle;
    ImageFileOpen = true;
}

bool ImageHasSize(uint32_t size) { return FileSizeOf(ImageFile) == size; }

void CheckImageSize() {
    const uint32_t size = FileSizeOf(ImageFile);
    if (size == BootSectorImageSize || size == HardDiskImageSize) return;
    FatalExit("Wrong filename given."sv, Usage::Without);
}

// The count can be dropped because CheckImageSize lets through just 512 or 1024 bytes: the first
// call gets a full block, and the second is made for 1024 alone.
void ReadFileBlock() { (void)ReadBlock(ImageFile, FileBlock.bytes, FileBlockSize); }

// Every read is tested: a failed read would leave stale bytes in the buffer
// and make the compare judge them as the disk's. Returns the sector read.
const SectorBuffer& ReadDiskSector(const uint8_t* entry) {
    SectorBuffer& sector = UnbrokenSector(DiskSectors);
    const platform::RegisterBlock registers =
        TransferStartSector(static_cast<uint16_t>(DriveNumber), entry, sector);
    if ((registers.flags & platform::CarryFlag) == 0) return sector;
    RestoreDiskVector();
    DiskErrorExit(platform::LowByte(registers.dx));
}

__attribute__((noinline)) void WriteSeparatorLine() { WriteText(SeparatorText, LineBreak); }

void WriteReportHead(std::string_view differs) {
    WriteText(LineBreak);
    WriteSeparatorLine();
    WriteText(Bell, Bell, differs, LineBreak);
    WriteText("This can be caused by the following: "sv, LineBreak);
    WriteText(LineBreak);
}

void WriteCause(std::string_view cause) { WriteText(Bullet, cause, LineBreak); }

void WriteCauses(std::string_view firstCause, std::string_view thirdCause) {
    WriteCause(firstCause);
    WriteCause("The given filename is not correct"sv);
    WriteCause(thirdCause);
    WriteText(LineBreak);
}

void WriteReportTail() {
    WriteText("Look in the manual for the actions to take!"sv, LineBreak);
    WriteSeparatorLine();
}

[[noreturn]] void EndReport() {
    WaitForKey();
    FatalExit(""sv, Usage::Without);
}

void TestPartitionTable(const SectorBuffer& disk) {
    WriteText("Partition-table ..."sv);
    if (std::equal(disk.bytes, disk.bytes + SectorSize, FileBlock.bytes)) {
        WriteText("OK.  "sv, LineBreak);
        return;
    }
    WriteReportHead("The partitiontable differs from the saved one."sv);
    WriteCauses("The Partiontable has been manipulated by an other program"sv,
                "A virus has put itself in the partitiontable"sv);
    WriteReportTail();
    WaitForKey();
    RestoreDiskVector();
    FatalExit(""sv, Usage::Without);
}

// Into the sector that held the partition table, after its entry is read.
void ReadActiveBootSector(const SectorBuffer& first) {
    const uint8_t active = FindActivePartition(first);
    if (active == 0) {
        RestoreDiskVector();
        NoActivePartitionExit(platform::LowByte(static_cast<uint16_t>(DriveNumber)));
    }
    if (ImageHasSize(BootSectorImageSize))
        WriteText(Bell, "WARNING: the partitiontable will not be tested! - see manual"sv, LineBreak);
    ReadDiskSector(EntryBytes(first, active));
}

void WriteSystemName(const SectorBuffer& sector) {
    HighIntensity();
    WriteText(
        std::string_view(reinterpret_cast<const char*>(sector.bytes + SystemNameOffset), SystemNameLength));
    NormalIntensity();
}

void WriteSystemNames(const SectorBuffer& disk) {
    WriteText("Probably one of the first two hold true, since: "sv, LineBreak);
    WriteText("Systemname saved in file "sv, FileArgument, ": "sv);
    WriteSystemName(FileBlock);
    WriteText(LineBreak);
    const auto padding = static_cast<uint8_t>(FileArgument.length + NameLinePadding);
    WriteText("Actual systemname"sv, Width(""sv, padding), ": "sv);
    WriteSystemName(disk);
    WriteText(LineBreak);
}

[[noreturn]] void ReportBootSector(const SectorBuffer& disk) {
    const bool namesDiffer = SystemNamesDiffer(disk, FileBlock);
    WriteReportHead("The bootsector differs from the saved one."sv);
    WriteCauses("A new system has been installed"sv, "A virus has put itself in the bootsector"sv);
    if (namesDiffer) WriteSystemNames(disk);
    WriteReportTail();
    EndReport();
}

[[noreturn]] void CompareBootSector(const SectorBuffer& disk) {
    WriteText("Bootsector ..."sv);
    if (BootSectorsDiffer(disk, FileBlock)) ReportBootSector(disk);
    WriteText("OK."sv);
    ImageFileOpen = false;
    CloseImageFile(ImageFile);
    Terminate(0);
}

}  // namespace

const ToolProfile& ProgramProfile() { return Profile; }

void ProgramMain() {
    StartUp();
    ShowBanner();
    CheckInstallation(NotInstalledMessage);
    SaveDiskVector();
    TakeArguments();
    WriteText("Disk "sv, DriveArgument, " is tested using file "sv, FileArgument, ' ', LineBreak);
    OpenImage();
    CheckImageSize();
    ReadFileBlock();
    RedirectDiskVector();
    const SectorBuffer& disk = ReadDiskSector(FirstSectorEntry);
    if (ImageHasSize(HardDiskImageSize) && IsHardDisk(DriveNumber)) TestPartitionTable(disk);
    if (ImageHasSize(HardDiskImageSize)) ReadFileBlock();
    if (IsHardDisk(DriveNumber)) ReadActiveBootSector(disk);
    RestoreDiskVector();
    CompareBootSector(disk);
}

}  // namespace bootward
