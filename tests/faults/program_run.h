// Runs a program on the virtual PC from any thread: everything the child
// needs is prepared before the spawn, so parallel runs cannot deadlock in a
// forked child.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_tool.h"

namespace bootward::test {

// Runs `program` with `arguments` in `workDir`, whose machine.toml must
// already be written; BOOTWARD_SCREEN names screen.json there. No standard
// input, no controlling terminal, killed after `timeoutSeconds`;
// `extraEnvironment` holds further NAME=VALUE entries.
ToolRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& workDir, double timeoutSeconds,
                   const std::vector<std::string>& extraEnvironment = {});

}  // namespace bootward::test
