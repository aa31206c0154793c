// SPDX-License-Identifier: MIT
// SECSTORE: saves a drive's boot records into an image file.
#include <cstdint>
#include <string_view>

#include "platform/process.h"
#include "secstore/profile.h"
#include "shared/boot_records.h"
#include "shared/command_line.h"
#include "shared/files.h"
#include "shared/frame.h"
#include "shared/sector_io.h"

using namespace std::string_view_literals;

namespace bootward {

namespace {

// Copies a diskette's boot sector, or a hard disk's first sector and active boot sector, into an
// image file. The steps share SelectedDrive and the two sector buffers, so the drive must be
// chosen before the echo line and the reads, and the buffers filled before the file is created.
constexpr uint8_t FirstHardDisk = 128;
constexpr uint16_t FirstCylinder = 0;
constexpr uint16_t FirstSector = 1;
constexpr uint16_t FirstHead = 0;

uint8_t SelectedDrive = 0;
// Both sectors are read before the file is touched, so a failed read or a
// disk without an active partition leaves an existing image as it was. Each
// is read into the sector of its pair that no 64 KiB boundary runs through.
SectorPair FirstSectors{};
SectorPair ActiveBootSectors{};

void WriteEchoLine() {
    WriteText("The bootsector "sv);
    // Hard disks are shown counted from 0: drive 128 appears as 0, 129 as 1.
    if (IsHardDisk(SelectedDrive))
        WriteText(" + partitiontable of harddisk "sv, Number(SelectedDrive - FirstHardDisk));
    else WriteText("of disk in drive "sv, DriveArgument.bytes[0]);
    WriteText("  --> file "sv, FileArgument, LineBreak);
}

// Tests by opening and closing again. Any open error counts as "no file", so the overwrite
// question is then skipped and a real problem shows up only when the image is created.
bool ImageFileExists() {
    const platform::OpenResult opened = TryOpenImageFile(FileArgument.View());
    if (opened.error != 0) return false;
    CloseImageFile(opened.handle);
    return true;
}

void AskBeforeReplacing() {
    if (!ImageFileExists()) return;
    WriteText('\a', "File "sv, FileArgument, " already exists. Overwrite it? (Y/N) "sv);
    if (AskYesNo() == 'N') FatalExit("SECSTORE not executed"sv, Usage::Without);
}

void ReadBootRecords(SectorBuffer& first, SectorBuffer& activeBoot) {
    ReadSector(SelectedDrive, FirstCylinder, FirstSector, FirstHead, first);
    if (!IsHardDisk(SelectedDrive)) return;
    const uint8_t active = FindActivePartition(first);
    if (active == 0) NoActivePartitionExit(SelectedDrive);
    ReadStartSector(SelectedDrive, EntryBytes(first, active), activeBoot);
}

void WriteImageFile(const SectorBuffer& first, const SectorBuffer& activeBoot) {
    const platform::FileHandle image = CreateImageFile(FileArgument.View());
    WriteBlock(image, first.bytes, SectorSize);
    if (IsHardDisk(SelectedDrive)) WriteBlock(image, activeBoot.bytes, SectorSize);
    CloseImageFile(image);
}

}  // namespace

const ToolProfile& ProgramProfile() { return SecstoreProfile; }

void ProgramMain() {
    StartUp();
    ShowBanner();
    SplitProgramCommandTail();
    CheckArgumentCount(2);
    ParseDriveAndFile();
    SelectedDrive = static_cast<uint8_t>(SelectDrive());
    WriteEchoLine();
    AskBeforeReplacing();
    SectorBuffer& first = UnbrokenSector(FirstSectors);
    SectorBuffer& activeBoot = UnbrokenSector(ActiveBootSectors);
    ReadBootRecords(first, activeBoot);
    WriteImageFile(first, activeBoot);
    Terminate(0);
}

}  // namespace bootward
