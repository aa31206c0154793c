// SPDX-License-Identifier: MIT
// The installation record: six words inside the compare tool's program file
// that tie it to one computer's ROM disk routine.
#pragma once
#include <cstdint>

#include "platform/memory.h"

namespace bootward {

// The installer finds the record by the eight marker bytes in front of it.
// The marker is kept here complemented, so that only the record itself holds
// it in plain form and it appears exactly once in the program file.
constexpr uint16_t InstallMarkerLength = 8;
constexpr uint8_t InstallMarkerComplement[InstallMarkerLength] = {
    0x14, 0xAC, 0xA8, 0xAD, 0xBA, 0xBC, 0xEC, 0xBF};  // EBh "SWREC" 13h 40h, complemented

constexpr uint8_t InstallMarkerByte(uint16_t index) {
    return static_cast<uint8_t>(~InstallMarkerComplement[index]);
}

struct InstallRecord {
    uint8_t marker[InstallMarkerLength];
    platform::FarAddress Int40Vector;  // int 40h as it was at installation
    platform::FarAddress DiskEntry;    // the ROM disk routine, int 13h while reading
    uint16_t EntryBytes[2];            // bytes 0-1 and 2-3 found at DiskEntry
};

static_assert(sizeof(platform::FarAddress) == 4);
static_assert(sizeof(InstallRecord) == 20);

// The six words, in file order, right after the marker.
constexpr uint16_t InstallWordsOffset = InstallMarkerLength;
constexpr uint16_t InstallWordsLength = 12;

// Until installation the record holds these; the DiskEntry segment lies
// below the ROM area, so an uninstalled program refuses every computer.
constexpr platform::FarAddress PlaceholderInt40Vector = {0x0000, 0x0000};
constexpr platform::FarAddress PlaceholderDiskEntry = {0x0000, 0x0000};
constexpr uint16_t PlaceholderEntryBytes = 0x0000;

// A disk entry below this segment is not in the ROM area: the compare tool
// refuses it, and the installer warns when it records one.
constexpr uint16_t RomAreaSegment = 0xC000;

// The record in the compare tool; read only through volatile accesses, so
// that the words patched into the file are the ones the program tests.
extern volatile InstallRecord Installation;

}  // namespace bootward
