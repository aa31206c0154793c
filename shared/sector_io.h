// SPDX-License-Identifier: MIT
// One-sector transfers through the BIOS disk services, int 13h.
#pragma once
#include <cstdint>

#include "platform/interrupts.h"
#include "shared/boot_records.h"

constexpr uint8_t ReadSectorsFunction = 0x02;
constexpr uint8_t WriteSectorsFunction = 0x03;

// One attempt, no reset: sets AH, AL = 1, CH, CL, DH, DL (the low 8 bits of
// each argument) and ES:BX = the buffer, raises int 13h through the vector
// as it stands now, and returns the block as the handler left it.
platform::RegisterBlock TransferSector(uint8_t function, uint16_t drive, uint16_t cylinder,
                                       uint16_t sector, uint16_t head, SectorBuffer& buffer);

// The two disk messages, chosen by DL as the call returned it: 80 or more
// "Disk read error", below "Disk read error: disk in drive? ". Ends through
// FatalExit without the usage line.
[[noreturn]] void DiskErrorExit(uint8_t returnedDrive);

// Reads one sector; returns only when the carry flag came back clear.
void ReadSector(uint16_t drive, uint16_t cylinder, uint16_t sector, uint16_t head,
                SectorBuffer& buffer);

// Writes one sector; refuses any drive above 0 ("You must be out of your
// mind!") without writing, and returns only when the write succeeded.
void WriteSector(int16_t drive, uint16_t cylinder, uint16_t sector, uint16_t head,
                 SectorBuffer& buffer);
