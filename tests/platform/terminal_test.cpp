// SPDX-License-Identifier: MIT
// The real terminal: keys typed on a pseudo-terminal reach the program as PC
// key words, the screen is drawn live, and the terminal's modes come back.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "tests/platform/vpc_test.h"
#include "tests/support/dump_schema.h"
#include "tests/support/run_tool.h"
#include "tests/support/screen_text.h"

namespace bootward::test {
namespace {

constexpr auto Patience = std::chrono::seconds(10);  // a guard against a hang, not a timing

struct TerminalRun {
    int exitCode = -2;
    std::string output;  // what the program drew on the terminal
    termios after{};
};

enum class Screen : uint8_t { Dump, Live };

class Terminal : public testing::Test {
protected:
    void SetUp() override {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal";
        ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    }

    void TearDown() override {
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }

    // Runs the probe on the terminal and types `typed` once the terminal is
    // raw (before that the line discipline would cook it).
    TerminalRun Run(const std::string& tail, const std::string& typed, Screen screen) {
        const std::string program = ToolPath("vpc_probe").string();
        const std::string dump = "BOOTWARD_SCREEN=" + (folder_ / "screen.json").string();
        const pid_t child = fork();
        if (child == 0) {
            TakeTerminal(slave_, master_);
            if (chdir(folder_.Path().c_str()) != 0) _exit(126);
            unsetenv("BOOTWARD_PC");
            unsetenv("BOOTWARD_SCREEN");
            if (screen == Screen::Dump) putenv(const_cast<char*>(dump.c_str()));
            execl(program.c_str(), program.c_str(), tail.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        TerminalRun run;
        bool typedYet = typed.empty();
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (std::chrono::steady_clock::now() < deadline) {
            Drain(run.output);
            termios now{};
            if (!typedYet && tcgetattr(slave_, &now) == 0 && (now.c_lflag & ICANON) == 0) {
                EXPECT_EQ(write(master_, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
                typedYet = true;
            }
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child) {
                run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (run.exitCode == -2) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        Drain(run.output);
        tcgetattr(slave_, &run.after);
        return run;
    }

    void Drain(std::string& output) { output += ReadWaiting(master_); }

    std::string DumpRow() {
        const auto dump = nlohmann::json::parse(ReadBytes(folder_ / "screen.json"), nullptr, false);
        if (dump.is_discarded()) return {};
        ExpectDumpFitsSchema(dump);
        return TrimmedRowText(dump["text"][0]);
    }

    void ExpectModesAsBefore(const TerminalRun& run) {
        EXPECT_EQ(run.after.c_lflag, before_.c_lflag);
        EXPECT_EQ(run.after.c_iflag, before_.c_iflag);
        EXPECT_EQ(run.after.c_cc[VMIN], before_.c_cc[VMIN]);
    }

    TempDir folder_;
    int master_ = -1;
    int slave_ = -1;
    termios before_{};
};

struct TypedCase {
    const char* name;
    const char* tail;
    const char* typed;
    const char* words;  // as the probe writes them; '!' marks an int 1Bh raised
};

const TypedCase TypedCases[] = {
    {"Letters", "k2", "yN", "1579 314E"},
    {"CursorKeys", "k3", "\x1b[A\x1bOB\x1b[6~", "4800 5000 5100"},
    {"FunctionKeys", "k3", "\x1bOP\x1b[15~\x1b[24~", "3B00 3F00 8600"},
    {"EnterAndBackspace", "k2", "\r\x7f", "1C0D 0E08"},
    {"AltLetter", "k1", "\x1bx", "2D00"},
    {"CtrlCIsBreak", "k2", "\x03y", "0000!1579"},
};

class TypedKeys : public Terminal, public testing::WithParamInterface<TypedCase> {};

TEST_P(TypedKeys, ReachTheProgramAsPcKeyWords) {
    const TypedCase& typed = GetParam();
    const TerminalRun run = Run(typed.tail, typed.typed, Screen::Dump);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(DumpRow(), typed.words);
    ExpectModesAsBefore(run);
}

INSTANTIATE_TEST_SUITE_P(Terminal, TypedKeys, testing::ValuesIn(TypedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Terminal, LoneEscapeIsTheEscKey) {
    const TerminalRun run = Run("k1", "\x1b", Screen::Dump);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(DumpRow(), "011B");
}

// Drawn on the terminal instead of a dump; a run that never waits leaves
// its rows as text (tests/platform/terminal_screen_test.cpp looks closer).
TEST_F(Terminal, ScreenIsDrawnOnTheTerminalAndStaysAfterTheEnd) {
    const TerminalRun run = Run("5 drawn", "", Screen::Live);
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_NE(run.output.find("5 drawn"), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "screen.json"));
    ExpectModesAsBefore(run);
}

}  // namespace
}  // namespace bootward::test
