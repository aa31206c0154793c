// SPDX-License-Identifier: MIT
// DOSBox sessions that run the genuine DOS programs headless.
//
// One DOSBox start per session runs a batch of steps; after each step come
// its exit code and a capture of the screen, the cursor and the vectors of
// int 13h and 1Bh.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/run_tool.h"

namespace bootward::test {

struct DosScreen {
    std::array<uint8_t, 4000> cells{};  // character, attribute; 80 x 25
    int cursorColumn = 0;               // from 1
    int cursorRow = 0;
    int mode = -1;
    std::string int13;  // "SSSS:OOOO"
    std::string int1B;
    uint16_t captureSegment = 0;  // where the capture program ran: the tools run there too

    // Row `row` (from 1): its 80 code page 437 bytes.
    std::string Row(int row) const;
    std::string TrimmedRow(int row) const;
    uint8_t Attribute(int column, int row) const;
    // Rows 1..last non-blank, trailing blanks removed, joined with '\n'.
    std::string Text() const;
};

struct DosResult {
    int exitCode = -1;  // -1: the step never reported one
    bool captured = false;
    DosScreen screen;
};

struct DosStep {
    std::string command;                 // as typed at the DOS prompt
    std::vector<std::string> keys = {};  // typed ahead: "y", "#3B00" (see KEYS.COM)
    int breakAfterTicks = 0;             // Ctrl-Break this many timer ticks after the start
    bool captured = true;                // false: no exit code, no capture (a resident's load)
};

class DosSession {
public:
    explicit DosSession(std::filesystem::path folder);

    // Copies a built program (SECWATCH.COM, ..., or a test helper) into the folder.
    void AddProgram(const std::string& name);
    // Disk images in the folder: drive A, and the first hard disk with 63
    // sectors a track and 16 heads (or `heads`: 255 for a disk sfdisk made).
    void MountFloppy(const std::string& image);
    void MountHardDisk(const std::string& image, int cylinders, int heads = 16);

    // Runs the steps in one DOSBox start, from drive C: (the folder). A step
    // may change the drive: the helpers are called by their full paths. A
    // step that does not get to report leaves exitCode -1 (DOSBox hung and
    // was stopped, for instance).
    std::vector<DosResult> Run(const std::vector<DosStep>& steps);

    const std::filesystem::path& Folder() const { return folder_; }
    std::filesystem::path operator/(const std::string& name) const { return folder_ / name; }

private:
    std::filesystem::path folder_;
    std::vector<std::string> mounts_;
};

// Every character and attribute of the 80 x 25 screen, and the cursor, as
// the host build's dump of the same run shows them.
void ExpectSameScreen(const DosScreen& dos, const ToolRun& host);

// The capture file of CAPTURE.COM, read back.
DosScreen ReadCapture(const std::filesystem::path& file);

// The installation record SECINST writes in DOSBox: its BIOS has int 40h at
// F000:1060 and int 13h at its callback F000:1140, which starts with the
// bytes FE 38 0A 00.
extern const Bytes DosboxRecord;
// The six words behind a program's record marker, EBh "SWREC" 13h 40h;
// none when the program holds no record.
Bytes RecordIn(const Bytes& program);

// A hard-disk image of `cylinders` x 16 heads x 63 sectors with one active
// FAT partition from cylinder 0, head 1, sector 1 (LBA 63), the partition
// table written for that geometry; the MBR's code area holds a pattern.
void MakeDosHardDisk(const std::filesystem::path& image, int cylinders);
constexpr uint64_t DosBootSectorLba = 63;

}  // namespace bootward::test
