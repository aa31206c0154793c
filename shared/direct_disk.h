// SPDX-License-Identifier: MIT
// The installation check and the direct entry into the ROM disk routine.
#pragma once
#include <string_view>

#include "platform/memory.h"

namespace bootward {

// Carried so the English build keeps the size of the Dutch one; copied into
// DriveArgument before the banner text is written.
inline constexpr std::string_view DummyString =
    "A dummy string that makes sure that the English version the same size as the Dutch";

// The int 13h vector as found right after the installation check passed.
extern platform::FarAddress SavedInt13;

// Returns when the installation record fits this computer; otherwise ends
// the run with the tool's not-installed message.
void CheckInstallation(std::string_view notInstalledMessage);

void SaveDiskVector();
// Points int 13h at the recorded ROM routine and registers the restore as
// the clean-up of every way out.
void RedirectDiskVector();
void RestoreDiskVector();

}  // namespace bootward
