// SPDX-License-Identifier: MIT
// What a run's start costs: reading the machine file, assembling the
// machine, opening the terminal, and a whole run of a program that only ends.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/host/machine/machine.h"
#include "platform/host/machine/machine_config.h"
#include "platform/host/terminal/terminal.h"

namespace {

namespace fs = std::filesystem;

// Sets keys in the screen, drives, keyboard, resident and fault tables, so that the parse and
// build benchmarks go through more than an empty machine. Drive C has a geometry but no image, so
// neither benchmark has to make a disk file first.
const std::string FullMachine =
    "bios = 'at'\n[screen]\nmode = 3\ncolumns = 80\nattribute = 0x07\ncursor = [1, 1]\n"
    "[drives.A]\nwrite_protected = false\n[drives.C]\nheads = 16\nsectors = 63\n"
    "[keyboard]\nkeys = ['x', 'n', 'Enter', 'F1', 'Break']\n"
    "[[resident]]\nkind = 'stealth'\ndrive = 'C'\nhide = { cylinder = 0, head = 0, sector = 1 }\n"
    "from = { cylinder = 0, head = 0, sector = 7 }\n"
    "[[fault]]\non = 'disk-read'\nnth = 3\ndrive = 'C'\nstatus = 0x80\n"
    "[[fault]]\non = 'file-write'\nstored = 100\n";

void ParseMachineFile(benchmark::State& state) {
    for (auto _ : state) {
        // Qualified because this benchmark bears the library function's name and would otherwise
        // hide it.
        auto result = bootward::vpc::ParseMachineFile(FullMachine, "bench.toml", ".");
        benchmark::DoNotOptimize(result);
    }
}

void BuildMachine(benchmark::State& state) {
    const auto parsed = bootward::vpc::ParseMachineFile(FullMachine, "bench.toml", ".");
    for (auto _ : state) {
        auto error = bootward::vpc::BuildMachine(parsed.Value());
        benchmark::DoNotOptimize(error);
    }
}

// The machine of a disk partitioned by sfdisk (1 MiB-aligned, no
// geometry in the machine file): its heads and sectors are sought from the
// partition table at each build.
void BuildMachineWithGeometryFromThePartitionTable(benchmark::State& state) {
    const fs::path image = fs::temp_directory_path() / "bootward-bench-sfdisk.img";
    fs::remove(image);
    const std::string command = "truncate -s 64M '" + image.string() +
                                "' && printf 'start=2048, type=6, bootable\\n' | sfdisk -q --no-reread "
                                "--no-tell-kernel '" +
                                image.string() + "' >/dev/null";
    const bool made = std::system(command.c_str()) == 0;
    const auto parsed =
        bootward::vpc::ParseMachineFile("[drives.C]\nimage = '" + image.string() + "'\n", "bench.toml", ".");
    if (!made || parsed.Refused()) {
        state.SkipWithError("no sfdisk disk");
        return;
    }
    for (auto _ : state) {
        auto error = bootward::vpc::BuildMachine(parsed.Value());
        benchmark::DoNotOptimize(error);
    }
    (void)bootward::vpc::BuildMachine({});
    fs::remove(image);
}

void TerminalSetUp(benchmark::State& state) {
    for (auto _ : state) {
        // Start and finish are paired within each pass, so every start follows a finished
        // terminal, and the time covers both.
        bootward::vpc::TerminalStart(bootward::vpc::LiveDrawing::Off);
        bootward::vpc::TerminalFinish();
    }
}

// The whole process: exec, start-up, the program's end and its dump.
void WholeRunOfAProgramThatOnlyEnds(benchmark::State& state) {
    const std::string program = (fs::path(BOOTWARD_BIN_DIR) / "vpc_probe").string();
    if (!fs::exists(program)) {
        state.SkipWithError("vpc_probe not built");
        return;
    }
    char* arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>("0"), nullptr};
    std::string dump =
        "BOOTWARD_SCREEN=" + (fs::temp_directory_path() / "bootward-bench-screen.json").string();
    // The child gets this one variable and nothing of this process's environment, so settings of
    // the calling shell don't reach it. The array only points into dump, which has to outlive the
    // loop.
    char* environment[] = {dump.data(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t child = 0;
        if (posix_spawn(&child, program.c_str(), &quiet, nullptr, arguments, environment) != 0) {
            state.SkipWithError("spawn failed");
            break;
        }
        int status = 0;
        // Waiting inside the loop puts the child's whole life into the wall time and reaps it
        // before the next spawn. The benchmark's CPU time is this process's own and leaves out the
        // child's.
        waitpid(child, &status, 0);
    }
    posix_spawn_file_actions_destroy(&quiet);
}

BENCHMARK(ParseMachineFile);
BENCHMARK(BuildMachine);
BENCHMARK(BuildMachineWithGeometryFromThePartitionTable);
BENCHMARK(TerminalSetUp);
BENCHMARK(WholeRunOfAProgramThatOnlyEnds)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
