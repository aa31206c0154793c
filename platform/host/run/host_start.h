// SPDX-License-Identifier: MIT
// The start of a run as a host process: host options, machine file, command
// tail, terminal.
#pragma once

// The exit statuses of a run refused before it starts: WrongUsage,
// StandardStreamsMissing, UnusableMachineFile.
#include "platform/host/base/tool_help.h"

namespace bootward::vpc {

// StartRun's answer when the program may start.
constexpr int StartProgram = -1;

// Prepares the machine for the program; returns StartProgram when the
// program may start, else the exit status to end with: 0 after --help or
// --version, or that of the refusal (its line already on stderr).
int StartRun(int argc, char** argv);

}  // namespace bootward::vpc
