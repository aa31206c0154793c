// SPDX-License-Identifier: MIT
// What secback's --help and man page say of it on the host: its command
// line, what it does and its exit statuses (secback.1.scd.in is its page).
#pragma once
#include "shared/frame.h"
#include "shared/tool_help.h"

namespace bootward {

// Constant help text for the host side: a table of exit statuses, which the help record after it
// takes in along with the argument line and the prose. A row gives the first and last status it
// covers, then a short and a fuller wording. A single status is written twice, while run-time
// errors span a range because NNN varies with the DOS error.
inline constexpr ExitStatus SecbackStatuses[] = {
    {SuccessExitCode, SuccessExitCode, "the boot sector has been written",
     "The boot sector has been written."},
    {FatalExitCode, FatalExitCode, FatalEndHelp,
     "The program refused or failed with a message: wrong or missing\n"
     "arguments, file not found or of the wrong size, the answer N\n"
     "(\"bootsector NOT overwritten\"), the write failed (\"Disk read error: disk\n"
     "in drive?\"), Ctrl-Break. Also when a signal (SIGINT, SIGTERM, SIGHUP)\n"
     "ended the wait for the answer, or when scripted keys ran out at a\n"
     "program that ignores Ctrl-Break."},
    {LowestFailureNumber, HighestFailureNumber, RuntimeErrorHelp,
     "\"Runtime error NNN at XXXX:XXXX.\": the image file was opened but could\n"
     "not be sized, read or closed; NNN is the DOS error number (5 access\n"
     "denied, 150 and up a critical error). An image that cannot be opened at\n"
     "all is \"The file ... is not found\", status 255."},
};

// The table must be declared before this record, which names it last. The warning about blanks
// matters because secback.cpp splits its command tail into arguments and checks for one: a name
// such as "my disk.sav" would count as two.
inline constexpr ToolHelp ThisToolHelp{
    "FILE",
    "Writes the diskette boot sector saved in FILE back onto the diskette in\n"
    "drive A, after showing its system name and asking Y or N.\n",
    "FILE is always the image file, even when it looks like a drive. It is a Linux\n"
    "path, taken as typed: case-sensitive (x.sav is not X.SAV), with \\ and a drive\n"
    "such as A: as ordinary characters, NUL and CON as no devices, and no blank,\n"
    "even quoted (it is a DOS command line).\n",
    SecbackStatuses,
};

}  // namespace bootward
