// SPDX-License-Identifier: MIT
// DOSBox sessions for the DOS end-to-end tests.
#include "tests/dos/dos_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/support/fixtures.h"
#include "tests/support/screen_text.h"

namespace bootward::test {
namespace {

// Turns a list of steps into one batch file, runs it in a single headless DOSBox start with the
// session folder as drive C:, and reads exit codes and screen captures back from files in that
// folder. Programs, images and mounts must be in place before the run, because the mounts become
// part of the command line that starts DOSBox. A captured screen can then be compared row by row
// with the dump of a host run. Helpers also build a partitioned hard-disk image and find the
// installation record inside a program.
constexpr int ScreenColumns = 80;
constexpr int ScreenRows = 25;
constexpr int DosboxSeconds = 20;

// The offset word comes first in memory, low byte first, but is printed last: 40 11 00 F0 gives
// "F000:1140".
std::string FarText(const uint8_t* bytes) {
    char text[10];
    std::snprintf(text, sizeof text, "%04X:%04X", bytes[2] | bytes[3] << 8, bytes[0] | bytes[1] << 8);
    return text;
}

// No sound, no joystick, no serial ports; the fastest emulation.
constexpr const char* DosboxConfiguration = R"([sdl]
fullscreen=false
output=surface
[dosbox]
machine=svga_s3
memsize=4
[render]
frameskip=0
[cpu]
core=normal
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
mididevice=none
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
[dos]
xms=false
ems=false
umb=false
)";

// The DOSBox shell has no %errorlevel%; a descending ladder of tests writes
// the code into the file named by %1.
std::string ExitCodeLadder() {
    // "if errorlevel n" holds for every code of n or more, so the tests must descend. Code 3 fails
    // the tests 255 to 4 and jumps at 3; code 0 falls through them all.
    std::string batch = "@echo off\r\n";
    for (int code = 255; code >= 1; --code)
        batch += "if errorlevel " + std::to_string(code) + " goto e" + std::to_string(code) + "\r\n";
    batch += "echo 0>%1\r\ngoto end\r\n";
    for (int code = 255; code >= 1; --code)
        batch += ":e" + std::to_string(code) + "\r\necho " + std::to_string(code) + ">%1\r\ngoto end\r\n";
    batch += ":end\r\n";
    return batch;
}

void WriteText(const std::filesystem::path& file, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete before
    // DOSBox starts.
    std::ofstream(file, std::ios::binary) << text;
}

// For the shell command line; the text must not contain a single quote itself.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

int ReadExitCode(const std::filesystem::path& file) {
    std::ifstream in(file);
    int code = -1;
    // A failed extraction stores 0 in the variable, which would look like success, so -1 is
    // returned explicitly.
    if (!(in >> code)) return -1;
    return code;
}

}  // namespace

std::string DosScreen::Row(int row) const {
    std::string text;
    if (row < 1 || row > ScreenRows) return text;
    // Each cell is two bytes, character first: row 2 starts at byte 160.
    for (int column = 0; column < ScreenColumns; ++column)
        text += static_cast<char>(cells[((row - 1) * ScreenColumns + column) * 2]);
    return text;
}

std::string DosScreen::TrimmedRow(int row) const { return TrimmedRowText(Row(row)); }

// Both coordinates count from 1 and are not checked; column 80 of row 25 is byte 3999, the last
// one.
uint8_t DosScreen::Attribute(int column, int row) const {
    return cells[((row - 1) * ScreenColumns + (column - 1)) * 2 + 1];
}

std::string DosScreen::Text() const {
    std::vector<std::string> rows;
    for (int row = 1; row <= ScreenRows; ++row) rows.push_back(Row(row));
    return ScreenTextOf(rows);
}

namespace {

// The host dump's "chars" or "attrs" row as bytes.
std::string DumpRow(const ToolRun& run, const char* key, int row) {
    // Two hex digits make one byte, so "41" becomes 41h; the dump's array counts rows from 0.
    const std::string hex = run.dump[key][row - 1].get<std::string>();
    std::string bytes;
    for (size_t index = 0; index + 1 < hex.size(); index += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(index, 2), nullptr, 16));
    return bytes;
}

std::string AttributeRow(const DosScreen& screen, int row) {
    std::string attributes;
    for (int column = 1; column <= ScreenColumns; ++column)
        attributes += static_cast<char>(screen.Attribute(column, row));
    return attributes;
}

}  // namespace

void ExpectSameScreen(const DosScreen& dos, const ToolRun& host) {
    // Without a dump the row lookups below have nothing to read, so the comparison stops here and
    // shows the host's error output.
    ASSERT_FALSE(host.dump.is_null()) << host.standardError;
    for (int row = 1; row <= ScreenRows; ++row) {
        EXPECT_EQ(dos.Row(row), DumpRow(host, "chars", row)) << "row " << row;
        EXPECT_EQ(AttributeRow(dos, row), DumpRow(host, "attrs", row)) << "attributes of row " << row;
    }
    EXPECT_EQ(dos.cursorColumn, host.CursorColumn());
    EXPECT_EQ(dos.cursorRow, host.CursorRow());
}

DosScreen ReadCapture(const std::filesystem::path& file) {
    const Bytes bytes = ReadBytes(file);
    DosScreen screen;
    // 4000 screen bytes, 3 for cursor and mode, 8 for two vectors and 2 for the segment. Any other
    // size fails the test and yields a default screen with mode -1.
    if (bytes.size() != 4013) {
        ADD_FAILURE() << "capture " << file << " has " << bytes.size() << " bytes";
        return screen;
    }
    std::copy_n(bytes.begin(), screen.cells.size(), screen.cells.begin());
    // The capture counts column and row from 0, DosScreen from 1.
    screen.cursorColumn = bytes[4000] + 1;
    screen.cursorRow = bytes[4001] + 1;
    screen.mode = bytes[4002];
    screen.int13 = FarText(&bytes[4003]);
    screen.int1B = FarText(&bytes[4007]);
    screen.captureSegment = static_cast<uint16_t>(bytes[4011] | bytes[4012] << 8);
    return screen;
}

// The three helpers are copied for every session because the batch written by Run calls them from
// the root of C:.
DosSession::DosSession(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    AddProgram("CAPTURE.COM");
    AddProgram("KEYS.COM");
    AddProgram("BRKTIMER.COM");
}

void DosSession::AddProgram(const std::string& name) {
    for (const char* directory : {BOOTWARD_DOS_DIR, BOOTWARD_DOS_TEST_DIR}) {
        const auto source = std::filesystem::path(directory) / name;
        if (!std::filesystem::exists(source)) continue;
        std::filesystem::copy_file(source, folder_ / name, std::filesystem::copy_options::overwrite_existing);
        // The copy can inherit a read-only mode from the build output, yet SECINST has to write
        // into the copied program.
        std::filesystem::permissions(folder_ / name, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
        return;
    }
    ADD_FAILURE() << "no DOS program " << name << " was built";
}

void DosSession::MountFloppy(const std::string& image) {
    mounts_.push_back("imgmount a c:\\" + image + " -t floppy");
}

void DosSession::MountHardDisk(const std::string& image, int cylinders, int heads) {
    // "-fs none" attaches the image as a BIOS disk with no drive letter. The size lists bytes,
    // sectors, heads, cylinders: 10 cylinders and 16 heads give 512,63,16,10.
    mounts_.push_back("imgmount 2 c:\\" + image + " -t hdd -fs none -size 512,63," + std::to_string(heads) +
                      "," + std::to_string(cylinders));
}

std::vector<DosResult> DosSession::Run(const std::vector<DosStep>& steps) {
    WriteText(folder_ / "EXITCODE.BAT", ExitCodeLadder());
    WriteText(folder_ / "dosbox.conf", DosboxConfiguration);
    std::string batch = "@echo off\r\n";
    for (size_t index = 0; index < steps.size(); ++index) {
        const DosStep& step = steps[index];
        const std::string number = std::to_string(index);
        // Leftovers of an earlier Run in the same folder would pass for the results of a step that
        // never reported.
        std::filesystem::remove(folder_ / ("EXIT" + number + ".TXT"));
        std::filesystem::remove(folder_ / ("SCREEN" + number + ".BIN"));
        if (!step.keys.empty()) {
            batch += "C:\\KEYS.COM";
            for (const auto& key : step.keys) batch += " " + key;
            batch += "\r\n";
        }
        if (step.breakAfterTicks > 0)
            batch += "C:\\BRKTIMER.COM " + std::to_string(step.breakAfterTicks) + "\r\n";
        batch += step.command + "\r\n";
        if (!step.captured) continue;
        // The exit code is stored first, since CAPTURE.COM replaces it with its own. Without
        // "call" the batch would not return from EXITCODE.BAT.
        batch += "call C:\\EXITCODE.BAT C:\\EXIT" + number + ".TXT\r\n";
        batch += "C:\\CAPTURE.COM C:\\SCREEN" + number + ".BIN\r\n";
    }
    WriteText(folder_ / "RUN.BAT", batch);

    // The dummy SDL drivers need no display or sound device, and timeout ends a DOSBox that hangs.
    std::string command = "cd " + Quoted(folder_.string()) + " && HOME=" + Quoted(folder_.string()) +
                          " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout " +
                          std::to_string(DosboxSeconds) + " " BOOTWARD_DOSBOX " -conf dosbox.conf" + " -c " +
                          Quoted("mount c " + folder_.string());
    for (const auto& mount : mounts_) command += " -c " + Quoted(mount);
    command += " -c c: -c 'call RUN.BAT' -c exit > dosbox.log 2>&1";
    // A timeout lands here too. It is recorded as a failure, but the steps that did report are
    // still read below.
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "DOSBox did not end normally: " << command;

    std::vector<DosResult> results(steps.size());
    for (size_t index = 0; index < steps.size(); ++index) {
        const std::string number = std::to_string(index);
        results[index].exitCode = ReadExitCode(folder_ / ("EXIT" + number + ".TXT"));
        const auto capture = folder_ / ("SCREEN" + number + ".BIN");
        if (!std::filesystem::exists(capture)) continue;
        results[index].captured = true;
        results[index].screen = ReadCapture(capture);
    }
    return results;
}

// Two vectors, offset first, then four code bytes: 60 10 00 F0 is F000:1060.
const Bytes DosboxRecord = {0x60, 0x10, 0x00, 0xF0, 0x40, 0x11, 0x00, 0xF0, 0xFE, 0x38, 0x0A, 0x00};

Bytes RecordIn(const Bytes& program) {
    const Bytes marker = {0xEB, 'S', 'W', 'R', 'E', 'C', 0x13, 0x40};
    const auto found = std::search(program.begin(), program.end(), marker.begin(), marker.end());
    // The marker takes 8 bytes and the record 12; a marker too near the end counts as no record.
    if (found == program.end() || program.end() - found < 20) return {};
    return Bytes(found + 8, found + 20);
}

void MakeDosHardDisk(const std::filesystem::path& image, int cylinders) {
    constexpr int Heads = 16;
    constexpr int Sectors = 63;
    const uint64_t total = uint64_t(cylinders) * Heads * Sectors;
    // Ten cylinders make 10080 sectors, 10017 of them in the partition. mkfs.fat counts blocks of
    // 1024 bytes, hence the half below.
    const uint64_t size = total - DosBootSectorLba;
    // truncate would keep the contents of an existing file.
    std::filesystem::remove(image);
    Shell("truncate -s " + std::to_string(total * 512) + " '" + image.string() + "'");
    Shell("mkfs.fat --offset=" + std::to_string(DosBootSectorLba) + " -g 16/63 -h 63 '" + image.string() +
          "' " + std::to_string(size / 2));
    Bytes mbr(512, 0);
    for (size_t index = 0; index < 446; ++index) mbr[index] = static_cast<uint8_t>(index * 7 + 1);
    // The cylinder's two high bits share a byte with the sector number: cylinder 700 (2BCh) gives
    // BFh, BCh.
    const uint64_t lastCylinder = cylinders - 1;
    const uint8_t entry[16] = {0x80,
                               1,
                               1,
                               0,  // active; start head 1, sector 1, cylinder 0
                               0x06,
                               Heads - 1,
                               static_cast<uint8_t>(Sectors | (lastCylinder >> 8 & 3) << 6),
                               static_cast<uint8_t>(lastCylinder),
                               static_cast<uint8_t>(DosBootSectorLba),
                               0,
                               0,
                               0,
                               static_cast<uint8_t>(size),
                               static_cast<uint8_t>(size >> 8),
                               static_cast<uint8_t>(size >> 16),
                               static_cast<uint8_t>(size >> 24)};
    std::copy(std::begin(entry), std::end(entry), mbr.begin() + 446);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    WriteImageSector(image, 0, mbr);
}

}  // namespace bootward::test
