// SPDX-License-Identifier: MIT
// The console and the start-up screen, read back from the screen dump.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/shared/probe.h"

namespace bootward::test {
namespace {

struct BannerCase {
    const char* profile;
    // Only the address is stored, so building this table does not depend on whether the banner
    // strings have been constructed yet.
    const std::string* banner;
};

void PrintTo(const BannerCase& value, std::ostream* out) { *out << value.profile; }

class Banners : public testing::TestWithParam<BannerCase> {};

TEST_P(Banners, BannerOnRowOneInHighIntensityCursorOnRowTwo) {
    ProbeRun probe;
    // "nothing" matches no action, so the probe ends normally right after the banner.
    const auto run = probe.Run(GetParam().profile, {"nothing"});
    const std::string& banner = *GetParam().banner;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.TrimmedRow(1), banner);
    // Equality with the whole screen shows that nothing else was written anywhere.
    EXPECT_EQ(run.ScreenText(), banner);
    EXPECT_EQ(run.CursorColumn(), 1);
    EXPECT_EQ(run.CursorRow(), 2);
    const int length = static_cast<int>(banner.size());
    // 0Fh is the normal 07h plus the intensity bit 08h. It must stop exactly at the banner's last
    // letter, so the rest of the row is checked too.
    for (int column = 1; column <= 80; ++column)
        EXPECT_EQ(AttributeAt(run, column, 1), column <= length ? 0x0F : 0x07) << "column " << column;
    EXPECT_EQ(AttributeAt(run, 1, 25), 0x07);
}

const BannerCase BannerCases[] = {
    {"secwatch", &SecwatchBanner},
    {"secstore", &SecstoreBanner},
    {"secback", &SecbackBanner},
};
INSTANTIATE_TEST_SUITE_P(Tools, Banners, testing::ValuesIn(BannerCases));

// Bit 7 of A1h is the blink bit: without it the normal attribute is 21h, and with intensity 29h.
TEST(StartUp, BlinkingCellGivesItsAttributeWithoutTheBlinkBit) {
    ProbeRun probe;
    const auto run = probe.Run("secstore", {"fatal-plain"}, "[screen]\nattribute = 0xA1\ncursor = [10, 7]\n");
    EXPECT_EQ(AttributeAt(run, 1, 1), 0x29);   // banner: normal plus intensity
    EXPECT_EQ(AttributeAt(run, 80, 1), 0x21);  // cleared, past the 79-character banner
    EXPECT_EQ(AttributeAt(run, 1, 3), 0x21);   // the message after the banner
    EXPECT_EQ(AttributeAt(run, 80, 25), 0x21);
}

TEST(StartUp, GraphicsModeSwitchesToColourText) {
    ProbeRun probe;
    // 12h is a graphics mode; start-up is expected to leave it for mode 3, 80-column colour text.
    const auto run = probe.Run("secback", {"nothing"}, "[screen]\nmode = 0x12\n");
    EXPECT_EQ(run.dump["mode"], 3);
    EXPECT_EQ(run.TrimmedRow(1), SecbackBanner);
}

TEST(StartUp, TextModesAreKept) {
    ProbeRun probe;
    // Mode 7 is monochrome text, so it needs no switch.
    const auto run = probe.Run("secback", {"nothing"}, "[screen]\nmode = 7\n");
    EXPECT_EQ(run.dump["mode"], 7);
}

TEST(WriteText, ControlBytesMoveTheCursor) {
    ProbeRun probe;
    const auto run = probe.Run("secstore", {"write-controls"});
    // After "ABCD" two backspaces put the cursor on C, which x replaces; the carriage return then
    // lets y replace A. On row 3 a backspace in column 1 has nowhere to go, so z lands there. The
    // line feed and carriage return lead to v on row 4.
    EXPECT_EQ(run.TrimmedRow(2), "yBxD");
    EXPECT_EQ(run.TrimmedRow(3), "zw");
    EXPECT_EQ(run.TrimmedRow(4), "v");
    EXPECT_EQ(run.CursorColumn(), 2);
    EXPECT_EQ(run.CursorRow(), 4);
    EXPECT_EQ(run.dump["bells"], 1);
}

TEST(WriteText, WrapsPastTheLastColumnToTheNextRow) {
    ProbeRun probe;
    const auto run = probe.Run("secstore", {"wrap"});
    // Writing starts in column 76, index 75, so five of the eight letters fit before column 80 and
    // three go on to row 3.
    EXPECT_EQ(run.Row(2).substr(75), "abcde");
    EXPECT_EQ(run.TrimmedRow(3), "fgh");
    EXPECT_EQ(run.CursorColumn(), 4);
    EXPECT_EQ(run.CursorRow(), 3);
}

TEST(WriteText, LineBreakOnLastRowScrollsInARowOfCurrentAttribute) {
    ProbeRun probe;
    const auto run = probe.Run("secstore", {"scroll"});
    // The scroll moves every row up by one: the banner is lost, row 2 becomes row 1, and row 25
    // becomes row 24.
    EXPECT_EQ(run.TrimmedRow(1), "second row");
    EXPECT_EQ(run.TrimmedRow(24), "last row");
    EXPECT_EQ(run.TrimmedRow(25), "new");
    EXPECT_EQ(run.CursorColumn(), 4);
    EXPECT_EQ(run.CursorRow(), 25);
    // High intensity is switched on before the line break, so the whole new row has 0Fh, not just
    // the three letters; the row moved up keeps 07h.
    for (int column = 1; column <= 80; ++column) EXPECT_EQ(AttributeAt(run, column, 25), 0x0F);
    EXPECT_EQ(AttributeAt(run, 1, 24), 0x07);
}

TEST(WriteText, WidthsPadInFrontAndNumbersAreDecimal) {
    ProbeRun probe;
    const auto run = probe.Run("secstore", {"widths"});
    // Padding goes in front: "ab" in 5 gets three blanks. A text longer than its width is written
    // in full, as "toolong" in 2 shows.
    EXPECT_EQ(run.TrimmedRow(2), "[   ab][   -42][   ][toolong][0][-2147483648]");
}

struct KeyCase {
    const char* name;
    const char* action;
    std::vector<std::string> keys;
    const char* row2;
    const char* row3;
};

void PrintTo(const KeyCase& value, std::ostream* out) { *out << value.name; }

class KeyCodes : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyCodes, Screen) {
    ProbeRun probe;
    // The "3" is the number of reads for the "keys" action; "ask" and "wait" do not look at it.
    const auto run = probe.Run("secstore", {GetParam().action, "3"}, MachineWithKeys(GetParam().keys));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.TrimmedRow(2), GetParam().row2);
    EXPECT_EQ(run.TrimmedRow(3), GetParam().row3);
}

// Function and cursor keys arrive as two codes, a zero and then the scan code: F1 gives 0 and 59,
// so F1 and "a" fill three reads. A wait must take both halves; if it took only the zero, the next
// code would be 59 and not 120, the "x".
const KeyCase KeyCases[] = {
    {"LowerCaseYIsEchoedUpper", "ask", {"y"}, "Y", "answer Y"},
    {"OtherKeysAreDroppedSilently", "ask", {"x", "Enter", "Esc", "Space", "n"}, "N", "answer N"},
    {"FunctionKeyIsNoAnswer", "ask", {"F1", "N"}, "N", "answer N"},
    {"CursorKeyIsNoAnswer", "ask", {"Home", "y"}, "Y", "answer Y"},
    {"WaitConsumesAFunctionKeyWhole", "wait", {"F1", "x"}, "next 120", ""},
    {"WaitEndsAtAnOrdinaryKey", "wait", {"q", "x"}, "next 120", ""},
    {"ExtendedKeyTakesTwoReads", "keys", {"F1", "a"}, "0 59 97", ""},
    {"CursorKeyGivesItsScanCode", "keys", {"Up", "Ctrl+C"}, "0 72 3", ""},
};
INSTANTIATE_TEST_SUITE_P(Keys, KeyCodes, testing::ValuesIn(KeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bootward::test
