// SPDX-License-Identifier: MIT
// What secpath's --help and man page say of it on the host: its command
// line, what it does and its exit statuses (secpath.1.scd.in is its page).
#pragma once
#include "shared/frame.h"
#include "shared/tool_help.h"

namespace bootward {

// Supplies the wording that describes SECPATH on the host: a table of exit statuses and, built on
// it, the record of help texts. A row pairs a range of codes with a short text and a longer one; a
// range of one code repeats it as both ends, as the first two rows do. This is constant data that
// runs nothing, so it stays true only while it is kept in step with the program's argument rules
// and exits. SecpathStatuses has to come before ThisToolHelp, which refers to it.
inline constexpr ExitStatus SecpathStatuses[] = {
    {SuccessExitCode, SuccessExitCode, "the path was listed or saved, or it agrees with the file (\"OK.\")",
     "The boot path was listed, or saved into FILE, or it agrees with FILE\n"
     "(\"OK.\")."},
    {FatalExitCode, FatalExitCode, FatalEndHelp,
     "A report was shown (a region of the path changed, appeared or is gone),\n"
     "or the program refused or failed with a message: wrong or missing\n"
     "arguments, a diskette named, the file not found or not a boot path file\n"
     "(cut short, its CRC-32 failing, not adding up, naming a region outside\n"
     "the disk), the answer N (\"SECPATH not executed\"), a disk read error,\n"
     "not installed for this computer, Ctrl-Break. Also when a signal\n"
     "(SIGINT, SIGTERM, SIGHUP) ended a wait for a key, or when scripted keys\n"
     "ran out at a program that ignores Ctrl-Break."},
    {LowestFailureNumber, HighestFailureNumber, RuntimeErrorHelp,
     "\"Runtime error NNN at XXXX:XXXX.\": the file could not be made, written,\n"
     "sized, read or closed; NNN is the DOS error number (3 path not found, 5\n"
     "access denied, 101 disk full, 150 and up a critical error)."},
};

// Members are filled by position, so two texts swapped would still compile. Adjacent literals join
// into one string whose line breaks are the \n written in them; an edited text has to be broken
// into lines by hand again. The drive rules told here mirror HardDiskOf: C or 1 and D or 2 are
// taken, A: and B: refused.
inline constexpr ToolHelp ThisToolHelp{
    "[/S] DRIVE [FILE]",
    "Guards the whole boot path of a hard disk: sector 0 and the sectors up to\n"
    "the first partition (GRUB's core image on an MBR disk), the extended boot\n"
    "records, the GPT headers and entries and the BIOS boot partition, and each\n"
    "bootable partition's boot sector with its file system's boot code.\n"
    "secpath /S DRIVE FILE saves the path into FILE; secpath DRIVE FILE checks\n"
    "it against FILE through the ROM routine that secinst recorded (a stealth\n"
    "virus in memory cannot show it a clean copy); secpath DRIVE lists it.\n"
    "secstore and secwatch guard diskettes and a DOS disk with an active\n"
    "partition; secpath the whole boot path of any hard disk. The file's format\n"
    "is bootward-path(5).\n",
    "DRIVE and FILE may be given in either order, and /S anywhere. DRIVE is C:\n"
    "(or 1:), the first hard disk, whose disk --drive C= or --drive 1= gives,\n"
    "or D: (or 2:), the second, given by --drive D= or 2=; a diskette's boot\n"
    "path is its boot sector, which secstore and secwatch guard.\n"
    "FILE is a Linux path, taken as typed: case-sensitive (x.sav is not X.SAV),\n"
    "with \\ and a drive such as A: as ordinary characters, NUL and CON as no\n"
    "devices, and no blank, even quoted (it is a DOS command line).\n",
    SecpathStatuses,
};

}  // namespace bootward
