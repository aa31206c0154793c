// SPDX-License-Identifier: MIT
// Memory-resident programs loaded before the tool: each hooks its vector
// as a loaded program does and chains to the vector it found.
#include "platform/host/bios/bios.h"
#include "platform/host/machine/machine.h"

namespace bootward::vpc {
namespace {

using platform::RegisterBlock;

// Residents sit at the top of conventional memory, the first one highest.
constexpr uint16_t TopResidentSegment = 0x9F80;
constexpr uint16_t ResidentSpacing = 0x0040;
constexpr uint16_t ResidentEntryOffset = 0x0100;
// The lowest resident stays above the program's own 64 KiB segment, its
// hooks and storage.
constexpr uint16_t ProgramEndSegment = ProgramSegment + 0x1000;
constexpr size_t MaxResidents = (TopResidentSegment - ProgramEndSegment) / ResidentSpacing + 1;
// pushf; cmp ah,02h: the stealth code looks for reads first.
constexpr uint8_t StealthCode[4] = {0x9C, 0x80, 0xFC, 0x02};

bool Addresses(const RegisterBlock& registers, uint8_t drive, const Chs& sector) {
    return platform::LowByte(registers.dx) == drive && ChsOfRegisters(registers.cx, registers.dx) == sector;
}

// A read of the hidden sector is served from the other one, the caller's
// CX and DX given back as they came; everything else goes on unchanged.
void StealthService(const ResidentConfig& resident, platform::FarAddress chained, RegisterBlock& registers) {
    const bool hiddenRead =
        platform::HighByte(registers.ax) == 0x02 && Addresses(registers, resident.drive, resident.hide);
    if (!hiddenRead) return EnterHandlerAt(chained, registers);
    const uint16_t cx = registers.cx;
    const uint16_t dx = registers.dx;
    SetChs(registers, resident.from);
    EnterHandlerAt(chained, registers);
    registers.cx = cx;
    registers.dx = dx;
}

}  // namespace

Refusable<void> InstallResidents(const MachineConfig& config) {
    if (config.residents.size() > MaxResidents)
        return Refusal("resident[" + std::to_string(MaxResidents + 1) +
                       "]: no room in conventional memory; " + std::to_string(MaxResidents) +
                       " residents fit between the program and A000h");
    uint16_t segment = TopResidentSegment;
    for (const ResidentConfig& resident : config.residents) {
        const platform::FarAddress entry{ResidentEntryOffset, segment};
        const platform::FarAddress chained = ReadVector(platform::DiskInterrupt);
        WriteMemory(Linear(entry), StealthCode, sizeof StealthCode);
        RegisterHandler(entry, "stealth", [resident, chained](RegisterBlock& registers) {
            StealthService(resident, chained, registers);
        });
        WriteVector(platform::DiskInterrupt, entry);
        segment = static_cast<uint16_t>(segment - ResidentSpacing);
    }
    return {};
}

}  // namespace bootward::vpc
