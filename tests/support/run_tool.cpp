// SPDX-License-Identifier: MIT
// Runs a program as a child process with the virtual PC's environment.
#include "tests/support/run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/dump_schema.h"
#include "tests/support/screen_text.h"

extern char** environ;

namespace bootward::test {
namespace {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::string DosProgramName(std::string_view tool) {
    std::string name(tool);
    for (char& character : name)
        character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    return name + ".COM";
}

std::filesystem::path ToolPath(const std::string& tool) {
    return std::filesystem::path(BOOTWARD_BIN_DIR) / tool;
}

std::string ToolRun::Row(int row) const {
    // The null test comes first because the later tests index into the dump. With 25 rows, row 25
    // reads index 24, while rows 0 and 26 give an empty string.
    if (dump.is_null() || row < 1 || row > static_cast<int>(dump["text"].size())) return {};
    return dump["text"][row - 1].get<std::string>();
}

std::string ToolRun::TrimmedRow(int row) const { return TrimmedRowText(Row(row)); }

std::string ToolRun::ScreenText() const {
    if (dump.is_null()) return {};
    return ScreenTextOf(dump["text"].get<std::vector<std::string>>());
}

// The dump stores the cursor as column, then row.
int ToolRun::CursorColumn() const { return dump.is_null() ? 0 : dump["cursor"][0].get<int>(); }
int ToolRun::CursorRow() const { return dump.is_null() ? 0 : dump["cursor"][1].get<int>(); }

std::string ToolRun::Vector(const std::string& interrupt) const {
    // An interrupt that is not listed gives an empty string, just as a missing dump does.
    return dump.is_null() ? std::string() : dump["vectors"].value(interrupt, std::string());
}

std::string ToolRun::VectorAtStart(const std::string& interrupt) const {
    return dump.is_null() ? std::string() : dump["vectors_at_start"].value(interrupt, std::string());
}

std::vector<DiskCall> ToolRun::DiskCalls() const {
    std::vector<DiskCall> calls;
    if (dump.is_null()) return calls;
    // The values are in DiskCall's field order. Function, drive and carry must be present in each
    // entry; the others fall back to defaults. The default of -1LL also makes value() return a
    // long long, so a large LBA is not narrowed to int.
    for (const auto& call : dump["disk_calls"])
        calls.push_back({call["function"].get<int>(), call["drive"].get<int>(), call.value("cylinder", -1),
                         call.value("head", -1), call.value("sector", -1), call["carry"].get<bool>(),
                         call.value("entered", std::string()), call.value("lba", -1LL),
                         call.value("count", -1), call.value("status", 0)});
    return calls;
}

namespace {

// The parent's environment without the virtual PC's own variables, then
// the run's.
std::vector<std::string> RunEnvironment(const std::filesystem::path& workDir) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        if (variable.rfind("BOOTWARD_", 0) == 0) continue;
        environment.push_back(variable);
    }
    const auto machinePath = workDir / "machine.toml";
    if (std::filesystem::exists(machinePath)) environment.push_back("BOOTWARD_PC=" + machinePath.string());
    environment.push_back("BOOTWARD_SCREEN=" + (workDir / "screen.json").string());
    return environment;
}

int WaitWithDeadline(pid_t child, double timeoutSeconds, bool& timedOut) {
    // The fraction is kept to the millisecond: 0.25 seconds becomes 250.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(timeoutSeconds * 1000));
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the child still runs. Polling before looking at the clock means
        // a child that has already ended is reported with its own status, even past the deadline.
        if (waitpid(child, &status, WNOHANG) == child) return status;
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(child, SIGKILL);
    // The blocking wait reaps the killed child, so no zombie stays behind.
    waitpid(child, &status, 0);
    timedOut = true;
    return status;
}

}  // namespace

ToolRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& workDir, double timeoutSeconds,
                   const std::vector<std::string>& extraEnvironment, const Surroundings& surroundings) {
    const auto screenPath = workDir / "screen.json";
    const auto outPath = workDir / "stdout.txt";
    const auto errPath = workDir / "stderr.txt";
    // A dump left by an earlier run would otherwise be taken for this one's.
    std::filesystem::remove(screenPath);

    const std::string programText = program.string();
    std::vector<std::string> environment = RunEnvironment(workDir);
    for (const auto& extra : extraEnvironment) {
        // The name keeps its '=', so "PATH=/x" replaces "PATH=..." but leaves "PATHEXT=..." alone.
        // Each extra must contain '=': without it the prefix is empty and matches every variable.
        const std::string name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(environment, [&](const std::string& variable) { return variable.starts_with(name); });
        environment.push_back(extra);
    }
    // A file-size limit is set by prlimit, which then becomes the program:
    // a spawn cannot set one, and the test process must keep its own.
    const std::string limitText = "--fsize=" + std::to_string(surroundings.fileSizeLimit);
    static const std::string limiter = "/usr/bin/prlimit";
    static const std::string endOfOptions = "--";
    std::vector<char*> argv;
    // A limit of 0 is still a limit; only negative values skip prlimit. The pointers in argv and
    // envp borrow from strings that must stay unchanged until the spawn.
    if (surroundings.fileSizeLimit >= 0)
        argv = {const_cast<char*>(limiter.c_str()), const_cast<char*>(limitText.c_str()),
                const_cast<char*>(endOfOptions.c_str())};
    argv.push_back(const_cast<char*>(programText.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order they are added, so paths opened after this one, if relative,
    // are resolved inside workDir.
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The pipe's reading end is closed before the spawn; the close-on-exec
    // flag keeps its writing end out of runs spawned meanwhile by other threads.
    int pipeEnds[2] = {-1, -1};
    // The pipe replaces streams 1 and 2 after the files were opened, so both files still exist,
    // emptied. If no pipe can be made, output stays in the files.
    if (surroundings.brokenPipes && pipe2(pipeEnds, O_CLOEXEC) == 0) {
        close(pipeEnds[0]);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    }
    // Closing comes last, or an earlier open or dup2 would bring the stream back.
    for (const int stream : surroundings.closedStreams) posix_spawn_file_actions_addclose(&actions, stream);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // No controlling terminal; the signals a run may meet as their default.
    sigset_t defaults;
    // A signal ignored by the parent stays ignored across exec unless it is reset here.
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);

    ToolRun run;
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv.front(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (pipeEnds[1] >= 0) close(pipeEnds[1]);
    // A failed spawn shows as exitCode -1 with timedOut false, signal 0 and a null dump.
    if (spawned != 0) return run;

    const int status = WaitWithDeadline(child, timeoutSeconds, run.timedOut);
    // Exit status 3 gives exitCode 3 and signal 0; death by SIGXFSZ leaves exitCode at -1 and sets
    // signal. After a timeout neither is set, since the SIGKILL was ours.
    if (!run.timedOut && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (!run.timedOut && WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.standardOutput = ReadAll(outPath);
    run.standardError = ReadAll(errPath);
    if (std::filesystem::exists(screenPath)) {
        // With exceptions off, malformed JSON comes back as a discarded value; making it null lets
        // the accessors treat it as no dump.
        run.dump = nlohmann::json::parse(ReadAll(screenPath), nullptr, false);
        if (run.dump.is_discarded()) run.dump = nullptr;
        else ExpectDumpFitsSchema(run.dump);
    }
    return run;
}

ToolRun RunTool(const std::string& tool, const std::vector<std::string>& arguments,
                const RunOptions& options) {
    std::filesystem::create_directories(options.workDir);
    const auto machinePath = options.workDir / "machine.toml";
    // RunEnvironment sets BOOTWARD_PC if this file exists, so one left over must go.
    if (options.machine.empty()) std::filesystem::remove(machinePath);
    else std::ofstream(machinePath, std::ios::binary) << options.machine;
    return RunProgram(ToolPath(tool), arguments, options.workDir, options.timeoutSeconds,
                      options.extraEnvironment);
}

void TakeTerminal(int terminal, int master) {
    // Only a session leader can take a controlling terminal, so setsid has to come before the
    // ioctl.
    setsid();
    ioctl(terminal, TIOCSCTTY, 0);
    dup2(terminal, 0);
    dup2(terminal, 1);
    dup2(terminal, 2);
    close(master);
}

std::string ReadWaiting(int terminal) {
    std::string text;
    char bytes[4096];
    for (;;) {
        pollfd ready{terminal, POLLIN, 0};
        // A timeout of 0 makes poll return at once; end of file or a read error also ends the
        // loop, keeping the text gathered so far.
        if (poll(&ready, 1, 0) <= 0) return text;
        const ssize_t got = read(terminal, bytes, sizeof bytes);
        if (got <= 0) return text;
        text.append(bytes, static_cast<size_t>(got));
    }
}

}  // namespace bootward::test
