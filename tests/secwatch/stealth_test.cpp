// SPDX-License-Identifier: MIT
// The story the compare tool exists for: a stealth virus moves the original
// partition-table sector, writes its own, and hides the change from every
// program that reads through the int 13h vector.
#include <gtest/gtest.h>

#include "tests/secwatch/watch_bench.h"

namespace bootward::test {
namespace {

constexpr uint64_t HiddenCopyLba = 6;  // cylinder 0, head 0, sector 7

TEST(StealthVirus, ReportedByTheCompareToolWhileTheSaveToolSeesTheHiddenCopy) {
    WatchBench bench;
    const auto disk = bench.MakeHardDisk("c.img");
    const std::string clean = Machine("at", {HardDiskDrive('C', disk)});
    const std::string infected = Machine("at", {HardDiskDrive('C', disk), StealthResident(), Keys({"x"})});

    const ToolRun saved = bench.Store({"C:", "HD.IMG"}, clean);
    ASSERT_EQ(saved.exitCode, 0) << saved.ScreenText();
    const ToolRun before = bench.Watch({"C:", "HD.IMG"}, clean);
    EXPECT_EQ(before.exitCode, 0) << before.ScreenText();

    const Bytes original = ReadImageSector(disk, 0);
    Bytes changed = original;
    const Bytes loader = {0xFA, 0x33, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0xCD, 0x12};
    std::copy(loader.begin(), loader.end(), changed.begin());
    WriteImageSector(disk, HiddenCopyLba, original);
    WriteImageSector(disk, 0, changed);

    const ToolRun after = bench.Watch({"C:", "HD.IMG"}, infected);
    EXPECT_EQ(after.exitCode, 255);
    EXPECT_EQ(after.TrimmedRow(3), "Partition-table ...");
    EXPECT_EQ(after.TrimmedRow(5), "The partitiontable differs from the saved one.");
    EXPECT_TRUE(AllReadsEnteredRom(after));
    EXPECT_NE(after.VectorAtStart("13"), "F000:2E8A");
    EXPECT_EQ(after.Vector("13"), after.VectorAtStart("13"));

    const ToolRun fooled = bench.Store({"C:", "AFTER.IMG"}, infected);
    EXPECT_EQ(fooled.exitCode, 0) << fooled.ScreenText();
    ASSERT_FALSE(fooled.dump["disk_calls"].empty());
    EXPECT_EQ(fooled.dump["disk_calls"][0]["entered"], "stealth");
    const Bytes seen = ReadBytes(bench / "AFTER.IMG");
    ASSERT_EQ(seen.size(), 1024u);
    EXPECT_TRUE(std::equal(original.begin(), original.end(), seen.begin()));
}

}  // namespace
}  // namespace bootward::test
