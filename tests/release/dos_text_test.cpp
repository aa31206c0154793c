// SPDX-License-Identifier: MIT
// scripts/dos-text on small documents: what it makes of each kind of block,
// and what it refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/fixtures.h"

namespace bootward::test {
namespace {

// Runs the dos-text script on one small Markdown document per case and compares the file it writes
// byte for byte, or checks that it refuses cleanly. Each case gets its own temporary folder, where
// the input, the output and the error text lie side by side.
struct TextCase {
    const char* name;
    const char* markdown;  // UTF-8
    const char* text;      // the expected output, LF for CR LF; nullptr: refused
};

// In the wrapped case the first sixteen words fill exactly 79 columns, so the seventeenth moves
// down. Some literals are split in two because a hex escape takes in every hex digit after it:
// \x93 followed directly by 5.7 would swallow the 5.
const TextCase TextCases[] = {
    {"HeadingsAndParagraph", "# Title\n\n## Part\n\nOne *two* **three** `four`.\n",
     "                                     TITLE\n"
     "                                     =====\n\n\nPart\n====\n\nOne two three four.\n"},
    {"WrappedAtTheWidth",
     "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll mmmm nnnn oooo pppp qqqq\n",
     "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll mmmm nnnn oooo pppp\nqqqq\n"},
    {"NumberInAWrappedLineStaysText", "- A 386 or later: not an 8086, 8088 or\n  286.\n",
     "- A 386 or later: not an 8086, 8088 or 286.\n"},
    {"ListWithCode", "1. Run it:\n\n       SECINST\n\n2. Done.\n",
     "1. Run it:\n\n       SECINST\n\n2. Done.\n"},
    {"TableCellsWrapInTheirColumns",
     "| Code | Meaning |\n|---|---|\n| 255 | "
     "the long explanation of what happened and what to do about it, long enough to wrap |\n",
     "Code  Meaning\n"
     "----  -------------------------------------------------------------------------\n"
     "255   the long explanation of what happened and what to do about it, long\n"
     "      enough to wrap\n"},
    {"SpacesInsideATextKept", "\"Call: SECSTORE [drive] [filenaam]  - see manual\"\n",
     "\"Call: SECSTORE [drive] [filenaam]  - see manual\"\n"},
    {"CodePage437Characters", "A 3\xC2\xBD-inch diskette, 1.4 \xC2\xB5s.\n",
     "A 3\xAB-inch diskette, 1.4 \xE6s.\n"},
    {"TypographicDashBecomesPlain",
     "4.6\xE2\x80\x93"
     "5.7 ms\n",
     "4.6-5.7 ms\n"},
    {"CharacterOutsideCodePage437", "A check mark \xE2\x9C\x93 here.\n", nullptr},
    {"WordWiderThanTheScreen",
     "x"
     "123456789012345678901234567890123456789012345678901234567890123456789012345678901\n",
     nullptr},
};

// GoogleTest finds this by the argument's type and prints the case's name instead of the struct's
// raw bytes.
void PrintTo(const TextCase& entry, std::ostream* out) { *out << entry.name; }

class DosText : public ::testing::TestWithParam<TextCase> {};

TEST_P(DosText, RendersForADosScreen) {
    const TextCase& entry = GetParam();
    TempDir temp;
    std::ofstream(temp / "in.md", std::ios::binary) << entry.markdown;
    const std::string command = "'" BOOTWARD_SOURCE_DIR "/scripts/dos-text' '" + (temp / "in.md").string() +
                                "' '" + (temp / "OUT.TXT").string() + "' 2>'" +
                                (temp / "error.txt").string() + "'";
    // The status is only compared with zero, as its other values are encoded by the system. The
    // shell creates error.txt even when the script prints nothing, so it can be read in both
    // outcomes.
    const int status = std::system(command.c_str());
    const Bytes error = ReadBytes(temp / "error.txt");
    if (entry.text == nullptr) {
        EXPECT_NE(status, 0);
        EXPECT_FALSE(std::filesystem::exists(temp / "OUT.TXT")) << "nothing is written";
        // A search limited to position 0 finds the prefix only at the very start of the message.
        EXPECT_EQ(std::string(error.begin(), error.end()).rfind("dos-text: ", 0), 0u);
        return;
    }
    ASSERT_EQ(status, 0) << std::string(error.begin(), error.end());
    std::string expected;
    // The table is written with bare LF for legibility; each one gains its CR here.
    for (const char* at = entry.text; *at != '\0'; ++at) {
        if (*at == '\n') expected += '\r';
        expected += *at;
    }
    const Bytes got = ReadBytes(temp / "OUT.TXT");
    EXPECT_EQ(std::string(got.begin(), got.end()), expected);
}

// The case names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Documents, DosText, ::testing::ValuesIn(TextCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bootward::test
