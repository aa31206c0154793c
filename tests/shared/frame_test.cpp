// SPDX-License-Identifier: MIT
// The ways a program ends: FatalExit, the break exit, the system break and
// the unexpected failure, each through Terminate with the hooks removed.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/shared/probe.h"

namespace bootward::test {
namespace {

struct ToolCase {
    const char* profile;
    const std::string* banner;
    const char* usageLine;
    // Rings expected on a fatal exit: secwatch sounds the bell once, the other two stay silent.
    int bells;
};

void PrintTo(const ToolCase& value, std::ostream* out) { *out << value.profile; }

const ToolCase Tools[] = {
    {"secwatch", &SecwatchBanner, "Call: SECWATCH [drive] [filenaam]  - see manual", 1},
    {"secstore", &SecstoreBanner, "Call: SECSTORE [drive] [filenaam]  - see manual", 0},
    {"secback", &SecbackBanner, "Call: SECBACK [filenaam] - see manual", 0},
};

class FatalExits : public testing::TestWithParam<ToolCase> {
protected:
    // Starts the probe with one fatal action and checks what the fatal exits share, whatever their
    // message: code 255, the tool's bells, nothing on standard output, and an empty row between
    // banner and message. The tests then look only at the rows that differ.
    ToolRun RunFatal(const char* action) {
        const auto run = probe_.Run(GetParam().profile, {action});
        EXPECT_EQ(run.exitCode, 255);
        EXPECT_EQ(run.dump["bells"], GetParam().bells);
        EXPECT_EQ(run.standardOutput, "");
        EXPECT_EQ(run.TrimmedRow(1), *GetParam().banner);
        EXPECT_EQ(run.TrimmedRow(2), "");
        ExpectHooksRemoved(run);
        return run;
    }

private:
    // GoogleTest builds a new fixture for each test, so no two tests share a run.
    ProbeRun probe_;
};

TEST_P(FatalExits, MessageOnRowThreeUsageOnRowFour) {
    const auto run = RunFatal("fatal-usage");
    EXPECT_EQ(run.TrimmedRow(3), "Usage message");
    EXPECT_EQ(run.TrimmedRow(4), GetParam().usageLine);
    // Message and usage line each end with a line break, so the cursor is one row below the usage
    // line.
    EXPECT_EQ(run.CursorRow(), 5);
    EXPECT_EQ(run.CursorColumn(), 1);
}

TEST_P(FatalExits, WithoutUsageWritesNoUsageLine) {
    const auto run = RunFatal("fatal-plain");
    EXPECT_EQ(run.TrimmedRow(3), "Plain message");
    EXPECT_EQ(run.TrimmedRow(4), "");
    // One row less than with the usage line: only the message's line break follows row 3.
    EXPECT_EQ(run.CursorRow(), 4);
}

TEST_P(FatalExits, EmptyMessageEndsTwoRowsDown) {
    const auto run = RunFatal("fatal-empty");
    EXPECT_EQ(run.ScreenText(), *GetParam().banner);
    // The same row as after a plain message: an empty one still takes up row 3, although only the
    // banner is visible.
    EXPECT_EQ(run.CursorRow(), 4);
    EXPECT_EQ(run.CursorColumn(), 1);
}

INSTANTIATE_TEST_SUITE_P(Tools, FatalExits, testing::ValuesIn(Tools),
                         [](const auto& info) { return std::string(info.param.profile); });

struct FailureCase {
    int number;
    // The number as the report prints it, filled up with zeros to three digits: 5 becomes "005".
    const char* digits;
};

void PrintTo(const FailureCase& value, std::ostream* out) { *out << value.number; }

class UnexpectedFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(UnexpectedFailures, ReportOnStandardOutputOnlyAndNumberAsExitCode) {
    ProbeRun probe;
    const auto run = probe.Run("secstore", {"failure", std::to_string(GetParam().number)});
    EXPECT_EQ(run.exitCode, GetParam().number);
    // The whole output has to match, so there is exactly one report, ended by a full stop,
    // carriage return and line feed. Only the form of the address is checked, four hex digits on
    // each side of the colon, since its value changes with the code's layout.
    const std::regex report(std::string("Runtime error ") + GetParam().digits +
                            " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");
    EXPECT_TRUE(std::regex_match(run.standardOutput, report)) << run.standardOutput;
    // The report must not reach the screen, which still shows only the banner.
    EXPECT_EQ(run.ScreenText(), SecstoreBanner);
    ExpectHooksRemoved(run);
}

// 255 is the highest eight-bit exit code and also that of a fatal exit; here the report on
// standard output tells the two apart.
const FailureCase FailureCases[] = {{5, "005"}, {42, "042"}, {101, "101"}, {255, "255"}};
INSTANTIATE_TEST_SUITE_P(Numbers, UnexpectedFailures, testing::ValuesIn(FailureCases));

// How each way out ends: exit code, the rows after the banner, stdout.
struct EndCase {
    const char* name;
    std::vector<std::string> arguments;
    // Describes the simulated machine: the keys waiting to be read or the fault in a file call.
    // Empty stands for the defaults.
    std::string machine;
    int exitCode;
    const char* row2;
    // Compared as a beginning, since an address follows it in a report. Empty means that nothing
    // at all may be written.
    const char* standardOutputStart;
};

void PrintTo(const EndCase& value, std::ostream* out) { *out << value.name; }

class FrameEnds : public testing::TestWithParam<EndCase> {};

TEST_P(FrameEnds, EndsAsDescribed) {
    ProbeRun probe;
    WriteBytes(probe.Folder() / "BOOT.IMG", Bytes(512, 0xF6));
    const auto run = probe.Run("secstore", GetParam().arguments, GetParam().machine);
    EXPECT_EQ(run.exitCode, GetParam().exitCode);
    EXPECT_EQ(run.TrimmedRow(2), GetParam().row2);
    EXPECT_EQ(run.standardOutput.substr(0, std::string(GetParam().standardOutputStart).size()),
              GetParam().standardOutputStart);
    // An empty beginning matches any output, so this case needs the comparison with the whole
    // text.
    if (std::string(GetParam().standardOutputStart).empty()) {
        EXPECT_EQ(run.standardOutput, "");
    }
    ExpectHooksRemoved(run);
}

// A noticed break ends with "^C" and 255 at the next point that looks for it: a key read, a write
// or Terminate. It wins over an error from the same call, so the write with both ends with 255 and
// no report, not with 5. The system break ends with 255 too but writes nothing itself, unless a
// break is already pending, which then gives "^C". Critical errors report 150 plus their number.
const EndCase EndCases[] = {
    {"BreakWhileAskingEndsWithCaretC", {"ask"}, MachineWithKeys({"x", "Break", "y"}), 255, "^C", ""},
    {"BreakWhileWaitingEndsWithCaretC", {"wait"}, MachineWithKeys({"F1", "Break"}), 255, "^C", ""},
    {"KeyboardRunningDryActsAsBreak", {"ask"}, MachineWithKeys({}), 255, "^C", ""},
    {"BreakDuringFileStepNoticedAtNextWrite",
     {"open-file", "BOOT.IMG"},
     Fault("file-size", "break = true"),
     255,
     "size 512^C",
     ""},
    {"BreakDuringLastStepNoticedInTerminate",
     {"write-file", "NEW.IMG"},
     Fault("file-write", "break = true"),
     255,
     "^C",
     ""},
    {"BreakOutranksTheFailureReport",
     {"write-file", "NEW.IMG"},
     Fault("file-write", "break = true\ndos_error = 5"),
     255,
     "^C",
     ""},
    {"SystemBreakWritesNothing", {"open-file", "BOOT.IMG"}, Fault("file-open", "ctrl_c = true"), 255, "", ""},
    {"BreakPendingAtSystemBreakEndsWithCaretC",
     {"open-file", "BOOT.IMG"},
     Fault("file-open", "break = true") + Fault("file-size", "ctrl_c = true"),
     255,
     "^C",
     ""},
    {"CriticalErrorIs150PlusItsNumber",
     {"write-file", "NEW.IMG"},
     Fault("file-create", "critical = 2"),
     152,
     "",
     "Runtime error 152 at "},
    {"WriteProtectCriticalErrorIs150",
     {"write-file", "NEW.IMG"},
     Fault("file-write", "critical = 0"),
     150,
     "",
     "Runtime error 150 at "},
    {"NormalEndIsZero", {"nothing"}, "", 0, "", ""},
};
INSTANTIATE_TEST_SUITE_P(Ends, FrameEnds, testing::ValuesIn(EndCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The tool's own clean-up (here: a foreign int 13h vector put back) runs
// exactly once on every way out.
class CleanUps : public testing::TestWithParam<EndCase> {};

TEST_P(CleanUps, RunsOnceAndPutsTheDiskVectorBack) {
    ProbeRun probe;
    WriteBytes(probe.Folder() / "BOOT.IMG", Bytes(512, 0xF6));
    // Placed in front, this word makes the probe replace the disk vector, register the clean-up
    // and then run the case's own action.
    std::vector<std::string> arguments = {"clean-up"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const auto run = probe.Run("secwatch", arguments, GetParam().machine);
    EXPECT_EQ(run.exitCode, GetParam().exitCode);
    // Compared with the vector at the start, so the foreign address left in place would fail here.
    EXPECT_EQ(run.Vector("13"), run.VectorAtStart("13"));
    // Searched for on the whole screen, because the row it lands on depends on what the way out
    // has written before.
    EXPECT_NE(run.ScreenText().find("clean-up 1"), std::string::npos) << run.ScreenText();
    EXPECT_EQ(run.ScreenText().find("clean-up 2"), std::string::npos);
    ExpectHooksRemoved(run);
}

// The row and standard output columns stay empty because CleanUps does not read them; FrameEnds
// covers those. The missing file ends with 2, the DOS error that OpenImageFile passes on as an
// unexpected failure.
const EndCase CleanUpCases[] = {
    {"NormalEnd", {"nothing"}, "", 0, "", ""},
    {"FatalExit", {"fatal-plain"}, "", 255, "", ""},
    {"BreakExit", {"ask"}, MachineWithKeys({"Break"}), 255, "", ""},
    {"SystemBreak", {"open-file", "BOOT.IMG"}, Fault("file-open", "ctrl_c = true"), 255, "", ""},
    {"UnexpectedFailure", {"failure", "7"}, "", 7, "", ""},
    {"FailedFileCall", {"open-file", "MISSING.IMG"}, "", 2, "", ""},
};
INSTANTIATE_TEST_SUITE_P(Ends, CleanUps, testing::ValuesIn(CleanUpCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bootward::test
