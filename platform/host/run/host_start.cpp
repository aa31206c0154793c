// SPDX-License-Identifier: MIT
// The start of a run as a host process: the host options taken off the
// arguments, the machine file chosen and built, the command tail from the
// rest, the terminal opened.
#include "platform/host/run/host_start.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/base/identity.h"
#include "platform/host/base/write_all.h"
#include "platform/host/disks/disk_formats.h"
#include "platform/host/machine/held_files.h"
#include "platform/host/machine/machine.h"
#include "platform/host/run/check_view.h"
#include "platform/host/run/host_options.h"
#include "platform/host/terminal/terminal.h"
#include "platform/process.h"

namespace bootward::vpc {
namespace {

void RefusalLine(const std::string& line) { WriteAll(2, line + "\n"); }

struct ChosenMachine {
    ParseResult parsed;
    std::string fileName;  // empty: the built-in machine
};

// --machine, else BOOTWARD_PC, else bootward.toml here, else the built-in
// machine.
ChosenMachine ChooseMachine(const HostOptions& options) {
    const char* named = std::getenv("BOOTWARD_PC");
    std::string file;
    if (options.machine) file = *options.machine;
    else if (named != nullptr && *named != '\0') file = named;
    else if (std::error_code error; std::filesystem::exists("bootward.toml", error)) file = "bootward.toml";
    if (file.empty()) return {MachineConfig{}, {}};
    return {LoadMachineFile(file), file};
}

// The disks of --drive take the place of the machine file's in their drives.
Refusable<void> AddOptionDrives(const HostOptions& options, MachineConfig& config) {
    for (size_t index = 0; index < options.drives.size(); ++index) {
        if (!options.drives[index]) continue;
        const std::string& path = *options.drives[index];
        const std::string option =
            std::string(HostTool.name) + ": --drive " + DriveLetter(index) + "=" + path + ": ";
        std::error_code error;
        if (!std::filesystem::exists(path, error)) return Refusal(option + "no such file");
        config.drives[index] = DriveConfig{};
        config.drives[index].present = true;
        config.drives[index].image = path;
        config.drives[index].format = options.driveFormats[index];
    }
    return {};
}

// With --require-formats, a drive whose disk is an image file names its
// format: a block device is raw, and needs none. The first drive that does
// not, if any.
std::optional<size_t> DriveWithoutFormat(const HostOptions& options, const MachineConfig& config) {
    if (!options.requireFormats) return std::nullopt;
    for (size_t index = 0; index < config.drives.size(); ++index) {
        const DriveConfig& drive = config.drives[index];
        if (!drive.present || !drive.image || drive.format) continue;
        struct stat status {};
        if (stat(drive.image->c_str(), &status) == 0 && S_ISBLK(status.st_mode)) continue;
        return index;
    }
    return std::nullopt;
}

// The refusal of a drive without its format names the option to give, for a
// disk of --drive, or the line to add to the machine file.
std::string FormatNeeded(const HostOptions& options, const MachineConfig& config, size_t index,
                         const std::string& fileName) {
    const std::string image = config.drives[index].image->string();
    const std::string also = " (or the format it is in: " + FormatNames(", ") + ")";
    if (options.drives[index])
        return std::string(HostTool.name) + ": --drive " + DriveLetter(index) + "=" + image +
               ": an image file needs its format named (--require-formats): give --drive " +
               DriveLetter(index) + ":raw=" + image + also;
    return "bootward: machine file " + fileName + ": " + DriveKey(index) + ": '" + image +
           "' is an image file with no format named (--require-formats): add the line format = \"raw\" to [" +
           DriveKey(index) + "]" + also;
}

// A refusal of the machine's assembly, said of the option when it concerns
// a disk of --drive ("drives.A.image: cannot open ...").
struct AssemblyLine {
    std::string line;
    bool byOption = false;
};

AssemblyLine AssemblyRefusal(const std::string& problem, const HostOptions& options,
                             const std::string& fileName) {
    for (size_t index = 0; index < options.drives.size(); ++index) {
        const std::string key = DriveKey(index) + ".";
        if (!options.drives[index] || problem.compare(0, key.size(), key) != 0) continue;
        const size_t colon = problem.find(": ");
        const std::string& format = options.driveFormatNames[index];
        return {std::string(HostTool.name) + ": --drive " + DriveLetter(index) + (format.empty() ? "" : ":") +
                    format + "=" + *options.drives[index] + ": " +
                    (colon == std::string::npos ? problem : problem.substr(colon + 2)),
                true};
    }
    return {"bootward: machine file " + (fileName.empty() ? std::string("(built in)") : fileName) + ": " +
            problem};
}

// A stream closed at start gets /dev/null: otherwise the first file opened
// (a disk image, the machine file) would take its number, and the screen or
// a failure report would be written into it.
bool OpenStandardStreams() {
    for (int stream = 0; stream <= 2; ++stream) {
        if (fcntl(stream, F_GETFD) >= 0 || errno != EBADF) continue;
        const int opened = open("/dev/null", O_RDWR);
        if (opened != stream) return false;
    }
    return true;
}

// The files this run holds besides its disks: the machine file, the
// program itself, and for the installer the program file it is given (its
// one argument, else the compare tool beside it).
void HoldRunFiles(const std::string& machineFile, int argc, char** argv, int firstDosArgument) {
    if (!machineFile.empty()) HoldPath(machineFile, HeldRole::MachineFile);
    // The program by the name the kernel started it by, which a plain stat
    // follows; /proc/self/exe (dearer to look through, as much as the rest
    // of this together) only where that name no longer leads to a file.
    const auto* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (started == nullptr || !HoldPath(started, HeldRole::Program))
        HoldPath("/proc/self/exe", HeldRole::Program);
    const std::string_view installs = HostTool.installs;
    if (installs.empty()) return;
    if (argc - firstDosArgument == 1) HoldPath(argv[firstDosArgument], HeldRole::InstallTarget);
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (argc == firstDosArgument && !error) HoldPath(self.parent_path() / installs, HeldRole::InstallTarget);
}

// A screen dump named over a file the run holds is refused before the run:
// the dump would replace a disk, the machine file or a program.
Refusable<void> CheckDumpPath(const HostOptions& options, const std::string& path) {
    if (path.empty()) return {};
    const HeldFile* held = HeldFileNamed(path, Writer::ScreenDump);
    if (held == nullptr) return {};
    const std::string option = options.screen ? "--screen " + path : "BOOTWARD_SCREEN=" + path;
    return Refusal(std::string(HostTool.name) + ": " + option + " names " + DescribeHeldFile(*held) +
                   "; the screen dump never replaces a file the run holds");
}

// Output lost to a closed pipe or past the host's file-size limit is a
// failed write the run goes on from, never the end of the process.
void IgnoreLostOutputSignals() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

int StartRun(int argc, char** argv) {
    if (!OpenStandardStreams()) return StandardStreamsMissing;
    IgnoreLostOutputSignals();
    const Refusable<HostOptions> parsedOptions = ParseHostOptions(argc, argv);
    if (parsedOptions.Refused()) {
        RefusalLine(parsedOptions.Why());
        return WrongUsage;
    }
    const HostOptions& options = parsedOptions.Value();
    if (options.help || options.version) {
        WriteAll(1, options.help ? HelpText() : VersionText());
        return 0;
    }
    ChosenMachine machine = ChooseMachine(options);
    if (machine.parsed.Refused()) {
        RefusalLine(machine.parsed.Why());
        return UnusableMachineFile;
    }
    MachineConfig& config = machine.parsed.Value();
    if (const Refusable<void> added = AddOptionDrives(options, config); added.Refused()) {
        RefusalLine(added.Why());
        return UnusableMachineFile;
    }
    if (const std::optional<size_t> unnamed = DriveWithoutFormat(options, config)) {
        RefusalLine(FormatNeeded(options, config, *unnamed, machine.fileName));
        return options.drives[*unnamed] ? WrongUsage : UnusableMachineFile;
    }
    if (options.keys) {
        config.keys = options.keys;
        config.keyWords = options.keyWords;
    }
    // The run's own files are held before its disks are opened: none of
    // them may be a disk.
    const auto holdRunFiles = [&] { HoldRunFiles(machine.fileName, argc, argv, options.firstDosArgument); };
    if (const Refusable<void> built = BuildMachine(config, holdRunFiles); built.Refused()) {
        const AssemblyLine refused = AssemblyRefusal(built.Why(), options, machine.fileName);
        RefusalLine(refused.line);
        // A file of the run named as a disk by the command line is a wrong option.
        return Run().diskWasHeldFile && refused.byOption ? WrongUsage : UnusableMachineFile;
    }
    if (options.checkDropIn) {
        WriteAll(1, CheckDropIn(machine.fileName.empty() ? std::string("--drive") : machine.fileName));
        return 0;
    }
    std::string tail;
    for (int index = options.firstDosArgument; index < argc; ++index) {
        if (index > options.firstDosArgument) tail += ' ';
        tail += argv[index];
    }
    if (tail.size() > platform::MaxCommandTail) {
        RefusalLine("bootward: the command line is " + std::to_string(tail.size()) +
                    " characters long; the program takes at most " +
                    std::to_string(platform::MaxCommandTail));
        return WrongUsage;
    }
    RunState& run = Run();
    run.commandTail = tail;
    run.misplacedOption = MisplacedOption(argc, argv, options.firstDosArgument).value_or("");
    run.builtInMachine = machine.fileName.empty();
    const char* dump = std::getenv("BOOTWARD_SCREEN");
    if (options.screen) run.screenDumpPath = *options.screen;
    else if (dump != nullptr) run.screenDumpPath = dump;
    if (const Refusable<void> dump = CheckDumpPath(options, run.screenDumpPath); dump.Refused()) {
        run.screenDumpPath.clear();
        RefusalLine(dump.Why());
        return WrongUsage;
    }
    TerminalStart(run.screenDumpPath.empty() ? LiveDrawing::On : LiveDrawing::Off);
    return StartProgram;
}

}  // namespace bootward::vpc
