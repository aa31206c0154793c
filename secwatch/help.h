// SPDX-License-Identifier: MIT
// What secwatch's --help and man page say of it on the host: its command
// line, what it does and its exit statuses (secwatch.1.scd.in is its page).
#pragma once
#include "shared/frame.h"
#include "shared/tool_help.h"

namespace bootward {

// Each row opens with the lowest and highest status it covers, so a single code stands there
// twice. Success is reached at the end of CompareBootSector, after the boot sector has matched. A
// difference ends through FatalExit with an empty message, the same way out as a wrong-sized image
// takes with its text, so one row describes both and the status alone does not tell them apart.
inline constexpr ExitStatus SecwatchStatuses[] = {
    {SuccessExitCode, SuccessExitCode, "the boot records agree with the image (\"OK.\")",
     "The boot records agree with the image (\"OK.\")."},
    {FatalExitCode, FatalExitCode, FatalEndHelp,
     "A report was shown (the partition table or the boot sector differs, the\n"
     "partition table was not tested), or the program refused or failed with\n"
     "a message: wrong or missing arguments, image not found or of the wrong\n"
     "size, no active partition, a disk read error, not installed for this\n"
     "computer, Ctrl-Break. Also when a signal (SIGINT, SIGTERM, SIGHUP) ended\n"
     "a wait for a key, or when scripted keys ran out at a program that\n"
     "ignores Ctrl-Break."},
    {LowestFailureNumber, HighestFailureNumber, RuntimeErrorHelp,
     "\"Runtime error NNN at XXXX:XXXX.\": the image file was opened but could\n"
     "not be sized, read or closed; NNN is the DOS error number (5 access\n"
     "denied, 150 and up a critical error such as 152 drive not ready). An\n"
     "image that cannot be opened at all (a missing file or folder, no\n"
     "permission) is \"The file ... is not found\", status 255."},
};

// secstore/help.h defines the same name in the same namespace with other contents. Including both
// headers in one source file is a redefinition, and linking both into one program breaks the
// one-definition rule, so a program can take only one of them.
inline constexpr ToolHelp ThisToolHelp{
    "DRIVE FILE",
    "Checks a disk's boot records against the image secstore saved of them,\n"
    "reading the disk through the ROM routine that secinst recorded, so that a\n"
    "stealth virus in memory cannot show it a clean copy. The whole boot path of\n"
    "a hard disk (GRUB's core image, GPT, boot code after a boot sector) is\n"
    "secpath's.\n",
    DriveAndFileHelp,
    SecwatchStatuses,
};

}  // namespace bootward
