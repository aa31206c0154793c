// SPDX-License-Identifier: MIT
// The compare tool's lines after its run: where each record it read
// differs from the image it was compared with.
#pragma once

namespace bootward::vpc {

// One line on stderr for each record that differs from its saved copy
// (changed_bytes.h gives the form): a diskette's boot sector, or a hard
// disk's partition-table sector and then the active partition's boot
// sector, in the bytes the program compares. A boot sector changed only in
// its FAT label and serial fields says so. Nothing when nothing differs.
void WriteRecordChanges();

}  // namespace bootward::vpc
