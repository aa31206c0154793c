// SPDX-License-Identifier: MIT
// One-sector transfers through the BIOS disk services, int 13h.
#pragma once
#include <cstdint>

#include "platform/interrupts.h"
#include "shared/boot_records.h"

namespace bootward {

constexpr uint8_t ReadSectorsFunction = 0x02;
constexpr uint8_t WriteSectorsFunction = 0x03;
constexpr uint8_t ExtensionsCheckFunction = 0x41;
constexpr uint8_t ExtendedReadFunction = 0x42;

// One attempt, no reset: sets AH, AL = 1, CH, CL, DH, DL (the low 8 bits of
// each argument) and ES:BX = the buffer, raises int 13h through the vector
// as it stands now, and returns the block as the handler left it.
platform::RegisterBlock TransferSector(uint8_t function, uint16_t drive, uint16_t cylinder, uint16_t sector,
                                       uint16_t head, SectorBuffer& buffer);

// Reads one sector at its logical number through the int 13h extensions:
// 41h (BX = 55AAh, DL) asks for them, and only an answer of CF clear, BX =
// AA55h and CX bit 0 set lets 42h read from a disk address packet (16
// bytes: size 10h, 0, count 1, the buffer's offset and segment, the 64-bit
// LBA) at DS:SI. Without them the block comes back with the carry set, as
// from a failed read: never a CHS read in their place. One attempt of each,
// through the vector as it stands now.
platform::RegisterBlock TransferSectorAtLba(uint16_t drive, uint32_t lba, SectorBuffer& buffer);

// Reads the sector at the start of a partition entry (or FirstSectorEntry):
// at its LBA when StartLba names one, else by function 02h at its CHS
// bytes as stored.
platform::RegisterBlock TransferStartSector(uint16_t drive, const uint8_t* entry, SectorBuffer& buffer);

// Two sectors side by side: a 64 KiB boundary of physical memory runs
// through one of them at most.
struct SectorPair {
    SectorBuffer sectors[2];
};

// The sector of the pair that no 64 KiB boundary of physical memory runs
// through, where the machine sees the pair. Many BIOSes refuse a disk
// transfer whose buffer crosses one (status 09h; a diskette's goes through
// DMA), and where a buffer lies depends on the segment DOS loads the
// program at: the tools transfer every sector into or out of such a sector.
SectorBuffer& UnbrokenSector(SectorPair& pair);

// The two disk messages, chosen by DL as the call returned it: 80 or more
// "Disk read error", below "Disk read error: disk in drive? ". Ends through
// FatalExit without the usage line.
[[noreturn]] void DiskErrorExit(uint8_t returnedDrive);

// Reads one sector; returns only when the carry flag came back clear.
void ReadSector(uint16_t drive, uint16_t cylinder, uint16_t sector, uint16_t head, SectorBuffer& buffer);

// Reads as TransferStartSector does; returns only when the read succeeded.
void ReadStartSector(uint16_t drive, const uint8_t* entry, SectorBuffer& buffer);

// Writes one sector; refuses any drive above 0 ("You must be out of your
// mind!") without writing, and returns only when the write succeeded.
void WriteSector(int16_t drive, uint16_t cylinder, uint16_t sector, uint16_t head, SectorBuffer& buffer);

}  // namespace bootward
