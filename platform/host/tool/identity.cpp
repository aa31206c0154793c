// SPDX-License-Identifier: MIT
// The identity of the program this file is compiled into, and its help: the
// build gives the name, the version, the folders of the manual and the DOS
// programs, and the tool's help.h (none for a program that is no tool).
#include "platform/host/base/identity.h"

#ifdef BOOTWARD_TOOL_HELP
#include BOOTWARD_TOOL_HELP
#endif

namespace bootward::vpc {

extern const ToolIdentity HostTool{BOOTWARD_TOOL_NAME,
                                   BOOTWARD_VERSION,
                                   BOOTWARD_DOC_DIR,
                                   BOOTWARD_INSTALLED_DOC_DIR,
                                   BOOTWARD_TOOL_INSTALLS,
                                   BOOTWARD_DOS_PROGRAMS_DIR,
                                   BOOTWARD_INSTALLED_DOS_PROGRAMS_DIR,
                                   BOOTWARD_INSTALLED_BIN_DIR};

#ifdef BOOTWARD_TOOL_HELP
extern const ToolHelp HostHelp = ThisToolHelp;
#endif

}  // namespace bootward::vpc
