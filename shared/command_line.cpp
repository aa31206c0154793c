// SPDX-License-Identifier: MIT
// The command line: the argument count, drive and file told apart, and the
// drive mapped to a disk-services number.
#include "shared/command_line.h"

#include "shared/frame.h"

namespace bootward {

Text DriveArgument{};
Text FileArgument{};

using namespace std::string_view_literals;

namespace {

bool IsInDriveSet(char character) {
    return character == '1' || character == '2' || (character >= 'A' && character <= 'Z');
}

// Exactly two characters, the first colon in second place.
bool IsDriveForm(std::string_view argument) {
    return argument.size() == 2 && argument[0] != ':' && argument[1] == ':';
}

char UpperCase(char character) {
    if (character < 'a' || character > 'z') return character;
    return static_cast<char>(character - 'a' + 'A');
}

}  // namespace

void CheckArgumentCount(uint8_t expected) {
    const uint8_t count = ArgumentCount();
    if (count > expected) FatalExit("Too many parameters specified."sv, Usage::With);
    if (count != expected) FatalExit("Not enough parameters specified."sv, Usage::With);
}

void ParseDriveAndFile() {
    // The drive comes first only when the first argument has the drive form;
    // the file is the other of the two.
    const uint8_t driveNumber = IsDriveForm(Argument(1)) ? 1 : 2;
    const auto fileNumber = static_cast<uint8_t>(3 - driveNumber);
    DriveArgument.Assign(Argument(driveNumber));
    FileArgument.Assign(Argument(fileNumber));
    if (DriveArgument.length == 0) return;
    DriveArgument.bytes[0] = UpperCase(DriveArgument.bytes[0]);
    const std::string_view drive = DriveArgument.View();
    if (drive.size() == 2 && !IsDriveForm(drive) && IsInDriveSet(drive[0]))
        FatalExit("Wrong parameters specified"sv, Usage::With);
}

int16_t SelectDrive() {
    const uint8_t first = DriveArgument.length == 0 ? 0 : static_cast<uint8_t>(DriveArgument.bytes[0]);
    if (first >= 'C' || first == '1') return 128;
    if (first == '2') return 129;
    return static_cast<int16_t>(first - 'A');
}

}  // namespace bootward
