// SPDX-License-Identifier: MIT
// The identity of the program this file is compiled into; the build gives
// the name, the version and the manual's folder.
#include "platform/host/identity.h"

namespace bootward::vpc {

extern const ToolIdentity HostTool{BOOTWARD_TOOL_NAME, BOOTWARD_VERSION, BOOTWARD_DOC_DIR,
                                   BOOTWARD_INSTALLED_DOC_DIR, BOOTWARD_TOOL_INSTALLS};

}  // namespace bootward::vpc
