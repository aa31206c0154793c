// SPDX-License-Identifier: MIT
// The compare tool's installation record, as the program file carries it.
#include "shared/install_record.h"

namespace bootward {

volatile InstallRecord Installation = {
    {InstallMarkerByte(0), InstallMarkerByte(1), InstallMarkerByte(2), InstallMarkerByte(3),
     InstallMarkerByte(4), InstallMarkerByte(5), InstallMarkerByte(6), InstallMarkerByte(7)},
    PlaceholderInt40Vector,
    PlaceholderDiskEntry,
    {PlaceholderEntryBytes, PlaceholderEntryBytes},
};

}  // namespace bootward
