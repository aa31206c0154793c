// SPDX-License-Identifier: MIT
// What --help and a tool's man page say of the tool on the host. Each tool's
// folder holds its own part (help.h: its command line, what it does, its exit
// statuses); the host adds its options, its environment and its statuses.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace bootward::vpc {

// One exit status, or a run of them, as --help lists it and the man page's
// EXIT STATUS describes it.
struct ExitStatus {
    uint8_t low;
    uint8_t high;           // low again for one status
    std::string_view help;  // --help's text beside it, its lines broken where they break there
    std::string_view page;  // the man page's paragraph, scdoc
};

struct ToolHelp {
    std::string_view arguments;            // what follows the options on the command line
    std::string_view summary;              // what the tool does
    std::string_view commandLine;          // the DOS command line's arguments
    std::span<const ExitStatus> statuses;  // the tool's own, before the host's
    // The tool's own lines on stderr after its run, after the screen's rows
    // (the compare tool's: where each record differs); none when null.
    void (*closingLines)() = nullptr;
};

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

// --help's lines for the ways out of the program frame the DOS tools share;
// each tool's page says what they mean for it.
inline constexpr std::string_view FatalEndHelp =
    "a report, or a refusal or failure with its message; Ctrl-Break";
inline constexpr std::string_view RuntimeErrorHelp =
    "\"Runtime error NNN at XXXX:XXXX.\": the image file failed (error NNN)";

// The DOS command line of the tools that take a drive and a file.
inline constexpr std::string_view DriveAndFileHelp =
    "DRIVE and FILE may be given in either order. A: and B: are the diskettes,\n"
    "C: (or 1:, D: or any further letter) the first hard disk, whose disk\n"
    "--drive C= or --drive 1= gives; 2: the second, given by --drive D= or 2=.\n"
    "FILE is a Linux path, taken as typed: case-sensitive (x.sav is not X.SAV),\n"
    "with \\ and a drive such as A: as ordinary characters, NUL and CON as no\n"
    "devices, and no blank, even quoted (it is a DOS command line).\n";

// The running program's: the tool's folder's help.h, compiled into it by
// tool/identity.cpp. A program with none (a test probe) gets an empty one.
extern const ToolHelp HostHelp;

}  // namespace bootward::vpc
