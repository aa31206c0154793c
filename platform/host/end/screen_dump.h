// SPDX-License-Identifier: MIT
// What a run leaves behind: the JSON screen dump and the screen as text.
#pragma once
#include <string>

namespace bootward::vpc {

// The screen dump as JSON: the screen, the vectors now and at the start,
// the drives, the disk calls, the operations counted.
std::string ScreenDumpText();
// The dump to the file the run names (--screen, BOOTWARD_SCREEN), if any; a
// file that cannot be written is named in a line on stderr.
void WriteScreenDump();
// The rows from the first in use to the last as lines of text, a row that
// the screen continued from the row above joined to it.
std::string ScreenRowsText();

}  // namespace bootward::vpc
