// SPDX-License-Identifier: MIT
// Runs the frame probe on the virtual PC: one fresh folder per run.
#pragma once
#include <string>
#include <vector>

#include "secback/profile.h"
#include "secstore/profile.h"
#include "secwatch/profile.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_tool.h"

namespace bootward::test {

inline const std::string SecwatchBanner{SecwatchProfile.banner};
inline const std::string SecstoreBanner{SecstoreProfile.banner};
inline const std::string SecbackBanner{SecbackProfile.banner};

// A machine file whose keyboard types `keys`, followed by `rest`.
std::string MachineWithKeys(const std::vector<std::string>& keys, const std::string& rest = "");

// One injected fault, as a [[fault]] table.
std::string Fault(const std::string& on, const std::string& effect);

class ProbeRun {
public:
    // Runs `frameprobe PROFILE ARGUMENTS...` with `machine` as its machine file.
    ToolRun Run(const std::string& profile, const std::vector<std::string>& arguments,
                const std::string& machine = "");
    const TempDir& Folder() const { return folder_; }

private:
    TempDir folder_;
};

// The vectors of the start-up hooks (1Bh, 23h, 24h) are back as the run found them.
void ExpectHooksRemoved(const ToolRun& run);

// The attribute byte of cell `column`, `row` (from 1) in the dump.
int AttributeAt(const ToolRun& run, int column, int row);

}  // namespace bootward::test
