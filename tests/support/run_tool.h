// SPDX-License-Identifier: MIT
// Runs a real bootward program on the virtual PC and reads back what it left:
// exit status, standard output and error, and the screen dump.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bootward/tools.h"

namespace bootward::test {

// One int 13h request as the dump records it: an extended read (42h) by
// its LBA and count in place of cylinder, head and sector; -1 where the
// dump gives no value.
struct DiskCall {
    int function;
    int drive;
    int cylinder;
    int head;
    int sector;
    bool carry;
    std::string entered;  // the first handler the request reached: "rom", "stealth", ...
    long long lba = -1;
    int count = -1;
    int status = 0;
};

struct ToolRun {
    int exitCode = -1;      // the process's exit status; -1 when it did not end by itself
    bool timedOut = false;  // killed after the time limit: the program hung
    int signal = 0;         // the signal that ended it, 0 when it ended by itself
    std::string standardOutput;
    std::string standardError;
    nlohmann::json dump;  // the screen dump, null when none was written

    // Row `row` (from 1) of the dump's text, blanks kept, exactly as wide as the screen.
    std::string Row(int row) const;
    // Row `row` with trailing blanks removed.
    std::string TrimmedRow(int row) const;
    // Rows 1..last holding any visible character, trailing blanks removed, joined with '\n'.
    std::string ScreenText() const;
    int CursorColumn() const;
    int CursorRow() const;
    // The vector of `interrupt` ("13", "1B", ...) at the end, and as found at the start.
    std::string Vector(const std::string& interrupt) const;
    std::string VectorAtStart(const std::string& interrupt) const;
    // Every int 13h request of the run, in order; none when no dump was written.
    std::vector<DiskCall> DiskCalls() const;
};

struct RunOptions {
    std::filesystem::path workDir;  // the current directory of the run; the machine file goes here
    std::string machine;            // the machine file's TOML; empty: no machine file at all
    double timeoutSeconds = 10.0;
    std::vector<std::string> extraEnvironment;  // NAME=VALUE
};

// The path of a built program, one of bootward::Tools.
std::filesystem::path ToolPath(const std::string& tool);

// A tool's DOS program file: "secwatch" is SECWATCH.COM.
std::string DosProgramName(std::string_view tool);

// Runs `tool` with `arguments` in options.workDir, with BOOTWARD_PC naming the
// machine file written there and BOOTWARD_SCREEN a dump file beside it, no
// standard input and no controlling terminal.
ToolRun RunTool(const std::string& tool, const std::vector<std::string>& arguments,
                const RunOptions& options);

// The process a run starts in, when it is not the usual one (no standard
// input, stdout and stderr into files, no limits).
struct Surroundings {
    std::vector<int> closedStreams;  // these of 0, 1, 2 are closed at the start
    bool brokenPipes = false;        // stdout and stderr go into a pipe nobody reads
    long long fileSizeLimit = -1;    // bytes, as `ulimit -f` sets it; -1: none
};

// Runs `program` with `arguments` in `workDir`: BOOTWARD_PC names the
// workDir's machine.toml when there is one, BOOTWARD_SCREEN screen.json
// there; the caller's own BOOTWARD_ variables are left out. No standard
// input, no controlling terminal, killed after `timeoutSeconds`. Everything
// the child needs is prepared before the spawn, so runs may go on in
// parallel threads.
ToolRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& workDir, double timeoutSeconds,
                   const std::vector<std::string>& extraEnvironment = {},
                   const Surroundings& surroundings = {});

// In a child just forked: a session of its own whose controlling terminal
// and standard streams are `terminal` (a pseudo-terminal's far side), with
// the near side `master` closed.
void TakeTerminal(int terminal, int master);

// What is waiting to be read on `terminal` now, without waiting for more.
std::string ReadWaiting(int terminal);

}  // namespace bootward::test
