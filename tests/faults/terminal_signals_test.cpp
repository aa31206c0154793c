// SPDX-License-Identifier: MIT
// A tool on a real terminal: whether it is answered, broken with Ctrl-C,
// killed by a signal or stopped and continued while it waits at its
// question, it ends with the right status, writes its dump and puts the
// terminal's modes back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/dump_schema.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_tool.h"

namespace bootward::test {
namespace {

namespace fs = std::filesystem;

constexpr auto Patience = std::chrono::seconds(10);  // a guard against a hung tool, not a timing
constexpr int BreakExit = 255;

enum class Screen : uint8_t { Dump, Live };

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The process's scheduler state from /proc ('S' while it sleeps in a wait).
char ProcessState(pid_t pid) {
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

class TerminalRun : public testing::Test {
protected:
    void SetUp() override {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal";
        ASSERT_EQ(tcgetattr(slave_, &before_), 0);
        ASSERT_TRUE(before_.c_lflag & ICANON);
        ASSERT_TRUE(before_.c_lflag & ECHO);
        MakeFloppy(folder_ / "floppy.img", 360);
        WriteBytes(folder_ / "SAVE.IMG", saved_);
        std::ofstream(folder_ / "machine.toml") << "[drives.A]\nimage = \"floppy.img\"\n";
    }

    void TearDown() override {
        if (tool_ > 0) kill(tool_, SIGKILL);
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }

    // Starts the save tool over an existing file on the terminal, so that it
    // asks before replacing it and reads the answer from the terminal.
    void StartAtQuestion(Screen screen) {
        const std::string program = ToolPath("secstore").string();
        const std::string machine = "BOOTWARD_PC=" + (folder_ / "machine.toml").string();
        const std::string dump = "BOOTWARD_SCREEN=" + DumpPath().string();
        const std::string folder = folder_.Path().string();
        child_ = fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            TakeTerminal(slave_, master_);
            if (chdir(folder.c_str()) != 0) _exit(126);
            unsetenv("BOOTWARD_SCREEN");
            putenv(const_cast<char*>(machine.c_str()));
            if (screen == Screen::Dump) putenv(const_cast<char*>(dump.c_str()));
            execl(program.c_str(), program.c_str(), "A:", "SAVE.IMG", static_cast<char*>(nullptr));
            _exit(127);
        }
        WaitUntilWaitingForKey();
    }

    // As a shell with job control starts it: the save tool in a process
    // group of its own, the terminal's foreground group, with a parent in the
    // same session (the kernel stops no group without one). The parent
    // waits for the tool and ends with its status.
    void StartUnderShellAtQuestion(const std::string& terminalType) {
        const std::string program = ToolPath("secstore").string();
        const std::string machine = "BOOTWARD_PC=" + (folder_ / "machine.toml").string();
        const std::string term = "TERM=" + terminalType;
        const std::string folder = folder_.Path().string();
        int toolPid[2];
        ASSERT_EQ(pipe(toolPid), 0);
        child_ = fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            close(master_);
            const pid_t tool = fork();
            if (tool == 0) {
                setpgid(0, 0);
                signal(SIGTTOU, SIG_IGN);
                tcsetpgrp(slave_, getpid());
                signal(SIGTTOU, SIG_DFL);
                dup2(slave_, 0);
                dup2(slave_, 1);
                dup2(slave_, 2);
                if (chdir(folder.c_str()) != 0) _exit(126);
                unsetenv("BOOTWARD_SCREEN");
                putenv(const_cast<char*>(machine.c_str()));
                putenv(const_cast<char*>(term.c_str()));
                execl(program.c_str(), program.c_str(), "A:", "SAVE.IMG", static_cast<char*>(nullptr));
                _exit(127);
            }
            setpgid(tool, tool);
            tcsetpgrp(slave_, tool);
            [[maybe_unused]] const ssize_t told = write(toolPid[1], &tool, sizeof tool);
            int status = 0;
            while (waitpid(tool, &status, 0) == tool && !WIFEXITED(status) && !WIFSIGNALED(status)) {}
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        close(toolPid[1]);
        ASSERT_EQ(read(toolPid[0], &tool_, sizeof tool_), static_cast<ssize_t>(sizeof tool_));
        close(toolPid[0]);
        WaitUntilWaitingForKey();
    }

    // The tool waits for its answer once the terminal is raw and the process
    // sleeps.
    void WaitUntilWaitingForKey() {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (std::chrono::steady_clock::now() < deadline) {
            Drain();
            termios now{};
            const bool raw = tcgetattr(slave_, &now) == 0 && (now.c_lflag & ICANON) == 0;
            if (raw && ProcessState(Tool()) == 'S') return;
            int status = 0;
            ASSERT_EQ(waitpid(child_, &status, WNOHANG), 0) << "the tool ended before its question";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        FAIL() << "the tool never waited for a key on the terminal";
    }

    void Type(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // The exit status; -1 when it ended by a signal, -2 when it did not end.
    int WaitForEnd() {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (std::chrono::steady_clock::now() < deadline) {
            Drain();
            int status = 0;
            if (waitpid(child_, &status, WNOHANG) == child_) {
                child_ = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return -2;
    }

    // Stopped: the process's state is 'T'.
    void WaitUntilStopped() {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (ProcessState(Tool()) == 'T') return Drain();  // all it wrote before the stop
            Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        FAIL() << "the tool did not stop";
    }

    // Keeps the terminal's output from filling up and blocking the tool;
    // what it wrote is kept in `output_`.
    void Drain() { output_ += ReadWaiting(master_); }

    pid_t Tool() const { return tool_ > 0 ? tool_ : child_; }

    void ExpectModesAsBefore() {
        termios after{};
        ASSERT_EQ(tcgetattr(slave_, &after), 0);
        EXPECT_TRUE(after.c_lflag & ICANON);
        EXPECT_TRUE(after.c_lflag & ECHO);
        EXPECT_EQ(after.c_lflag, before_.c_lflag);
        EXPECT_EQ(after.c_iflag, before_.c_iflag);
        EXPECT_EQ(after.c_oflag, before_.c_oflag);
        EXPECT_EQ(after.c_cc[VMIN], before_.c_cc[VMIN]);
    }

    void ExpectDump(int exitCode) {
        ASSERT_TRUE(fs::exists(DumpPath())) << "no screen dump";
        const auto dump = nlohmann::json::parse(ReadText(DumpPath()), nullptr, false);
        ASSERT_FALSE(dump.is_discarded());
        ExpectDumpFitsSchema(dump);
        EXPECT_EQ(dump.value("exit_code", -1), exitCode);
        EXPECT_EQ(dump["vectors"], dump["vectors_at_start"]);
    }

    fs::path DumpPath() const { return folder_ / "screen.json"; }

    TempDir folder_;
    const Bytes saved_ = Bytes(512, 0xA5);
    int master_ = -1;
    int slave_ = -1;
    pid_t child_ = 0;
    pid_t tool_ = 0;  // the tool itself when a shell-like parent is child_
    std::string output_;
    termios before_{};
};

struct SignalCase {
    int number;
    Screen screen;
};

void PrintTo(const SignalCase& signalCase, std::ostream* out) {
    *out << sigabbrev_np(signalCase.number) << (signalCase.screen == Screen::Dump ? " with dump" : " live");
}

class KilledAtQuestion : public TerminalRun, public testing::WithParamInterface<SignalCase> {};

TEST_P(KilledAtQuestion, EndsWithBreakStatusAndRestoresTerminal) {
    const SignalCase& signalCase = GetParam();
    StartAtQuestion(signalCase.screen);
    ASSERT_EQ(kill(child_, signalCase.number), 0);
    EXPECT_EQ(WaitForEnd(), BreakExit);
    ExpectModesAsBefore();
    if (signalCase.screen == Screen::Dump) ExpectDump(BreakExit);
    EXPECT_EQ(ReadBytes(folder_ / "SAVE.IMG"), saved_);
}

const SignalCase SignalCases[] = {
    {SIGINT, Screen::Dump}, {SIGTERM, Screen::Dump}, {SIGHUP, Screen::Dump},
    {SIGINT, Screen::Live}, {SIGTERM, Screen::Live}, {SIGHUP, Screen::Live},
};

INSTANTIATE_TEST_SUITE_P(Signals, KilledAtQuestion, testing::ValuesIn(SignalCases),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                             return std::string(sigabbrev_np(info.param.number)) +
                                    (info.param.screen == Screen::Dump ? "WithDump" : "Live");
                         });

struct AnswerCase {
    const char* name;
    const char* typed;
    int exitCode;
    bool replaced;
};

void PrintTo(const AnswerCase& answer, std::ostream* out) { *out << answer.name; }

class AnsweredAtQuestion : public TerminalRun, public testing::WithParamInterface<AnswerCase> {};

TEST_P(AnsweredAtQuestion, EndsAsAnsweredAndRestoresTerminal) {
    const AnswerCase& answer = GetParam();
    StartAtQuestion(Screen::Dump);
    Type(answer.typed);
    EXPECT_EQ(WaitForEnd(), answer.exitCode);
    ExpectModesAsBefore();
    ExpectDump(answer.exitCode);
    EXPECT_EQ(ReadBytes(folder_ / "SAVE.IMG") != saved_, answer.replaced);
}

// Ctrl-C typed at a terminal is Ctrl-Break: the break exit.
const AnswerCase AnswerCases[] = {
    {"YesReplaces", "y", 0, true},
    {"NoKeeps", "n", BreakExit, false},
    {"CtrlCBreaks", "\x03", BreakExit, false},
    {"OtherKeysWaitForAnswer", "x\x1b[Aq\rn", BreakExit, false},
};

INSTANTIATE_TEST_SUITE_P(Keys, AnsweredAtQuestion, testing::ValuesIn(AnswerCases),
                         [](const testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

}  // namespace

namespace {

struct StopCase {
    const char* name;
    bool typed;            // Ctrl-Z typed at the terminal; else SIGTSTP sent from outside
    const char* terminal;  // TERM
};

void PrintTo(const StopCase& stopCase, std::ostream* out) { *out << stopCase.name; }

class StoppedAtQuestion : public TerminalRun, public testing::WithParamInterface<StopCase> {};

constexpr const char* LeaveAlternateScreen = "\x1b[?1049l";
constexpr const char* EnterAlternateScreen = "\x1b[?1049h";

// Stopped, the terminal is the user's again (its modes as found, its own
// screen); continued, it is raw again, the DOS screen is drawn anew with
// what the tool waits for, and the question still takes its answer.
TEST_P(StoppedAtQuestion, GivesTheTerminalBackAndTakesItAgainOnContinue) {
    const StopCase& stopCase = GetParam();
    const bool cursor = std::string(stopCase.terminal) != "dumb";
    StartUnderShellAtQuestion(stopCase.terminal);
    output_.clear();
    if (stopCase.typed) {
        Type("\x1a");
    } else {
        ASSERT_EQ(kill(tool_, SIGTSTP), 0);
    }
    WaitUntilStopped();
    ExpectModesAsBefore();
    if (cursor) {
        EXPECT_NE(output_.find(LeaveAlternateScreen), std::string::npos) << "still the DOS screen";
    }

    output_.clear();
    ASSERT_EQ(kill(tool_, SIGCONT), 0);
    WaitUntilWaitingForKey();
    Drain();
    EXPECT_NE(output_.find("answer Y or N"), std::string::npos) << "the wait is not shown again: " << output_;
    if (cursor) {
        EXPECT_NE(output_.find(EnterAlternateScreen), std::string::npos);
        EXPECT_NE(output_.find("Overwrite"), std::string::npos) << "the screen was not drawn anew";
    } else {
        EXPECT_EQ(output_.find('\x1b'), std::string::npos) << "an escape sequence on a dumb terminal";
    }
    Type("y");
    EXPECT_EQ(WaitForEnd(), 0);
    ExpectModesAsBefore();
    EXPECT_NE(ReadBytes(folder_ / "SAVE.IMG"), saved_);
}

const StopCase StopCases[] = {
    {"SignalFromOutside", false, "xterm"},
    {"TypedCtrlZ", true, "xterm"},
    {"TypedCtrlZOnADumbTerminal", true, "dumb"},
};

INSTANTIATE_TEST_SUITE_P(Stops, StoppedAtQuestion, testing::ValuesIn(StopCases),
                         [](const testing::TestParamInfo<StopCase>& info) { return info.param.name; });

}  // namespace
}  // namespace bootward::test
