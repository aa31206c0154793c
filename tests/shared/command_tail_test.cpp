// SPDX-License-Identifier: MIT
// Splitting the command tail into arguments: at every control code and
// blank, the length and not a terminator ending it, nothing else special.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "shared/command_tail.h"

namespace bootward::test {
namespace {

// SplitCommandTail keeps its result in shared state, which ArgumentCount and Argument read until
// the next split. Arguments count from one. They are copied into strings here, so the returned
// list outlives a later split.
std::vector<std::string> SplitArguments(const std::string& tail) {
    SplitCommandTail(tail.data(), static_cast<uint16_t>(tail.size()));
    std::vector<std::string> arguments;
    for (uint8_t number = 1; number <= ArgumentCount(); ++number) arguments.emplace_back(Argument(number));
    return arguments;
}

struct SplitCase {
    const char* name;
    std::string tail;
    std::vector<std::string> arguments;
};

void PrintTo(const SplitCase& value, std::ostream* out) { *out << value.name; }

class CommandTails : public testing::TestWithParam<SplitCase> {};

TEST_P(CommandTails, Arguments) { EXPECT_EQ(SplitArguments(GetParam().tail), GetParam().arguments); }

// The control-code case passes its length, since the zero byte would otherwise end the string: six
// letters and five separators make 11. Its literal is broken after each hex escape because a
// letter such as b would be read as another hex digit. Bytes from 80h up have to be compared as
// unsigned; as negative chars they would fall below the blank and separate.
const SplitCase SplitCases[] = {
    {"Empty", "", {}},
    {"OnlySeparators", " \t \x01\x1F ", {}},
    {"BlanksAroundAndBetween", "  A:   BOOT.IMG  ", {"A:", "BOOT.IMG"}},
    {"TabSeparates", "A:\tBOOT.IMG", {"A:", "BOOT.IMG"}},
    {"EveryControlCodeSeparates",
     std::string("a\x01"
                 "b\x0D"
                 "c\x1F"
                 "d\x20"
                 "e\x00"
                 "f",
                 11),
     {"a", "b", "c", "d", "e", "f"}},
    {"QuotesAreOrdinary", "\"my file\" 'x'", {"\"my", "file\"", "'x'"}},
    {"QuotedWordKeepsBothQuotes", "\"BOOT.IMG\"", {"\"BOOT.IMG\""}},
    {"HighBytesBelongToArguments", "\x80\xFF \xA0x\xE9", {"\x80\xFF", "\xA0x\xE9"}},
    {"ExclamationIsTheFirstArgumentByte", "! !!", {"!", "!!"}},
    {"SlashAndColonAreOrdinary", "/a:b c:/d", {"/a:b", "c:/d"}},
    {"CaseIsKept", "a: Boot.Img", {"a:", "Boot.Img"}},
};
INSTANTIATE_TEST_SUITE_P(Tails, CommandTails, testing::ValuesIn(SplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SplitCommandTail, LengthNotTerminatorEndsTheTail) {
    const std::string tail = "A: BOOT.IMG";
    // The first four bytes are "A: B", so the second argument is cut to one letter.
    SplitCommandTail(tail.data(), 4);
    ASSERT_EQ(ArgumentCount(), 2);
    EXPECT_EQ(Argument(2), "B");
}

// 64 letters and the 63 blanks between them make 127 bytes, the longest tail DOS passes, so no
// such tail can hold more arguments.
TEST(SplitCommandTail, AFullTailHoldsSixtyFourArguments) {
    std::string tail;
    for (int argument = 0; argument < 64; ++argument) tail += argument == 0 ? "x" : " x";
    ASSERT_EQ(tail.size(), 127u);
    const auto arguments = SplitArguments(tail);
    EXPECT_EQ(arguments.size(), 64u);
    EXPECT_EQ(arguments.back(), "x");
}

TEST(SplitCommandTail, ArgumentsBeyondTheCountAreEmpty) {
    SplitArguments("one two");
    EXPECT_EQ(Argument(0), "");
    EXPECT_EQ(Argument(3), "");
    EXPECT_EQ(Argument(255), "");
}

TEST(SplitCommandTail, ASecondSplitReplacesTheFirst) {
    SplitArguments("a b c");
    EXPECT_EQ(SplitArguments("d"), std::vector<std::string>{"d"});
    // Number 2 was "b" after the first split; a leftover count or entry would show it here.
    EXPECT_EQ(Argument(2), "");
}

}  // namespace
}  // namespace bootward::test
