// Runs a program on the virtual PC through posix_spawn, safe from threads.
#include "tests/faults/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

// Starts a program with standard input from /dev/null and its output sent to files in the work
// folder, waits under a deadline, then gathers the exit code, both output texts and the parsed
// screen dump into one ToolRun. The argument and environment strings belong to locals that outlive
// the spawn, which is handed only pointers to them. The file names are fixed, so runs at the same
// time need separate work folders.
extern char** environ;

namespace bootward::test {
namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The parent's environment without the virtual PC's own variables, then
// the run's.
std::vector<std::string> RunEnvironment(const std::filesystem::path& workDir) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        if (variable.rfind("BOOTWARD_", 0) == 0) continue;
        environment.push_back(variable);
    }
    environment.push_back("BOOTWARD_PC=" + (workDir / "machine.toml").string());
    environment.push_back("BOOTWARD_SCREEN=" + (workDir / "screen.json").string());
    return environment;
}

// Returns the raw wait status, to be read with the W macros. timedOut is only ever set to true
// here, so the caller passes it in as false.
int WaitWithDeadline(pid_t child, double timeoutSeconds, bool& timedOut) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(timeoutSeconds * 1000));
    int status = 0;
    for (;;) {
        // WNOHANG gives 0 while the child still runs. Asking before looking at the clock lets a
        // child that has ended count as ended even past the deadline.
        if (waitpid(child, &status, WNOHANG) == child) return status;
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The blocking wait after the kill reaps the child, so no zombie stays behind.
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    timedOut = true;
    return status;
}

}  // namespace

ToolRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& workDir, double timeoutSeconds,
                   const std::vector<std::string>& extraEnvironment) {
    const auto screenPath = workDir / "screen.json";
    const auto outPath = workDir / "stdout.txt";
    const auto errPath = workDir / "stderr.txt";
    // A dump left by an earlier run in this folder would otherwise pass for this run's when the
    // program writes none.
    std::filesystem::remove(screenPath);

    const std::string programText = program.string();
    std::vector<std::string> environment = RunEnvironment(workDir);
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> argv{const_cast<char*>(programText.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // These pointers reach into the strings of environment, which must not grow or change from
    // here on.
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);  // no controlling terminal

    ToolRun run;
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, programText.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return run;

    const int status = WaitWithDeadline(child, timeoutSeconds, run.timedOut);
    // A run that timed out or died by a signal keeps the exit code ToolRun starts with.
    if (!run.timedOut && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    run.standardOutput = ReadAll(outPath);
    run.standardError = ReadAll(errPath);
    if (std::filesystem::exists(screenPath)) {
        // With exceptions off, broken JSON comes back as a discarded value, which the next line
        // turns into null.
        run.dump = nlohmann::json::parse(ReadAll(screenPath), nullptr, false);
        if (run.dump.is_discarded()) run.dump = nullptr;
    }
    return run;
}

}  // namespace bootward::test
