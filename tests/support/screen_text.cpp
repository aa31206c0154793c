// SPDX-License-Identifier: MIT
// A screen's text as the tests compare it.
#include "tests/support/screen_text.h"

namespace bootward::test {

// Trims screen rows and joins them into one text, keeping blank rows between visible ones but
// dropping those at the end.
std::string TrimmedRowText(std::string row) {
    while (!row.empty() && (row.back() == ' ' || row.back() == '\0')) row.pop_back();
    return row;
}

std::string ScreenTextOf(const std::vector<std::string>& rows) {
    // A count, not an index: "A", "", "B", " " give 3, and all-blank rows 0.
    size_t last = 0;
    for (size_t row = 0; row < rows.size(); ++row)
        if (!TrimmedRowText(rows[row]).empty()) last = row + 1;
    std::string text;
    for (size_t row = 0; row < last; ++row) {
        if (row > 0) text += '\n';
        text += TrimmedRowText(rows[row]);
    }
    return text;
}

}  // namespace bootward::test
