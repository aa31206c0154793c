// Runs a program as a child process with the virtual PC's environment.
#include "tests/support/run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace bootward::test {
namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::filesystem::path ToolPath(const std::string& tool) {
    return std::filesystem::path(BOOTWARD_BIN_DIR) / tool;
}

std::string ToolRun::Row(int row) const {
    if (dump.is_null() || row < 1 || row > static_cast<int>(dump["text"].size())) return {};
    return dump["text"][row - 1].get<std::string>();
}

std::string ToolRun::TrimmedRow(int row) const {
    std::string text = Row(row);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string ToolRun::ScreenText() const {
    if (dump.is_null()) return {};
    int last = 0;
    const int rows = static_cast<int>(dump["text"].size());
    for (int row = 1; row <= rows; ++row)
        if (!TrimmedRow(row).empty()) last = row;
    std::string text;
    for (int row = 1; row <= last; ++row) {
        if (row > 1) text += '\n';
        text += TrimmedRow(row);
    }
    return text;
}

int ToolRun::CursorColumn() const { return dump.is_null() ? 0 : dump["cursor"][0].get<int>(); }
int ToolRun::CursorRow() const { return dump.is_null() ? 0 : dump["cursor"][1].get<int>(); }

std::string ToolRun::Vector(const std::string& interrupt) const {
    return dump.is_null() ? std::string() : dump["vectors"].value(interrupt, std::string());
}

std::string ToolRun::VectorAtStart(const std::string& interrupt) const {
    return dump.is_null() ? std::string() : dump["vectors_at_start"].value(interrupt, std::string());
}

std::vector<DiskCall> ToolRun::DiskCalls() const {
    std::vector<DiskCall> calls;
    if (dump.is_null()) return calls;
    for (const auto& call : dump["disk_calls"])
        calls.push_back({call["function"].get<int>(), call["drive"].get<int>(),
                         call["cylinder"].get<int>(), call["head"].get<int>(),
                         call["sector"].get<int>(), call["carry"].get<bool>(),
                         call.value("entered", std::string())});
    return calls;
}

ToolRun RunTool(const std::string& tool, const std::vector<std::string>& arguments,
                const RunOptions& options) {
    std::filesystem::create_directories(options.workDir);
    const auto machinePath = options.workDir / "machine.toml";
    const auto screenPath = options.workDir / "screen.json";
    const auto outPath = options.workDir / "stdout.txt";
    const auto errPath = options.workDir / "stderr.txt";
    std::filesystem::remove(screenPath);
    if (!options.machine.empty()) std::ofstream(machinePath, std::ios::binary) << options.machine;

    const std::string program = ToolPath(tool).string();
    std::vector<std::string> environment = {"BOOTWARD_SCREEN=" + screenPath.string()};
    if (!options.machine.empty()) environment.push_back("BOOTWARD_PC=" + machinePath.string());
    for (const auto& extra : options.extraEnvironment) environment.push_back(extra);

    const pid_t child = fork();
    if (child == 0) {
        setsid();  // no controlling terminal: /dev/tty cannot be opened
        if (chdir(options.workDir.c_str()) != 0) _exit(126);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (const auto& entry : environment) putenv(const_cast<char*>(entry.c_str()));
        if (options.machine.empty()) unsetenv("BOOTWARD_PC");
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }

    ToolRun run;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(options.timeoutSeconds * 1000));
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            run.timedOut = true;
            break;
        }
        usleep(2000);
    }
    if (!run.timedOut && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    run.standardOutput = ReadAll(outPath);
    run.standardError = ReadAll(errPath);
    if (std::filesystem::exists(screenPath)) {
        const std::string text = ReadAll(screenPath);
        run.dump = nlohmann::json::parse(text, nullptr, false);
        if (run.dump.is_discarded()) run.dump = nullptr;
    }
    return run;
}

}  // namespace bootward::test
