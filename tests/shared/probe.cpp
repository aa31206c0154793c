// SPDX-License-Identifier: MIT
// Runs the frame probe and reads the parts of its dump the tests compare.
#include "tests/shared/probe.h"

#include <gtest/gtest.h>

namespace bootward::test {

// Builds machine-file text, hands it with a profile and arguments to frameprobe, and picks single
// facts out of the dump that comes back. The text helpers only concatenate, so a key holding a
// quote or backslash has to arrive already escaped for TOML.
std::string MachineWithKeys(const std::vector<std::string>& keys, const std::string& rest) {
    std::string machine = "[keyboard]\nkeys = [";
    for (size_t index = 0; index < keys.size(); ++index) {
        if (index > 0) machine += ", ";
        machine += "\"" + keys[index] + "\"";
    }
    return machine + "]\n" + rest;
}

std::string Fault(const std::string& on, const std::string& effect) {
    return "[[fault]]\non = \"" + on + "\"\nnth = 1\n" + effect + "\n";
}

ToolRun ProbeRun::Run(const std::string& profile, const std::vector<std::string>& arguments,
                      const std::string& machine) {
    std::vector<std::string> all = {profile};
    all.insert(all.end(), arguments.begin(), arguments.end());
    RunOptions options;
    options.workDir = folder_.Path();
    options.machine = machine;
    ToolRun run = RunTool("frameprobe", all, options);
    // Neither check stops the function: the caller gets the ToolRun back even after a timeout or
    // without a dump.
    EXPECT_FALSE(run.timedOut);
    EXPECT_FALSE(run.dump.is_null()) << run.standardError;
    return run;
}

void ExpectHooksRemoved(const ToolRun& run) {
    for (const char* interrupt : {"1B", "23", "24"})
        EXPECT_EQ(run.Vector(interrupt), run.VectorAtStart(interrupt)) << "int " << interrupt;
}

int AttributeAt(const ToolRun& run, int column, int row) {
    // A cell takes two hex digits in its row's string, so column 3 starts at index 4, and "1F"
    // there gives 31.
    const std::string attributes = run.dump["attrs"][row - 1].get<std::string>();
    return std::stoi(attributes.substr((column - 1) * 2, 2), nullptr, 16);
}

}  // namespace bootward::test
