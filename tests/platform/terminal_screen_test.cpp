// SPDX-License-Identifier: MIT
// The DOS screen on a real terminal, seen through a terminal emulator
// (libvterm) fed with everything the program wrote on a pseudo-terminal:
// what the user sees while the program waits, and what stays on the
// terminal after it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <vterm.h>

#include "secstore/profile.h"
#include "secwatch/profile.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_tool.h"

namespace bootward::test {
namespace {

constexpr auto Patience = std::chrono::seconds(10);  // a guard against a hang, not a timing

// A terminal emulator of `lines` x `columns` with an alternate screen.
class Emulator {
public:
    Emulator(int lines, int columns) : lines_(lines), columns_(columns) {
        terminal_ = vterm_new(lines, columns);
        vterm_set_utf8(terminal_, 1);
        screen_ = vterm_obtain_screen(terminal_);
        vterm_screen_enable_altscreen(screen_, 1);
        vterm_screen_reset(screen_, 1);
    }
    ~Emulator() { vterm_free(terminal_); }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    void Feed(const std::string& bytes) { vterm_input_write(terminal_, bytes.data(), bytes.size()); }

    void Resize(int lines, int columns) {
        lines_ = lines;
        columns_ = columns;
        vterm_set_size(terminal_, lines, columns);
    }

    // Line `line` (from 0) as shown, trailing blanks dropped.
    std::string Line(int line) const {
        std::string text(4 * columns_ + 4, '\0');
        const VTermRect rect{line, line + 1, 0, columns_};
        text.resize(vterm_screen_get_text(screen_, text.data(), text.size(), rect));
        while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
        return text;
    }

    // Every line, joined with '\n', trailing empty lines dropped.
    std::string Text() const {
        std::string text;
        for (int line = 0; line < lines_; ++line) text += Line(line) + "\n";
        while (text.size() >= 2 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n')
            text.pop_back();
        return text;
    }

    // Whether any cell shows a colour other than the terminal's own.
    bool AnyColour() const {
        for (int line = 0; line < lines_; ++line)
            for (int column = 0; column < columns_; ++column) {
                VTermScreenCell cell{};
                vterm_screen_get_cell(screen_, VTermPos{line, column}, &cell);
                if (!VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) || !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) return true;
            }
        return false;
    }

    int Lines() const { return lines_; }

private:
    VTerm* terminal_;
    VTermScreen* screen_;
    int lines_;
    int columns_;
};

struct ScreenRun {
    int exitCode = -2;
    std::string output;  // every byte the program wrote on the terminal
};

class TerminalScreen : public testing::Test {
protected:
    void SetUp() override {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal";
        MakeFloppy(folder_ / "floppy.img", 360);
        WriteBytes(folder_ / "SAVE.IMG", Bytes(512, 0xF6));
    }

    void TearDown() override {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
        for (const int fd : {log_, pipe_[0], pipe_[1]})
            if (fd >= 0) close(fd);
    }

    // The program's `streams` (1, 2) into the file `name` of the folder,
    // opened once for all of them, as `> log 2>&1` does.
    void LogInto(const std::string& name, std::vector<int> streams) {
        log_ = open((folder_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(log_, 0);
        logStreams_ = std::move(streams);
    }

    // Standard output into a pipe, as `| grep` has it; Piped() reads it
    // once the program has ended.
    void PipeOutput() { ASSERT_EQ(pipe2(pipe_, O_CLOEXEC), 0); }

    std::string Piped() {
        close(pipe_[1]);
        pipe_[1] = -1;
        std::string text;
        char bytes[4096];
        for (ssize_t got; (got = read(pipe_[0], bytes, sizeof bytes)) > 0;) text.append(bytes, size_t(got));
        return text;
    }

    // A copy of secwatch installed on the built-in machine, in the folder.
    std::string InstalledSecwatch() {
        const auto copy = folder_ / "secwatch";
        std::filesystem::copy_file(ToolPath("secwatch"), copy);
        Shell("cd '" + folder_.Path().string() + "' && '" + ToolPath("secinst").string() +
              "' ./secwatch >/dev/null");
        return copy.string();
    }

    void SetSize(int lines, int columns) {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(lines);
        size.ws_col = static_cast<unsigned short>(columns);
        ioctl(master_, TIOCSWINSZ, &size);
    }

    // Starts `tool` on the terminal with `environment` (NAME=VALUE) and the
    // machine file `machine` (empty: none).
    void Start(const std::string& tool, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const std::string& machine = "") {
        if (!machine.empty()) std::ofstream(folder_ / "machine.toml") << machine;
        const std::string program = tool.find('/') == std::string::npos ? ToolPath(tool).string() : tool;
        std::vector<std::string> words{program};
        if (!machine.empty()) words.insert(words.end(), {"--machine", (folder_ / "machine.toml").string()});
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables = environment;
        const std::string folder = folder_.Path().string();
        child_ = fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            TakeTerminal(slave_, master_);
            for (const int stream : logStreams_) dup2(log_, stream);
            if (pipe_[1] >= 0) dup2(pipe_[1], 1);
            if (chdir(folder.c_str()) != 0) _exit(126);
            unsetenv("BOOTWARD_PC");
            unsetenv("BOOTWARD_SCREEN");
            unsetenv("NO_COLOR");
            for (std::string& variable : variables) putenv(variable.data());
            execv(program.c_str(), argv.data());
            _exit(127);
        }
    }

    // Reads what the program writes into the emulator until `done` holds;
    // false when the program ended or the patience ran out first.
    bool ReadUntil(Emulator& screen, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (std::chrono::steady_clock::now() < deadline) {
            Drain(screen);
            if (done()) return true;
            int status = 0;
            if (child_ > 0 && waitpid(child_, &status, WNOHANG) == child_) {
                run_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                child_ = 0;
                Drain(screen);
                return done();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    bool WaitingRaw() {
        termios now{};
        return tcgetattr(slave_, &now) == 0 && (now.c_lflag & ICANON) == 0;
    }

    void Type(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    int WaitForEnd(Emulator& screen) {
        ReadUntil(screen, [&] { return child_ == 0; });
        return run_.exitCode;
    }

    void Drain(Emulator& screen) {
        const std::string got = ReadWaiting(master_);
        run_.output += got;
        screen.Feed(got);
    }

    static bool Has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    TempDir folder_;
    int master_ = -1;
    int slave_ = -1;
    pid_t child_ = 0;
    ScreenRun run_;
    int log_ = -1;
    std::vector<int> logStreams_;
    int pipe_[2] = {-1, -1};
};

// The number of SGR sequences (ESC [ ... m) that set a colour: a parameter
// 30-49 or 90-107.
int ColourSequences(const std::string& output) {
    int count = 0;
    for (size_t at = output.find("\x1b["); at != std::string::npos; at = output.find("\x1b[", at + 1)) {
        size_t end = at + 2;
        while (end < output.size() &&
               (std::isdigit(static_cast<unsigned char>(output[end])) || output[end] == ';'))
            ++end;
        if (end >= output.size() || output[end] != 'm') continue;
        const std::string parameters = output.substr(at + 2, end - at - 2);
        size_t start = 0;
        bool colour = false;
        while (start <= parameters.size()) {
            const size_t semicolon = std::min(parameters.find(';', start), parameters.size());
            const std::string number = parameters.substr(start, semicolon - start);
            const int value = number.empty() ? 0 : std::stoi(number);
            colour = colour || (value >= 30 && value <= 49) || (value >= 90 && value <= 107);
            start = semicolon + 1;
        }
        count += colour;
    }
    return count;
}

constexpr std::string_view Banner = SecstoreProfile.banner;
constexpr char Question[] = "File SAVE.IMG already exists. Overwrite it? (Y/N)";
constexpr char Coloured[] = "[screen]\nattribute = 0x1E\n";  // yellow on blue

// The save tool's overwrite question, answered N on a 30-line, 80-column
// xterm: the question is shown in the alternate screen with the waiting
// line below the DOS screen; afterwards the terminal's own lines are back
// and the DOS rows in use follow them as text.
TEST_F(TerminalScreen, KeepsWhatWasThereAndLeavesTheResult) {
    Emulator screen(30, 80);
    screen.Feed("$ earlier command\r\nits output\r\n$ secstore\r\n");
    SetSize(30, 80);
    Start("secstore", {"--drive", "A=floppy.img", "A:", "SAVE.IMG"}, {"TERM=xterm-256color"}, Coloured);
    ASSERT_TRUE(ReadUntil(screen, [&] { return Has(screen.Line(25), "answer Y or N") && WaitingRaw(); }))
        << screen.Text();
    EXPECT_EQ(screen.Line(0), Banner);
    EXPECT_EQ(screen.Line(2).rfind(Question, 0), 0u) << screen.Text();
    EXPECT_FALSE(Has(screen.Text(), "earlier command"));
    EXPECT_TRUE(screen.AnyColour());
    Type("n");
    EXPECT_EQ(WaitForEnd(screen), 255);
    const std::string after = screen.Text();
    EXPECT_EQ(after.rfind("$ earlier command\nits output\n$ secstore\n" + std::string(Banner) + "\n", 0), 0u)
        << after;
    EXPECT_TRUE(Has(after, std::string(Question) + " N\nSECSTORE not executed\n")) << after;
    EXPECT_FALSE(Has(after, "answer Y or N"));
}

// What the program writes to standard output while its screen is in the
// alternate screen (the report of an unexpected failure) is not lost with
// it: it follows the rows in the normal screen.
TEST_F(TerminalScreen, FailureReportStaysVisible) {
    Emulator screen(30, 80);
    SetSize(30, 80);
    Start("secstore", {"--drive", "A=floppy.img", "A:", "SAVE.IMG"}, {"TERM=xterm-256color"},
          "[[fault]]\non = \"file-create\"\ndos_error = 3\n");
    ASSERT_TRUE(ReadUntil(screen, [&] { return Has(screen.Line(25), "answer Y or N") && WaitingRaw(); }));
    Type("y");
    EXPECT_EQ(WaitForEnd(screen), 3);
    const std::string after = screen.Text();
    const size_t question = after.find(std::string(Question) + " Y\n");
    EXPECT_NE(question, std::string::npos) << after;
    EXPECT_NE(after.find("Runtime error 003 at ", question), std::string::npos) << after;
}

// The virtual PC's line about an address outside the disk's geometry goes
// to stderr, never onto the DOS screen: on the terminal it follows the rows
// in the normal screen.
TEST_F(TerminalScreen, GeometryLineFollowsTheScreen) {
    MakeHardDisk(folder_ / "c.img", 8, "start=2048, type=6, bootable\n");
    Emulator screen(30, 80);
    SetSize(30, 80);
    Start("secstore", {"C:", "SAVE.IMG"}, {"TERM=xterm-256color"},
          "[drives.C]\nimage = \"c.img\"\nheads = 16\n");
    ASSERT_TRUE(ReadUntil(screen, [&] { return Has(screen.Line(25), "answer Y or N") && WaitingRaw(); }));
    Type("y");
    EXPECT_NE(WaitForEnd(screen), 0);
    const std::string after = screen.Text();
    const size_t failure = after.find("Disk read error");
    ASSERT_NE(failure, std::string::npos) << after;
    EXPECT_NE(after.find("bootward: drive C: cylinder 0, head 32, sector 33 lies outside", failure),
              std::string::npos)
        << after;
}

// Only cells that change are sent: a second wait after a redraw-free run
// sends no row twice. Here: the banner's text goes out once.
TEST_F(TerminalScreen, SendsEachCellOnce) {
    Emulator screen(30, 80);
    SetSize(30, 80);
    Start("secstore", {"--drive", "A=floppy.img", "A:", "SAVE.IMG"}, {"TERM=xterm-256color"});
    ASSERT_TRUE(ReadUntil(screen, [&] { return Has(screen.Line(25), "answer Y or N") && WaitingRaw(); }));
    Type("n");
    EXPECT_EQ(WaitForEnd(screen), 255);
    // Once in the alternate screen, once as the text left after it.
    size_t count = 0;
    for (size_t at = run_.output.find("Save information"); at != std::string::npos;
         at = run_.output.find("Save information", at + 1))
        ++count;
    EXPECT_EQ(count, 2u);
}

struct NoColourCase {
    const char* name;
    std::vector<std::string> environment;
};

const NoColourCase NoColourCases[] = {
    {"NoColorSet", {"TERM=xterm-256color", "NO_COLOR=1"}},
    {"TerminalWithoutColours", {"TERM=vt100"}},
};

class NoColour : public TerminalScreen, public testing::WithParamInterface<NoColourCase> {};

TEST_P(NoColour, IsSentNorShown) {
    Emulator screen(30, 80);
    SetSize(30, 80);
    Start("secstore", {"--drive", "A=floppy.img", "A:", "SAVE.IMG"}, GetParam().environment, Coloured);
    ASSERT_TRUE(ReadUntil(screen, [&] { return Has(screen.Line(25), "answer Y or N") && WaitingRaw(); }));
    EXPECT_EQ(screen.Line(0), Banner);
    EXPECT_FALSE(screen.AnyColour());
    Type("y");
    EXPECT_EQ(WaitForEnd(screen), 0);
    EXPECT_EQ(ColourSequences(run_.output), 0) << run_.output;
}

INSTANTIATE_TEST_SUITE_P(TerminalScreen, NoColour, testing::ValuesIn(NoColourCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A terminal without an alternate screen (the Linux console) gets the DOS
// screen drawn over its own, and the rows stay where they are afterwards.
TEST_F(TerminalScreen, WithoutAnAlternateScreenTheRowsStay) {
    Emulator screen(30, 80);
    SetSize(30, 80);
    Start("secstore", {"--drive", "A=floppy.img", "A:", "SAVE.IMG"}, {"TERM=linux"}, Coloured);
    ASSERT_TRUE(ReadUntil(screen, [&] { return Has(screen.Line(25), "answer Y or N") && WaitingRaw(); }));
    EXPECT_EQ(screen.Line(0), Banner);
    Type("n");
    EXPECT_EQ(WaitForEnd(screen), 255);
    EXPECT_EQ(screen.Text(), std::string(Banner) +
                                 "\nThe bootsector of disk in drive A  --> file SAVE.IMG\n" + Question +
                                 " N\nSECSTORE not executed\n");
    EXPECT_FALSE(Has(run_.output, "\x1b[?1049h"));
}

// A dumb terminal gets the rows as plain text and the waiting line, and not
// one escape sequence.
TEST_F(TerminalScreen, PlainTextOnADumbTerminal) {
    Emulator screen(30, 80);
    SetSize(30, 80);
    Start("secstore", {"--drive", "A=floppy.img", "A:", "SAVE.IMG"}, {"TERM=dumb"}, Coloured);
    ASSERT_TRUE(ReadUntil(screen, [&] { return Has(screen.Text(), "answer Y or N") && WaitingRaw(); }));
    Type("n");
    EXPECT_EQ(WaitForEnd(screen), 255);
    EXPECT_EQ(run_.output.find('\x1b'), std::string::npos) << run_.output;
    EXPECT_TRUE(Has(screen.Text(), std::string(Banner) + "\n")) << screen.Text();
    EXPECT_TRUE(Has(screen.Text(), "SECSTORE not executed\n")) << screen.Text();
}

// On a 60-column window every row of the live screen is cut at 60 columns
// with its text intact, nothing wrapped onto the next line; after a change
// to 70 columns the screen is drawn anew at that width.
TEST_F(TerminalScreen, NarrowWindowCutsRowsAndARedrawFollowsASizeChange) {
    Emulator screen(30, 60);
    SetSize(30, 60);
    Start("secstore", {"--drive", "A=floppy.img", "A:", "SAVE.IMG"}, {"TERM=xterm-256color"});
    ASSERT_TRUE(ReadUntil(screen, [&] { return Has(screen.Line(25), "answer Y or N") && WaitingRaw(); }));
    EXPECT_EQ(screen.Line(0), std::string(Banner).substr(0, 60));
    EXPECT_EQ(screen.Line(1), "The bootsector of disk in drive A  --> file SAVE.IMG");
    EXPECT_EQ(screen.Line(2), std::string(Question).substr(0, 60).substr(0, std::string(Question).size()));
    EXPECT_EQ(screen.Line(3), "");

    screen.Resize(30, 70);
    SetSize(30, 70);
    ASSERT_TRUE(ReadUntil(screen, [&] { return screen.Line(0) == std::string(Banner).substr(0, 70); }))
        << screen.Text();
    EXPECT_TRUE(Has(screen.Line(25), "answer Y or N"));
    Type("n");
    EXPECT_EQ(WaitForEnd(screen), 255);
    EXPECT_TRUE(Has(screen.Text(), std::string(Banner).substr(0, 70) + "\n")) << screen.Text();
}

// The rows left after the run are whole at any width: printed as lines of
// text that the terminal wraps, never cut, whether the screen was drawn in
// the alternate screen (xterm), over the normal one (the Linux console) or
// as plain text (a dumb terminal); at 80 columns a dumb terminal keeps the
// 80th. SECWATCH's refusal leaves its 80-column banner.
struct WholeRowsCase {
    const char* name;
    const char* term;
    int columns;
};

const WholeRowsCase WholeRowsCases[] = {
    {"Xterm60", "TERM=xterm-256color", 60},
    {"LinuxConsole60", "TERM=linux", 60},
    {"Dumb60", "TERM=dumb", 60},
    {"Dumb80", "TERM=dumb", 80},
    {"Xterm80", "TERM=xterm-256color", 80},
};

class WholeRows : public TerminalScreen, public testing::WithParamInterface<WholeRowsCase> {};

// A row as a terminal of `columns` wraps it, each line as the emulator
// reads it (trailing blanks dropped).
std::string Wrapped(std::string_view row, int columns) {
    std::string text;
    for (size_t start = 0; start < row.size(); start += static_cast<size_t>(columns)) {
        std::string line(row.substr(start, static_cast<size_t>(columns)));
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

TEST_P(WholeRows, AreLeftAfterTheRun) {
    const WholeRowsCase& shape = GetParam();
    Emulator screen(30, shape.columns);
    SetSize(30, shape.columns);
    Start("secstore", {"--drive", "A=floppy.img", "A:", "SAVE.IMG"}, {shape.term});
    ASSERT_TRUE(ReadUntil(screen, [&] { return Has(screen.Text(), "answer Y or N") && WaitingRaw(); }))
        << screen.Text();
    Type("n");
    EXPECT_EQ(WaitForEnd(screen), 255);
    EXPECT_TRUE(Has(screen.Text(), Wrapped(Banner, shape.columns) +
                                       "The bootsector of disk in drive A  --> file SAVE.IMG\n"))
        << screen.Text();
    EXPECT_TRUE(Has(screen.Text(), "SECSTORE not executed\n")) << screen.Text();

    Emulator refusal(30, shape.columns);
    Start("secwatch", {}, {shape.term});
    EXPECT_EQ(WaitForEnd(refusal), 255);
    EXPECT_EQ(refusal.Text().rfind(Wrapped(SecwatchProfile.banner, shape.columns), 0), 0u) << refusal.Text();
}

INSTANTIATE_TEST_SUITE_P(TerminalScreen, WholeRows, testing::ValuesIn(WholeRowsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A terminal shorter than the DOS screen shows the rows up to the cursor's
// and keeps its last line for the waiting line.
TEST_F(TerminalScreen, ShortWindowKeepsTheCursorsRowInView) {
    Emulator screen(3, 80);
    SetSize(3, 80);
    Start("secstore", {"--drive", "A=floppy.img", "A:", "SAVE.IMG"}, {"TERM=xterm-256color"});
    ASSERT_TRUE(ReadUntil(screen, [&] { return Has(screen.Line(2), "answer Y or N") && WaitingRaw(); }))
        << screen.Text();
    EXPECT_EQ(screen.Line(0), "The bootsector of disk in drive A  --> file SAVE.IMG");
    EXPECT_EQ(screen.Line(1).rfind(Question, 0), 0u) << screen.Text();
    Type("n");
    EXPECT_EQ(WaitForEnd(screen), 255);
}

TEST_F(TerminalScreen, WaitingForAnyKeySaysPressAKey) {
    Emulator screen(30, 80);
    SetSize(30, 80);
    Start("vpc_probe", {"k1"}, {"TERM=xterm-256color"});
    ASSERT_TRUE(ReadUntil(screen, [&] { return Has(screen.Line(25), "press a key") && WaitingRaw(); }))
        << screen.Text();
    Type("x");
    EXPECT_EQ(WaitForEnd(screen), 0);
    EXPECT_EQ(screen.Text(), "2D78\n");
}

// A run that never waits never enters the alternate screen: its rows are
// simply printed. So does a refusal that rings the bell.
TEST_F(TerminalScreen, ShortRunPrintsItsRowsOnly) {
    Emulator screen(30, 80);
    screen.Feed("$ ");
    SetSize(30, 80);
    Start("vpc_probe", {"5", "drawn"}, {"TERM=xterm-256color"});
    EXPECT_EQ(WaitForEnd(screen), 5);
    EXPECT_EQ(screen.Text(), "$ 5 drawn\n");
    EXPECT_FALSE(Has(run_.output, "\x1b[?1049h"));
}

TEST_F(TerminalScreen, RefusalWithABellPrintsItsRowsOnly) {
    Emulator screen(30, 80);
    SetSize(30, 80);
    Start("secwatch", {}, {"TERM=xterm-256color"});
    EXPECT_EQ(WaitForEnd(screen), 255);
    EXPECT_TRUE(Has(screen.Text(), "SECWATCH is probably not installed for this computer.\n"))
        << screen.Text();
    EXPECT_FALSE(Has(run_.output, "\x1b[?1049h"));
    EXPECT_TRUE(Has(run_.output, "\a"));
}

// With a controlling terminal, the rows left after the run go to standard
// error when it is not the terminal, else to standard output when that is
// not: `| grep -c OK` counts SECWATCH's one "OK." of a diskette and its two
// of a hard disk, and the terminal keeps none of the rows.
struct PipedCase {
    const char* name;
    const char* term;
    bool hardDisk;
    size_t oks;
};

const PipedCase PipedCases[] = {
    {"DisketteOnAnXterm", "TERM=xterm-256color", false, 1},
    {"HardDiskOnAnXterm", "TERM=xterm-256color", true, 2},
    {"DisketteOnADumbTerminal", "TERM=dumb", false, 1},
};

class PipedRows : public TerminalScreen, public testing::WithParamInterface<PipedCase> {};

std::string ReadText(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

size_t LinesHolding(const std::string& text, const std::string& part) {
    size_t count = 0;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        count += text.substr(start, end - start).find(part) != std::string::npos;
        start = end + 1;
    }
    return count;
}

TEST_P(PipedRows, GoToStandardOutput) {
    const PipedCase& shape = GetParam();
    const std::string secwatch = InstalledSecwatch();
    std::string drive = "A=floppy.img";
    std::vector<std::string> arguments = {"A:", "FLOPPY.IMG"};
    if (shape.hardDisk) {
        MakeHardDisk(folder_ / "c.img", 8, "start=2048, type=6, bootable\n");
        drive = "C=c.img";
        arguments = {"C:", "HD.IMG"};
    }
    Shell("cd '" + folder_.Path().string() + "' && '" + ToolPath("secstore").string() + "' --drive " + drive +
          " " + arguments[0] + " " + arguments[1] + " 2>/dev/null");
    Emulator screen(30, 80);
    SetSize(30, 80);
    PipeOutput();
    arguments.insert(arguments.begin(), {"--drive", drive});
    Start(secwatch, arguments, {shape.term});
    EXPECT_EQ(WaitForEnd(screen), 0);
    const std::string piped = Piped();
    EXPECT_EQ(LinesHolding(piped, "OK"), shape.oks) << piped;
    EXPECT_EQ(piped.rfind(std::string(SecwatchProfile.banner) + "\n", 0), 0u) << piped;
    EXPECT_FALSE(Has(screen.Text(), "OK.")) << screen.Text();
}

INSTANTIATE_TEST_SUITE_P(TerminalScreen, PipedRows, testing::ValuesIn(PipedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// `> log 2>&1` on a terminal holds the rows, a file name that wrapped at
// the screen's last column on one line, while the question was asked and
// answered on the terminal; the report of an unexpected failure comes after
// the rows.
struct LoggedCase {
    const char* name;
    const char* term;
};

const LoggedCase LoggedCases[] = {
    {"Xterm", "TERM=xterm-256color"},
    {"Dumb", "TERM=dumb"},
};

class LoggedRows : public TerminalScreen, public testing::WithParamInterface<LoggedCase> {};

TEST_P(LoggedRows, HoldTheLongPathOnOneLine) {
    const std::string folder =
        "a-folder-whose-name-is-long-enough/for-the-path-to-pass-the-screen-s-last-column";
    std::filesystem::create_directories(folder_ / folder);
    const std::string save = folder + "/SAVE.IMG";
    WriteBytes(folder_ / save, Bytes(512, 0xF6));
    Emulator screen(30, 80);
    SetSize(30, 80);
    LogInto("log", {1, 2});
    Start("secstore", {"--drive", "A=floppy.img", "A:", save}, {GetParam().term});
    ASSERT_TRUE(ReadUntil(screen, [&] { return Has(screen.Text(), "answer Y or N") && WaitingRaw(); }))
        << screen.Text();
    Type("n");
    EXPECT_EQ(WaitForEnd(screen), 255);
    const std::string log = ReadText(folder_ / "log");
    EXPECT_EQ(log, std::string(Banner) + "\nThe bootsector of disk in drive A  --> file " + save + "\nFile " +
                       save + " already exists. Overwrite it? (Y/N) N\nSECSTORE not executed\n");
}

TEST_P(LoggedRows, HoldTheFailureReportAfterTheRows) {
    Emulator screen(30, 80);
    SetSize(30, 80);
    LogInto("log", {1, 2});
    Start("secstore", {"--drive", "A=floppy.img", "A:", "NEW.IMG"}, {GetParam().term},
          "[[fault]]\non = \"file-create\"\ndos_error = 3\n");
    EXPECT_EQ(WaitForEnd(screen), 3);
    const std::string log = ReadText(folder_ / "log");
    EXPECT_EQ(log.rfind(std::string(Banner) +
                            "\nThe bootsector of disk in drive A  --> file NEW.IMG\nRuntime error 003 at ",
                        0),
              0u)
        << log;
}

INSTANTIATE_TEST_SUITE_P(TerminalScreen, LoggedRows, testing::ValuesIn(LoggedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bootward::test
