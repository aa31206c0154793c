// SPDX-License-Identifier: MIT
// The virtual PC's lines on stderr at the end of a run, after the screen's
// rows: for each DOS message whose cause or cure is the host's, one line
// that says it in Linux terms.
#pragma once
#include <string>

namespace bootward::vpc {

// In this order, each only when its case holds: the file call behind a
// runtime error (the file and the system's reason), the tool's own closing
// lines (the compare tool's records that differ), a host option given
// among the DOS arguments, the hard disk without an active partition, and
// the compare tool that is not installed. `rows` are the screen's rows as
// ScreenRowsText renders them.
void WriteEndLines(const std::string& rows);

}  // namespace bootward::vpc
