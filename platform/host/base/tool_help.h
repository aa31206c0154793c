// SPDX-License-Identifier: MIT
// What --help and a tool's man page say of the tool on the host. Each tool's
// folder holds its own part (help.h: its command line, what it does, its exit
// statuses); the host adds its options, its environment and its statuses.
#pragma once
#include <cstdint>
#include <string_view>

#include "shared/tool_help.h"

namespace bootward::vpc {

using bootward::DriveAndFileHelp;
using bootward::ExitStatus;
using bootward::FatalEndHelp;
using bootward::RuntimeErrorHelp;
using bootward::ToolHelp;

// The exit statuses a run on the virtual PC adds to every tool's.
constexpr uint8_t WrongUsage = 64;
constexpr uint8_t StandardStreamsMissing = 71;
constexpr uint8_t UnusableMachineFile = 78;

inline constexpr ExitStatus HostStatuses[] = {
    {WrongUsage, WrongUsage, "a wrong option, or a command line longer than the program takes",
     "A host option is unknown or wrong (a screen dump named over a file the\n"
     "run holds among them), or the command line is longer than the program\n"
     "takes (127 characters); one line on standard error says which."},
    {StandardStreamsMissing, StandardStreamsMissing,
     "a standard stream was closed and /dev/null could not replace it",
     "A standard stream (input, output or error) was closed at the start and\n"
     "_/dev/null_ could not be opened in its place. The program's runtime error\n"
     "071 (DOS error 71, which no host file call gives, only a fault a machine\n"
     "file injects) ends with 71 too, its report on standard output."},
    {UnusableMachineFile, UnusableMachineFile, "the machine file or a disk image cannot be used",
     "The machine file cannot be read or is wrong, or an image it or\n"
     "*--drive* names cannot be opened; one line on standard error names the\n"
     "file, the key and the problem. Nothing else happens."},
};

// The running program's: the tool's folder's help.h, compiled into it by
// tool/identity.cpp. A program with none (a test probe) gets an empty one.
extern const ToolHelp HostHelp;

}  // namespace bootward::vpc
