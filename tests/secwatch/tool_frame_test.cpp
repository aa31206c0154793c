// SPDX-License-Identifier: MIT
// The frame as each shipped program carries it: its banner and the order
// of its steps, its FatalExit with the usage line and the bell, the hooks
// put back.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "secback/profile.h"
#include "secstore/profile.h"
#include "secwatch/profile.h"
#include "tests/secwatch/watch_bench.h"

namespace bootward::test {
namespace {

struct ShippedTool {
    const char* name;
    std::string_view banner;
    std::string_view usageLine;
    int bells;
};

void PrintTo(const ShippedTool& value, std::ostream* out) { *out << value.name; }

int AttributeAt(const ToolRun& run, int column, int row) {
    const std::string attributes = run.dump["attrs"][row - 1].get<std::string>();
    return std::stoi(attributes.substr((column - 1) * 2, 2), nullptr, 16);
}

class ShippedFrame : public testing::TestWithParam<ShippedTool> {
protected:
    // The tool without arguments: the banner, then the argument count's
    // FatalExit with the usage line.
    ToolRun RunWithoutArguments() {
        const std::string machine = Machine("at", {});
        if (std::string(GetParam().name) == "secwatch") return bench_.Watch({}, machine);
        return RunTool(GetParam().name, {}, InFolder(bench_.Folder(), machine));
    }

    WatchBench bench_;
};

TEST_P(ShippedFrame, BannerThenFatalExitWithUsageLine) {
    const ToolRun run = RunWithoutArguments();
    const std::string banner{GetParam().banner};
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_EQ(Rows(run), (std::vector<std::string>{banner, "", "Not enough parameters specified.",
                                                   std::string(GetParam().usageLine)}));
    EXPECT_EQ(run.CursorColumn(), 1);
    EXPECT_EQ(run.CursorRow(), 5);
    EXPECT_EQ(run.dump["bells"], GetParam().bells);
    const int length = static_cast<int>(banner.size());
    for (int column = 1; column <= 80; ++column)
        EXPECT_EQ(AttributeAt(run, column, 1), column <= length ? 0x0F : 0x07) << "column " << column;
    EXPECT_EQ(AttributeAt(run, 1, 3), 0x07);
    for (const char* interrupt : {"13", "1B", "23", "24"})
        EXPECT_EQ(run.Vector(interrupt), run.VectorAtStart(interrupt)) << "int " << interrupt;
}

const ShippedTool ShippedTools[] = {
    {"secwatch", SecwatchProfile.banner, SecwatchProfile.usageLine, 1},
    {"secstore", SecstoreProfile.banner, SecstoreProfile.usageLine, 0},
    {"secback", SecbackProfile.banner, SecbackProfile.usageLine, 0},
};
INSTANTIATE_TEST_SUITE_P(Tools, ShippedFrame, testing::ValuesIn(ShippedTools),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bootward::test
