// The start of a run as a host process: the machine file chosen and built,
// the command tail from the arguments, the terminal opened.
#include "platform/host/startup.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/host/machine.h"
#include "platform/host/terminal.h"
#include "platform/process.h"

namespace bootward::vpc {
namespace {

// Settles a run in a fixed order: machine file, command tail, then terminal. Each refusal puts one
// line on stderr and returns its exit status before the terminal is opened, so a refused run has
// no terminal state to restore.
void RefusalLine(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t written = write(2, text.data(), text.size());
}

// BOOTWARD_PC, else bootward.toml here, else the built-in machine.
ParseResult ChooseMachine() {
    const char* named = std::getenv("BOOTWARD_PC");
    if (named != nullptr && *named != '\0') return LoadMachineFile(named);
    // With an error code the check does not throw; a failed one counts as no file, and the
    // built-in machine is used.
    std::error_code error;
    if (std::filesystem::exists("bootward.toml", error)) return LoadMachineFile("bootward.toml");
    return ParseResult{};
}

// Repeats the choice made in ChooseMachine for the message, so the two must change together.
std::string MachineFileName() {
    const char* named = std::getenv("BOOTWARD_PC");
    return named != nullptr && *named != '\0' ? named : "bootward.toml";
}

}  // namespace

int StartRun(int argc, char** argv) {
    const ParseResult machine = ChooseMachine();
    if (!machine.error.empty()) {
        RefusalLine(machine.error);
        return UnusableMachineFile;
    }
    const std::string built = BuildMachine(machine.config);
    if (!built.empty()) {
        RefusalLine("bootward: machine file " + MachineFileName() + ": " + built);
        return UnusableMachineFile;
    }
    std::string tail;
    // Arguments are joined by single spaces with none in front: "a" and "b c" give "a b c", five
    // characters.
    for (int index = 1; index < argc; ++index) {
        if (index > 1) tail += ' ';
        tail += argv[index];
    }
    if (tail.size() > platform::MaxCommandTail) {
        RefusalLine("bootward: the command line is " + std::to_string(tail.size()) +
                    " characters long; the program takes at most " +
                    std::to_string(platform::MaxCommandTail));
        return CommandTailTooLong;
    }
    Machine& pc = Pc();
    pc.commandTail = tail;
    const char* dump = std::getenv("BOOTWARD_SCREEN");
    // A variable set but empty still replaces the path, which turns live drawing on.
    if (dump != nullptr) pc.screenDumpPath = dump;
    // Even with a dump path the terminal is opened, since keys are read from it.
    TerminalStart(pc.screenDumpPath.empty() ? LiveDrawing::On : LiveDrawing::Off);
    return 0;
}

}  // namespace bootward::vpc
