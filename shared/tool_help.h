// SPDX-License-Identifier: MIT
// What a tool's --help and man page say of it, as its folder's help.h gives
// it: its command line, what it does, its exit statuses. Plain data, with
// nothing of any platform: the host build prints it (platform/host adds its
// options and its own statuses), and the DOS programs never include it.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace bootward {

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

}  // namespace bootward
