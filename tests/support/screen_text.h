// SPDX-License-Identifier: MIT
// A screen's text as the tests compare it, whichever PC showed it.
#pragma once
#include <string>
#include <vector>

namespace bootward::test {

// A row without its trailing blanks (and the zero bytes of cells never written).
std::string TrimmedRowText(std::string row);

// Rows 1..last holding any visible character, each trimmed, joined with '\n'.
std::string ScreenTextOf(const std::vector<std::string>& rows);

}  // namespace bootward::test
