// SPDX-License-Identifier: MIT
// SECBACK: writes a saved boot sector back onto the diskette in drive A.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform/process.h"
#include "secback/profile.h"
#include "shared/boot_records.h"
#include "shared/command_line.h"
#include "shared/files.h"
#include "shared/frame.h"
#include "shared/sector_io.h"

using namespace std::string_view_literals;

namespace bootward {

namespace {

constexpr int16_t DriveA = 0;
constexpr uint16_t BootCylinder = 0;
constexpr uint16_t BootSector = 1;
constexpr uint16_t BootHead = 0;
constexpr int32_t SmallestImage = 100;
constexpr int32_t LargestImage = SectorSize;
constexpr uint8_t NamePadding = 9;
constexpr std::string_view NotFoundStart = "The file ";
constexpr std::string_view NotFoundEnd = " is not found";

// The sector is written from the one of these no 64 KiB boundary runs through.
SectorPair SavedBootSectors{};

platform::FileHandle OpenSavedImage() {
    const platform::OpenResult opened = TryOpenImageFile(FileArgument.View());
    if (opened.error != 0) FatalExitText(Compose(NotFoundStart, FileArgument, NotFoundEnd), Usage::Without);
    return opened.handle;
}

int32_t SizeOf(platform::FileHandle image) { return static_cast<int32_t>(FileSizeOf(image)); }

void CheckImageSize(platform::FileHandle image) {
    if (SizeOf(image) > LargestImage) FatalExit("Wrong filename given."sv, Usage::Without);
    if (SizeOf(image) < SmallestImage) FatalExit("Wrong filename given."sv, Usage::Without);
}

// A short file leaves the rest of the sector zero rather than whatever the
// buffer held, so the sector written is always the same for the same file.
void ReadSavedImage(platform::FileHandle image, SectorBuffer& saved) {
    std::fill_n(saved.bytes, SectorSize, uint8_t{0});
    (void)ReadBlock(image, saved.bytes, SectorSize);
}

// The name bytes go through the console one by one, as stored: a control
// byte in them acts on the screen like any other written text.
void ShowSystemName(const SectorBuffer& saved) {
    WriteText(LineBreak);
    const auto padding = static_cast<uint8_t>(FileArgument.length + NamePadding);
    WriteText("System name to save"sv, Width(""sv, padding), ": "sv);
    HighIntensity();
    for (uint16_t offset = SystemNameOffset; offset < SystemNameOffset + SystemNameLength; ++offset)
        WriteText(static_cast<char>(saved.bytes[offset]));
    NormalIntensity();
    WriteText(LineBreak);
}

void AskBeforeWriting() {
    WriteText("Do you wish to save this file on the bootsector of drive A?  "sv);
    if (AskYesNo() == 'N') FatalExit("bootsector NOT overwritten"sv, Usage::Without);
}

}  // namespace

const ToolProfile& ProgramProfile() { return SecbackProfile; }

void ProgramMain() {
    StartUp();
    ShowBanner();
    SplitProgramCommandTail();
    CheckArgumentCount(1);
    FileArgument.Assign(Argument(1));
    WriteText("file "sv, FileArgument, " ---> bootsector of disk in drive A"sv, LineBreak);
    const platform::FileHandle image = OpenSavedImage();
    CheckImageSize(image);
    SectorBuffer& saved = UnbrokenSector(SavedBootSectors);
    ReadSavedImage(image, saved);
    ShowSystemName(saved);
    AskBeforeWriting();
    WriteSector(DriveA, BootCylinder, BootSector, BootHead, saved);
    CloseImageFile(image);
    Terminate(0);
}

}  // namespace bootward
