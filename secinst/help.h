// SPDX-License-Identifier: MIT
// What secinst's --help and man page say of it on the host: its command
// line, what it does and its exit statuses (secinst.1.scd.in is its page).
#pragma once
#include "secinst/exit_status.h"
#include "shared/tool_help.h"

namespace bootward {

inline constexpr ExitStatus SecinstStatuses[] = {
    {Installed, Installed, "the record has been written", "The record has been written."},
    {Refused, Refused,
     "nothing changed: the file is missing, cannot be written, or holds\n"
     "no single installation record",
     "Nothing was changed: the program file does not exist, cannot be\n"
     "written, holds no installation record or more than one, ends inside\n"
     "its record, could not be read or closed, or more than one _PROGRAM_ was\n"
     "given. One line on standard error says which."},
};

inline constexpr ToolHelp ThisToolHelp{
    "[PROGRAM]",
    "Records this computer (the int 40h vector, the int 13h disk entry and its\n"
    "first four bytes) into the secwatch program file PROGRAM, so that it reads\n"
    "the disk through the ROM routine. Installed files are never changed: copy\n"
    "secwatch and install the copy.\n",
    "PROGRAM defaults to the secwatch beside secinst; a copy of secpath, which\n"
    "carries the same record for its check, is installed by naming it. It is\n"
    "a Linux path, taken as typed (case-sensitive, no blanks).\n",
    SecinstStatuses,
};

}  // namespace bootward
