// SPDX-License-Identifier: MIT
// Runs several commands side by side, interleaved round by round, and prints
// each one's median wall time and peak memory, the ratios asked for, and the
// machine they were measured on.
//
//   interleave [--rounds N] [--warmup N] NAME=COMMAND... [--ratio A/B]...
//
// A COMMAND without shell syntax is split at spaces and run directly, its
// leading VAR=value words set in its environment; one with a pipe, a
// redirection or quotes runs under /bin/sh -c. Standard input, output and
// error are /dev/null, and each run starts a session of its own, so no
// command has a terminal.
//
// Peak memory is taken in a pass of its own under GNU time: a child's peak
// includes that of the process it was started from, so it is started from
// one smaller than any command measured here, not from this program.
#include <fcntl.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
    std::string name;
    std::string text;
    bool throughShell = false;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::vector<double> milliseconds;
    std::vector<long> peakKibibytes;
};

struct Ratio {
    std::string top;
    std::string bottom;
};

[[noreturn]] void Refuse(const std::string& line) {
    std::fprintf(stderr, "interleave: %s\n", line.c_str());
    std::exit(2);
}

bool NeedsShell(const std::string& text) {
    return text.find_first_of("|&;<>()$`'\"\\*?") != std::string::npos;
}

Command Parse(const std::string& argument) {
    const size_t equals = argument.find('=');
    if (equals == std::string::npos || equals == 0) Refuse("not NAME=COMMAND: " + argument);
    Command command;
    command.name = argument.substr(0, equals);
    command.text = argument.substr(equals + 1);
    for (char** variable = environ; *variable != nullptr; ++variable)
        command.environment.emplace_back(*variable);
    if (NeedsShell(command.text)) {
        command.throughShell = true;
        command.arguments = {"/bin/sh", "-c", command.text};
        return command;
    }
    std::istringstream words(command.text);
    std::string word;
    while (words >> word) {
        if (command.arguments.empty() && word.find('=') != std::string::npos)
            command.environment.push_back(word);
        else command.arguments.push_back(word);
    }
    if (command.arguments.empty()) Refuse("no program in: " + argument);
    return command;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

double Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

enum class Pass : uint8_t { Warmup, Time, Memory };

// Where GNU time writes its figure.
const std::string PeakFile =
    (std::filesystem::temp_directory_path() / ("interleave-peak-" + std::to_string(getpid()))).string();

long ReadPeak() {
    std::ifstream file(PeakFile);
    long kibibytes = -1;
    file >> kibibytes;
    if (kibibytes < 0) Refuse("GNU time left no figure in " + PeakFile);
    return kibibytes;
}

// One run: spawn, wait; the wall time from before the spawn to the reaping.
void RunOnce(Command& command, Pass pass) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::vector<std::string> words = command.arguments;
    if (pass == Pass::Memory) words.insert(words.begin(), {"/usr/bin/time", "-f", "%M", "-o", PeakFile});
    std::vector<char*> arguments = Pointers(words);
    std::vector<char*> environment = Pointers(command.environment);
    const double start = Now();
    pid_t child = 0;
    if (posix_spawnp(&child, arguments[0], &actions, &attributes, arguments.data(), environment.data()) != 0)
        Refuse("cannot start: " + command.text);
    int status = 0;
    if (waitpid(child, &status, 0) != child) Refuse("lost the child of: " + command.text);
    const double elapsed = Now() - start;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Refuse(command.name + " did not end with status 0: " + command.text);
    if (pass == Pass::Time) command.milliseconds.push_back(elapsed);
    if (pass == Pass::Memory) command.peakKibibytes.push_back(ReadPeak());
}

// Text for a Markdown table cell: a bar would end the cell.
std::string Cell(const std::string& text) {
    std::string cell;
    for (const char character : text) {
        if (character == '|') cell += '\\';
        cell += character;
    }
    return cell;
}

template <typename Number>
Number Median(std::vector<Number> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    if (values.size() % 2 == 1) return values[middle];
    return (values[middle - 1] + values[middle]) / 2;
}

std::string CpuModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line))
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return "unknown";
}

constexpr int MemoryRounds = 5;

const Command& Named(const std::vector<Command>& commands, const std::string& name) {
    for (const Command& command : commands)
        if (command.name == name) return command;
    Refuse("no command named " + name);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 100;
    int warmup = 5;
    std::vector<Command> commands;
    std::vector<Ratio> ratios;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        const bool hasValue = index + 1 < argc;
        if (argument == "--rounds" && hasValue) rounds = std::atoi(argv[++index]);
        else if (argument == "--warmup" && hasValue) warmup = std::atoi(argv[++index]);
        else if (argument == "--ratio" && hasValue) {
            const std::string pair = argv[++index];
            const size_t slash = pair.find('/');
            if (slash == std::string::npos) Refuse("not A/B: " + pair);
            ratios.push_back({pair.substr(0, slash), pair.substr(slash + 1)});
        } else commands.push_back(Parse(argument));
    }
    if (commands.empty() || rounds < 1)
        Refuse("usage: interleave [--rounds N] [--warmup N] NAME=COMMAND... [--ratio A/B]...");
    for (const Ratio& ratio : ratios) {
        Named(commands, ratio.top);
        Named(commands, ratio.bottom);
    }

    // Each round runs every command once, in an order shuffled afresh (the
    // same from run to run), so no command always follows the same one.
    std::vector<size_t> order(commands.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::mt19937 shuffler(14);
    for (int round = -warmup; round < rounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffler);
        for (const size_t at : order) RunOnce(commands[at], round >= 0 ? Pass::Time : Pass::Warmup);
    }
    for (int round = 0; round < MemoryRounds; ++round)
        for (Command& command : commands) RunOnce(command, Pass::Memory);
    std::remove(PeakFile.c_str());

    utsname system{};
    uname(&system);
    std::printf("machine: %s, %ld cores, %s %s\n", CpuModel().c_str(), sysconf(_SC_NPROCESSORS_ONLN),
                system.sysname, system.release);
    std::printf(
        "%d rounds, interleaved, after %d warm-up rounds; peak RSS: median of %d runs under GNU time\n\n",
        rounds, warmup, MemoryRounds);
    std::printf("| name | command | median | peak RSS |\n|---|---|---|---|\n");
    for (const Command& command : commands)
        std::printf("| %s | `%s`%s | %.3f ms | %.1f MiB |\n", Cell(command.name).c_str(),
                    Cell(command.text).c_str(), command.throughShell ? " (sh -c)" : "",
                    Median(command.milliseconds), double(Median(command.peakKibibytes)) / 1024.0);
    if (ratios.empty()) return 0;
    // A ratio is taken within each round, where both commands met the same
    // load on the machine, and its median printed.
    std::printf("\n| ratio | median of the rounds' ratios |\n|---|---|\n");
    for (const Ratio& ratio : ratios) {
        const std::vector<double>& top = Named(commands, ratio.top).milliseconds;
        const std::vector<double>& bottom = Named(commands, ratio.bottom).milliseconds;
        std::vector<double> quotients;
        for (size_t round = 0; round < top.size(); ++round) quotients.push_back(top[round] / bottom[round]);
        std::printf("| %s / %s | %.2f |\n", Cell(ratio.top).c_str(), Cell(ratio.bottom).c_str(),
                    Median(quotients));
    }
    return 0;
}
