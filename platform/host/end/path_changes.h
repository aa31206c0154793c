// SPDX-License-Identifier: MIT
// The lines on stderr of the records a run noted as changed
// (platform/notes.h), one a record, after the screen's rows.
#pragma once

namespace bootward::vpc {

void WritePathChanges();

}  // namespace bootward::vpc
