// SPDX-License-Identifier: MIT
// The ROM of each BIOS profile: entry addresses, the code bytes there, and
// the vector table as the BIOS leaves it.
#include "platform/host/bios/bios.h"
#include "platform/host/machine/machine.h"

namespace bootward::vpc {
namespace {

struct RomEntry {
    platform::FarAddress address;
    std::array<uint8_t, 4> code;
};

struct ProfileRom {
    RomEntry diskEntry;      // behind int 13h: the fixed-disk routine
    RomEntry disketteEntry;  // behind int 40h: the diskette routine
};

// The AT's fixed-disk routine starts by sorting diskette requests out
// (sti; cmp dl,80h); the XT's controller ROM saves registers first
// (sti; push ds; push dx; push bx).
constexpr ProfileRom AtRom{{{0x2E8A, 0xF000}, {0xFB, 0x80, 0xFA, 0x80}},
                           {{0xEC59, 0xF000}, {0xFB, 0x1E, 0x50, 0x53}}};
constexpr ProfileRom XtHdcRom{{{0x07A3, 0xC800}, {0xFB, 0x1E, 0x52, 0x53}},
                              {{0xEC59, 0xF000}, {0xFB, 0x1E, 0x50, 0x53}}};

constexpr uint8_t IretOpcode = 0xCF;

const ProfileRom& RomOf(BiosProfile profile) { return profile == BiosProfile::XtHdc ? XtHdcRom : AtRom; }

void PlaceCode(const RomEntry& entry) { WriteMemory(Linear(entry.address), entry.code.data(), 4); }

}  // namespace

platform::FarAddress RomDiskEntry(BiosProfile profile) { return RomOf(profile).diskEntry.address; }

void InstallRom(BiosProfile profile) {
    const ProfileRom& rom = RomOf(profile);
    WriteMemory(Linear(BiosIretEntry), &IretOpcode, 1);
    WriteEveryVector(BiosIretEntry);
    PlaceCode(rom.diskEntry);
    PlaceCode(rom.disketteEntry);
    RegisterHandler(rom.diskEntry.address, "rom", FixedDiskService);
    RegisterHandler(rom.disketteEntry.address, "rom", DisketteService);
    WriteVector(platform::DiskInterrupt, rom.diskEntry.address);
    WriteVector(platform::DisketteInterrupt, rom.disketteEntry.address);
}

}  // namespace bootward::vpc
