// SPDX-License-Identifier: MIT
// Fuzz target: any command tail through SplitCommandTail, CheckArgumentCount,
// ParseDriveAndFile and SelectDrive on the virtual PC, checked against a
// plain model of the rules. The first input byte picks the tool's argument
// count (odd: the put tool's one argument); the rest is the tail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/machine/machine.h"
#include "platform/host/run/virtual_pc.h"
#include "platform/process.h"
#include "shared/command_line.h"
#include "shared/frame.h"
#include "tests/fuzz/fuzz_folder.h"

namespace bootward {

namespace {

// Each input runs ParseProgram as the program on a freshly loaded virtual PC, then a second,
// separate reading of the same tail decides what the exit code, the screen message and the
// argument globals must hold. ExpectedCount carries the input's choice into ParseProgram, which
// takes no parameters, and SelectedDrive carries its result back out. The model judges the count
// first, then the drive's form, then the parsed values.
constexpr ToolProfile FuzzProfile{
    "FUZZ", "Call: FUZZ [drive] [file]", BannerOrder::NormalThenCursor, FatalBell::None, nullptr, nullptr,
};

uint8_t ExpectedCount = 2;
int16_t SelectedDrive = 0;

void ParseProgram() {
    StartUp();
    ShowBanner();
    SplitProgramCommandTail();
    CheckArgumentCount(ExpectedCount);
    if (ExpectedCount == 1) {
        FileArgument.Assign(Argument(1));  // the put tool's one argument, even one that looks like a drive
        return;
    }
    ParseDriveAndFile();
    SelectedDrive = SelectDrive();
}

using bootward::fuzz::Require;

// Bytes are compared unsigned, so 0x80 and above belong to an argument instead of counting as
// separators. A blank tail gives no arguments.
std::vector<std::string> ModelSplit(std::string_view tail) {
    std::vector<std::string> arguments;
    size_t index = 0;
    while (index < tail.size()) {
        while (index < tail.size() && static_cast<uint8_t>(tail[index]) <= 0x20) ++index;
        // Separators at the tail's end would otherwise add an empty argument.
        if (index == tail.size()) break;
        const size_t start = index;
        while (index < tail.size() && static_cast<uint8_t>(tail[index]) > 0x20) ++index;
        arguments.emplace_back(tail.substr(start, index - start));
    }
    return arguments;
}

bool DriveForm(const std::string& argument) {
    return argument.size() == 2 && argument[0] != ':' && argument[1] == ':';
}

bool InDriveSet(char character) {
    return character == '1' || character == '2' || (character >= 'A' && character <= 'Z');
}

// The order of the tests matters: '1' and '2' lie below 'A' and must not reach the subtraction.
// 'B' gives 1, 'C' and every byte above it 128, and '@' gives -1.
int16_t ModelDrive(uint8_t first) {
    if (first >= 'C' || first == '1') return 128;
    if (first == '2') return 129;
    return static_cast<int16_t>(first - 'A');
}

// Row 3 of the screen, where the message after the banner stands.
std::string MessageRow() {
    const bootward::vpc::VideoState& video = bootward::vpc::Video();
    std::string row(video.characters.begin() + 2 * video.columns,
                    video.characters.begin() + 3 * video.columns);
    while (!row.empty() && (row.back() == ' ' || row.back() == '\0')) row.pop_back();
    return row;
}

void CheckRefusal(int exitCode, const std::string& message) {
    Require(exitCode == 255);
    Require(MessageRow() == message);
}

}  // namespace

const ToolProfile& ProgramProfile() { return FuzzProfile; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size - 1 > platform::MaxCommandTail) return -1;
    const std::string tail(reinterpret_cast<const char*>(data) + 1, size - 1);
    ExpectedCount = (data[0] & 1) != 0 ? 1 : 2;
    // The global outlives each input, and a refused run never sets it.
    SelectedDrive = 0;
    Require(!bootward::vpc::LoadMachine("").Refused());
    bootward::vpc::SetCommandTail(tail);
    const int exitCode = bootward::vpc::RunProgram(ParseProgram);

    const std::vector<std::string> arguments = ModelSplit(tail);
    Require(ArgumentCount() == arguments.size());
    // Numbers start at 1; the one past the last argument must read as empty.
    for (size_t number = 1; number <= arguments.size() + 1; ++number) {
        const std::string expected = number <= arguments.size() ? arguments[number - 1] : "";
        Require(Argument(static_cast<uint8_t>(number)) == expected);
    }
    if (arguments.size() > ExpectedCount) return CheckRefusal(exitCode, "Too many parameters specified."), 0;
    if (arguments.size() < ExpectedCount)
        return CheckRefusal(exitCode, "Not enough parameters specified."), 0;
    if (ExpectedCount == 1) {
        Require(exitCode == 0);
        Require(FileArgument.View() == arguments[0]);
        return 0;
    }
    std::string drive = arguments[0];
    std::string file = arguments[1];
    // With no drive form in first place the second argument becomes the drive, whatever it looks
    // like: "x.img a:" gives drive "a:", while "x y" gives drive "y" and file "x".
    if (!DriveForm(drive)) std::swap(drive, file);
    if (drive[0] >= 'a' && drive[0] <= 'z') drive[0] = static_cast<char>(drive[0] - 'a' + 'A');
    // Only two characters that start with a drive letter or digit but lack the colon are refused:
    // "by" is, while "y" passes and selects 128 from its first character.
    if (drive.size() == 2 && !DriveForm(drive) && InDriveSet(drive[0]))
        return CheckRefusal(exitCode, "Wrong parameters specified"), 0;
    Require(exitCode == 0);
    Require(DriveArgument.View() == drive);
    Require(FileArgument.View() == file);
    Require(SelectedDrive == ModelDrive(static_cast<uint8_t>(drive[0])));
    return 0;
}

}  // namespace bootward
