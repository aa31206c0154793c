// SPDX-License-Identifier: MIT
// The installation check and the direct entry into the ROM disk routine.
#include "shared/direct_disk.h"

#include <cstdint>

#include "platform/interrupts.h"
#include "shared/frame.h"
#include "shared/install_record.h"
#include "shared/sector_io.h"

namespace bootward {

platform::FarAddress SavedInt13{};

namespace {

platform::FarAddress RecordedInt40Vector() {
    return platform::FarAddress{Installation.Int40Vector.offset, Installation.Int40Vector.segment};
}

platform::FarAddress RecordedDiskEntry() {
    return platform::FarAddress{Installation.DiskEntry.offset, Installation.DiskEntry.segment};
}

bool RecordFits(platform::FarAddress int40Vector, platform::FarWords entryWords) {
    const platform::FarAddress recordedInt40 = RecordedInt40Vector();
    if (int40Vector.segment != recordedInt40.segment) return false;
    if (int40Vector.offset != recordedInt40.offset) return false;
    if (RecordedDiskEntry().segment < RomAreaSegment) return false;
    if (entryWords.second != Installation.EntryBytes[1]) return false;
    return entryWords.first == Installation.EntryBytes[0];
}

}  // namespace

void CheckInstallation(std::string_view notInstalledMessage) {
    const platform::FarAddress int40Vector = platform::GetInterruptVector(platform::DisketteInterrupt);
    // The entry is read whatever the record holds, before any test.
    const platform::FarWords entryWords = platform::ReadFarMemory(RecordedDiskEntry());
    if (RecordFits(int40Vector, entryWords)) return;
    FatalExit(notInstalledMessage, Usage::Without);
}

void SaveDiskVector() { SavedInt13 = platform::GetInterruptVector(platform::DiskInterrupt); }

void RedirectDiskVector() {
    RegisterCleanUp(RestoreDiskVector);
    platform::SetInterruptVector(platform::DiskInterrupt, RecordedDiskEntry());
}

void RestoreDiskVector() {
    platform::SetInterruptVector(platform::DiskInterrupt, SavedInt13);
    RegisterCleanUp(nullptr);
}

}  // namespace bootward
