// SPDX-License-Identifier: MIT
// Texts in fixed storage and the digits of numbers: what the messages and
// the installer's lines are made of, at their edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "shared/text.h"

namespace bootward::test {
namespace {

// Tests the fixed-size Text, the decimal and hexadecimal digits and Compose by calling them
// directly and comparing whole results. Each test brings its own storage, and the decimal edges
// come from a table of values and digits.
struct DecimalCase {
    int32_t value;
    const char* digits;
};

class Decimals : public testing::TestWithParam<DecimalCase> {};

TEST_P(Decimals, AreTheNumbersDecimalForm) {
    EXPECT_EQ(DecimalOf(GetParam().value).View(), GetParam().digits);
}

// INT32_MIN is the hard edge: its magnitude, 2147483648, does not fit in int32_t, so plain
// negation would overflow.
INSTANTIATE_TEST_SUITE_P(Edges, Decimals,
                         testing::Values(DecimalCase{0, "0"}, DecimalCase{7, "7"}, DecimalCase{-1, "-1"},
                                         DecimalCase{100, "100"}, DecimalCase{-32768, "-32768"},
                                         DecimalCase{INT32_MAX, "2147483647"},
                                         DecimalCase{INT32_MIN, "-2147483648"}));

TEST(FillHex, WritesTheLowDigitsMostSignificantFirstInUpperCase) {
    // The dashes reveal stray writes: two digits change only the first two places and leave "EF-"
    // from the call before.
    char place[6] = "-----";
    FillHex(place, 0xBEEF, 4);
    EXPECT_STREQ(place, "BEEF-");
    FillHex(place, 0x0A5C, 2);
    EXPECT_STREQ(place, "5CEF-");
    FillHex(place, 0x0009, 4);
    EXPECT_STREQ(place, "0009-");
}

TEST(Text, KeepsWhatFitsAndDropsTheRest) {
    Text text{};
    text.Assign(std::string(200, 'a'));
    // Only 55 of these fit after the first 200, which fills the 255 places, so the 'c' is dropped
    // whole.
    text.Append(std::string(100, 'b'));
    text.Append('c');
    ASSERT_EQ(text.length, TextCapacity);
    EXPECT_EQ(text.View(), std::string(200, 'a') + std::string(55, 'b'));
    text.Assign("x");
    EXPECT_EQ(text.View(), "x");
}

TEST(Compose, BuildsTheScratchTextFromItsPartsAnewEachTime) {
    Text name{};
    name.Assign("BOOT.IMG");
    EXPECT_EQ(Compose("The file ", name, ' ', "is not found").View(), "The file BOOT.IMG is not found");
    EXPECT_EQ(Compose("A:").View(), "A:");
}

}  // namespace
}  // namespace bootward::test
