// SPDX-License-Identifier: MIT
// The text screen: cells, cursor, scrolling, modes and bells, as the dump
// shows them.
#include "platform/video.h"
#include "platform/hooks.h"
#include "platform/host/run/virtual_pc.h"
#include "platform/host/terminal/cp437.h"
#include "tests/platform/vpc_test.h"

namespace bootward::test {
namespace {

// Drives the platform's screen calls on a virtual PC and checks the result two ways: through the
// platform's own getters and through the JSON dump. SetUp builds a machine before each Screen
// test, and a test that needs another mode or a fault calls Machine again before its first screen
// call. In the dump, text holds glyphs as UTF-8, while chars and attrs hold two hex digits per
// cell, so column n starts at offset 2n. The Glyph cases at the end need no machine and check
// GlyphOf alone.
class Screen : public VirtualPcTest {
protected:
    void SetUp() override { Machine("[screen]\nattribute = 0x9E\ncursor = [10, 4]\n"); }

    void Put(uint8_t column, uint8_t row, uint8_t character, uint8_t attribute) {
        // The position has to be set first: PutCharacter writes at the cursor and does not move
        // it.
        platform::SetCursorPosition({column, row});
        platform::PutCharacter(character, attribute);
    }
};

TEST_F(Screen, StartsWithTheGivenAttributeUnderTheCursor) {
    // The machine file counts the cursor from 1 and the platform from 0, so [10, 4] reads back as
    // column 9, row 3.
    EXPECT_EQ(platform::GetCursor().column, 9);
    EXPECT_EQ(platform::GetCursor().row, 3);
    EXPECT_EQ(platform::ReadAttributeAtCursor(), 0x9E);
    platform::SetCursorPosition({0, 0});
    EXPECT_EQ(platform::ReadAttributeAtCursor(), 0x07);
}

TEST_F(Screen, PutCharacterLeavesTheCursorAndShowsCp437AsUnicode) {
    Put(0, 0, 0xC4, 0x0F);
    Put(1, 0, 0x01, 0x0F);
    Put(2, 0, 0x00, 0x0F);
    Put(3, 0, 'A', 0x0F);
    EXPECT_EQ(platform::GetCursor().column, 3);
    const auto dump = Dump();
    // Eight bytes, not eight cells: the first two glyphs take three bytes each in UTF-8, the space
    // and the A one each.
    EXPECT_EQ(dump["text"][0].get<std::string>().substr(0, 8), "─☺ A");
    EXPECT_EQ(dump["chars"][0].get<std::string>().substr(0, 8), "C4010041");
    EXPECT_EQ(dump["attrs"][0].get<std::string>().substr(0, 8), "0F0F0F0F");
    EXPECT_EQ(dump["cursor"], nlohmann::json::array({4, 1}));
}

TEST_F(Screen, ScrollUpMovesRowsAndBlanksTheNewOnesInTheAttribute) {
    Put(0, 1, 'x', 0x07);
    Put(0, 24, 'z', 0x07);
    platform::ScrollUp(1, 0x1F, {0, 0}, {79, 24});
    const auto dump = Dump();
    EXPECT_EQ(dump["text"][0].get<std::string>()[0], 'x');
    EXPECT_EQ(dump["text"][23].get<std::string>()[0], 'z');
    std::string blankRow;
    for (int column = 0; column < 80; ++column) blankRow += "20";
    EXPECT_EQ(dump["chars"][24], blankRow);
    EXPECT_EQ(dump["attrs"][24].get<std::string>().substr(0, 4), "1F1F");
}

TEST_F(Screen, ScrollOfZeroLinesClearsTheWindowOnly) {
    Put(0, 0, 'a', 0x07);
    Put(5, 2, 'b', 0x07);
    platform::ScrollUp(0, 0x70, {4, 1}, {10, 3});
    const auto dump = Dump();
    EXPECT_EQ(dump["text"][0].get<std::string>()[0], 'a');
    EXPECT_EQ(dump["text"][2].get<std::string>()[5], ' ');
    // The window's left edge is column 4, whose attribute is digits 8 and 9; digits 6 and 7 belong
    // to column 3, just outside.
    EXPECT_EQ(dump["attrs"][2].get<std::string>().substr(8, 2), "70");
    EXPECT_EQ(dump["attrs"][2].get<std::string>().substr(6, 2), "07");
}

TEST_F(Screen, BellsAreCountedAndEachConsoleCallIsOneWrite) {
    platform::SoundBell();
    platform::SoundBell();
    Put(0, 0, 'a', 0x07);
    platform::ScrollUp(1, 0x07, {0, 0}, {79, 24});
    const auto dump = Dump();
    EXPECT_EQ(dump["bells"], 2);
    // Two bells, one character and one scroll make 4; the cursor move inside Put is not counted.
    EXPECT_EQ(dump["operations"]["console-write"], 4);
}

TEST_F(Screen, SetVideoModeClearsToTextOfItsWidth) {
    Machine("[screen]\nmode = 0x12\n");
    EXPECT_EQ(platform::GetVideoMode(), 0x12);
    platform::SetVideoMode(3);
    EXPECT_EQ(platform::GetVideoMode(), 3);
    EXPECT_EQ(platform::ScreenColumns(), 80);
    EXPECT_EQ(platform::ScreenRows(), 25);
    platform::SetVideoMode(1);
    EXPECT_EQ(platform::ScreenColumns(), 40);
    EXPECT_EQ(Dump()["text"][0].get<std::string>().size(), 40u);
}

TEST_F(Screen, WriteOutsideTheScreenIsDropped) {
    Put(80, 0, 'q', 0x07);
    Put(0, 25, 'q', 0x07);
    const auto dump = Dump();
    for (const auto& row : dump["text"]) EXPECT_EQ(row.get<std::string>().find('q'), std::string::npos);
}

TEST_F(Screen, ConsoleWriteFaultPressesBreak) {
    Machine("[[fault]]\non = 'console-write'\nnth = 2\nbreak = true\n");
    static volatile uint8_t flag = 0;
    // A static is initialized once per process, so a repeated run of the test needs this reset.
    flag = 0;
    platform::InstallBreakHook(&flag);
    Put(0, 0, 'a', 0x07);
    EXPECT_EQ(flag, 0);
    Put(1, 0, 'b', 0x07);
    EXPECT_EQ(flag, 1);
}

struct GlyphCase {
    uint8_t character;
    const char* glyph;
};

const GlyphCase GlyphCases[] = {
    {0x00, " "}, {0x01, "☺"}, {0x07, "•"}, {0x1A, "→"}, {0x41, "A"}, {0x7F, "⌂"},
    {0x82, "é"}, {0xB0, "░"}, {0xC4, "─"}, {0xCD, "═"}, {0xE1, "ß"}, {0xFE, "■"},
};

class Glyph : public testing::TestWithParam<GlyphCase> {};

TEST_P(Glyph, ShowsTheCp437Picture) { EXPECT_EQ(vpc::GlyphOf(GetParam().character), GetParam().glyph); }

INSTANTIATE_TEST_SUITE_P(Cp437, Glyph, testing::ValuesIn(GlyphCases));

}  // namespace
}  // namespace bootward::test
