// SPDX-License-Identifier: MIT
// What secstore's --help and man page say of it on the host: its command
// line, what it does and its exit statuses (secstore.1.scd.in is its page).
#pragma once
#include "shared/frame.h"
#include "shared/tool_help.h"

namespace bootward {

inline constexpr ExitStatus SecstoreStatuses[] = {
    {SuccessExitCode, SuccessExitCode, "the image has been written", "The image has been written."},
    {FatalExitCode, FatalExitCode, FatalEndHelp,
     "The program refused or failed with a message: wrong or missing\n"
     "arguments, the answer N (\"SECSTORE not executed\"), a disk read error,\n"
     "no active partition, Ctrl-Break. Also when a signal (SIGINT, SIGTERM,\n"
     "SIGHUP) ended the wait for the answer, or when scripted keys ran out at\n"
     "a program that ignores Ctrl-Break."},
    {LowestFailureNumber, HighestFailureNumber, RuntimeErrorHelp,
     "\"Runtime error NNN at XXXX:XXXX.\": the image file could not be made or\n"
     "written; NNN is the DOS error number (3 path not found, 4 too many open\n"
     "files, 5 access denied or read-only, 101 disk full, 150 and up a\n"
     "critical error such as 150 write-protected or 152 drive not ready)."},
};

inline constexpr ToolHelp ThisToolHelp{
    "DRIVE FILE",
    "Saves a drive's boot records into the image file FILE: a diskette's boot\n"
    "sector (512 bytes), or a hard disk's partition-table sector and active boot\n"
    "sector (1024 bytes). A disk with no active partition (GRUB on MBR or GPT,\n"
    "any GPT disk) is guarded whole by secpath.\n",
    DriveAndFileHelp,
    SecstoreStatuses,
};

}  // namespace bootward
