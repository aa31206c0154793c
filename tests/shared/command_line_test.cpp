// SPDX-License-Identifier: MIT
// The argument count, the drive and the file in either order, and the
// drive numbers in both tools' representations.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "shared/command_line.h"
#include "tests/shared/probe.h"
#include "tests/support/screen_text.h"

namespace bootward::test {
namespace {

// The example command lines, through the real frame of both drive tools.
struct CommandCase {
    // Holds two arguments in each case; PrintTo reads both without checking the size.
    std::vector<std::string> arguments;
    // The drive as the probe prints it: the first letter in upper case and the rest as typed, so
    // "drive" becomes "Drive".
    const char* driveArgument;
    const char* fileArgument;
    int watchNumber;  // SECWATCH's signed 16-bit drive
    int storeNumber;  // SECSTORE's low 8 bits
    bool wrongParameters;
};

void PrintTo(const CommandCase& value, std::ostream* out) {
    *out << "\"" << value.arguments[0] << " " << value.arguments[1] << "\"";
}

// Fills the number fields of the refused cases. It is not compared, since the test returns before
// it builds the expected line. 0 is also the number of A:, so wrongParameters has to be true
// beside it.
constexpr int Refused = 0;

// The first argument is the drive when it is one character and a colon; otherwise the second is,
// so "A:X" "B.IMG" gives drive B and file A:X. The number is the upper-case first character minus
// 'A', with results from 2 up turned into 128, while '1' and '2' give 128 and 129. For '3' it is
// 51 - 65 = -14, or 242 in eight bits. Two characters without a colon are refused for AB, a1, 12
// and zz, but 3x passes.
const CommandCase CommandCases[] = {
    {{"A:", "BOOT.IMG"}, "A:", "BOOT.IMG", 0, 0, false},
    {{"a:", "boot.img"}, "A:", "boot.img", 0, 0, false},
    {{"boot.img", "c:"}, "C:", "boot.img", 128, 128, false},
    {{"BOOT.IMG", "B:"}, "B:", "BOOT.IMG", 1, 1, false},
    {{"D:", "BOOT.IMG"}, "D:", "BOOT.IMG", 128, 128, false},
    {{"2:", "HD2.IMG"}, "2:", "HD2.IMG", 129, 129, false},
    {{"HD.IMG", "1:"}, "1:", "HD.IMG", 128, 128, false},
    {{"BOOT.IMG", "AB"}, "AB", "BOOT.IMG", Refused, Refused, true},
    {{"BOOT.IMG", "a1"}, "A1", "BOOT.IMG", Refused, Refused, true},
    {{"X.IMG", "12"}, "12", "X.IMG", Refused, Refused, true},
    {{"BOOT.IMG", "D"}, "D", "BOOT.IMG", 128, 128, false},
    {{"BOOT.IMG", "drive"}, "Drive", "BOOT.IMG", 128, 128, false},
    {{"c:boot.img", "x"}, "X", "c:boot.img", 128, 128, false},
    {{"A:X", "B.IMG"}, "B.IMG", "A:X", 1, 1, false},
    {{"ONE.IMG", "TWO.IMG"}, "TWO.IMG", "ONE.IMG", 128, 128, false},
    {{"A:", "B:"}, "A:", "B:", 0, 0, false},
    {{"BOOT.IMG", "3:"}, "3:", "BOOT.IMG", -14, 242, false},
    {{"BOOT.IMG", "0:"}, "0:", "BOOT.IMG", -17, 239, false},
    {{"B.IMG", ":C"}, ":C", "B.IMG", -7, 249, false},
    // Beyond the examples: the parameter test's edges and the bytes above 7Fh.
    {{"BOOT.IMG", "3x"}, "3x", "BOOT.IMG", -14, 242, false},
    {{"BOOT.IMG", "zz"}, "Zz", "BOOT.IMG", Refused, Refused, true},
    {{"BOOT.IMG", "::"}, "::", "BOOT.IMG", -7, 249, false},
    {{"BOOT.IMG", "\xE9:"}, "\xE9:", "BOOT.IMG", 128, 128, false},
    {{"BOOT.IMG", "@:"}, "@:", "BOOT.IMG", -1, 255, false},
    {{"BOOT.IMG", "!"}, "!", "BOOT.IMG", -32, 224, false},
};

struct ToolCase {
    const char* profile;
    bool signedDrive;
    const char* usageLine;
};

void PrintTo(const ToolCase& value, std::ostream* out) { *out << value.profile; }

const ToolCase DriveTools[] = {
    {"secwatch", true, "Call: SECWATCH [drive] [filenaam]  - see manual"},
    {"secstore", false, "Call: SECSTORE [drive] [filenaam]  - see manual"},
};

class DriveAndFile : public testing::TestWithParam<std::tuple<ToolCase, CommandCase>> {};

std::string ExpectedLine(const CommandCase& command, bool signedDrive) {
    const int number = signedDrive ? command.watchNumber : command.storeNumber;
    // The limit is applied to the tool's own form of the number: "3:" is -14 and a floppy for
    // secwatch, but 242 and a hard disk for secstore.
    const bool hard = number >= 128;
    return std::string("drive [") + command.driveArgument + "] file [" + command.fileArgument + "] number " +
           std::to_string(number) + (hard ? " hard" : " floppy");
}

// The dump's text row shows CP437 glyphs; the raw bytes are in "chars".
std::string RawRow(const ToolRun& run, int row) {
    // Rows count from one, and each column takes two hex digits, so 413A is "A:". Decoding them
    // lets the E9h case be compared as a byte and not as the glyph it shows.
    const std::string hex = run.dump["chars"][row - 1].get<std::string>();
    std::string bytes;
    for (size_t index = 0; index < hex.size(); index += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(index, 2), nullptr, 16));
    return TrimmedRowText(bytes);
}

TEST_P(DriveAndFile, ExampleCommandLine) {
    const auto& [tool, command] = GetParam();
    std::vector<std::string> arguments = {"command"};
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    ProbeRun probe;
    const auto run = probe.Run(tool.profile, arguments);
    if (command.wrongParameters) {
        EXPECT_EQ(run.exitCode, 255);
        EXPECT_EQ(run.TrimmedRow(3), "Wrong parameters specified");
        EXPECT_EQ(run.TrimmedRow(4), tool.usageLine);
        return;
    }
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(RawRow(run, 2), ExpectedLine(command, tool.signedDrive));
}

// Combine runs each command line through both tools, so a new case needs both of its numbers.
INSTANTIATE_TEST_SUITE_P(Examples, DriveAndFile,
                         testing::Combine(testing::ValuesIn(DriveTools), testing::ValuesIn(CommandCases)));

struct CountCase {
    const char* profile;
    std::vector<std::string> arguments;
    const char* message;  // empty: accepted
};

void PrintTo(const CountCase& value, std::ostream* out) {
    *out << value.profile << " with " << value.arguments.size();
}

class ArgumentCounts : public testing::TestWithParam<CountCase> {};

TEST_P(ArgumentCounts, TooManyIsTestedFirst) {
    std::vector<std::string> arguments = {"command"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    ProbeRun probe;
    const auto run = probe.Run(GetParam().profile, arguments);
    // An accepted command line is judged by its exit code alone.
    if (std::string(GetParam().message).empty()) {
        EXPECT_EQ(run.exitCode, 0);
        return;
    }
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.TrimmedRow(2), "");
    EXPECT_EQ(run.TrimmedRow(3), GetParam().message);
    // Only the first six characters are compared, because the rest of the usage line differs
    // between the tools.
    EXPECT_EQ(run.TrimmedRow(4).substr(0, 6), "Call: ");
}

// secwatch and secstore take two arguments and secback takes one, so "A:" "X.IMG" is accepted by
// secstore and is too many for secback.
const CountCase CountCases[] = {
    {"secwatch", {}, "Not enough parameters specified."},
    {"secwatch", {"A:"}, "Not enough parameters specified."},
    {"secwatch", {"A:", "B", "C"}, "Too many parameters specified."},
    {"secstore", {}, "Not enough parameters specified."},
    {"secstore", {"x", "y", "z", "w"}, "Too many parameters specified."},
    {"secstore", {"A:", "X.IMG"}, ""},
    {"secback", {}, "Not enough parameters specified."},
    {"secback", {"A:", "X.IMG"}, "Too many parameters specified."},
    {"secback", {"X.IMG"}, ""},
};
INSTANTIATE_TEST_SUITE_P(Counts, ArgumentCounts, testing::ValuesIn(CountCases));

// The empty argument adds nothing to the count, and the tabs and the blank around the others do
// not become part of them.
TEST(CommandLine, SeveralBlanksAndTabsStillGiveTwoArguments) {
    ProbeRun probe;
    const auto run = probe.Run("secstore", {"command", "\ta:\t", "", "boot.img "});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.TrimmedRow(2), "drive [A:] file [boot.img] number 0 floppy");
}

// secback looks for no drive, so "a:" also keeps its lower case, which the drive tools would have
// raised.
TEST(CommandLine, PutToolTakesADriveLikeArgumentAsItsFile) {
    ProbeRun probe;
    const auto run = probe.Run("secback", {"command", "a:"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.TrimmedRow(2), "file [a:]");
}

}  // namespace
}  // namespace bootward::test
