// SPDX-License-Identifier: MIT
// Interrupt dispatch through the vector table, and the native handlers that
// live at far addresses.
#include "platform/interrupts.h"

#include "platform/host/bios/bios.h"
#include "platform/host/machine/chs.h"
#include "platform/host/machine/machine.h"

namespace bootward::vpc {

// Runs native routines when an interrupt's vector leads to their address. Routines sit in a table
// keyed by linear address; raising an interrupt reads its vector from the machine's memory, looks
// up the routine there and passes it the caller's registers, which carry both request and answer.
// Disk interrupts are also logged, the request captured before the routine runs and the outcome
// after it.
void RegisterHandler(platform::FarAddress address, std::string kind,
                     std::function<void(platform::RegisterBlock&)> routine) {
    Memory().handlers[Linear(address)] = Handler{std::move(kind), std::move(routine)};
}

const Handler* HandlerAt(platform::FarAddress address) {
    const auto found = Memory().handlers.find(Linear(address));
    return found == Memory().handlers.end() ? nullptr : &found->second;
}

void EnterHandlerAt(platform::FarAddress address, platform::RegisterBlock& registers) {
    const Handler* handler = HandlerAt(address);
    if (handler == nullptr) return;  // IRET: the registers come back as they went in
    // The handler may replace itself (a hook re-registered), so run a copy.
    const auto routine = handler->routine;
    routine(registers);
}

}  // namespace bootward::vpc

namespace bootward::platform {

using namespace bootward::vpc;

void RaiseInterrupt(uint8_t number, RegisterBlock& registers) {
    const FarAddress vector = ReadVector(number);
    // The caller's flags are replaced, so a carry left by an earlier call is not logged as this
    // one's.
    registers.flags = MachineFlags;
    if (number != DiskInterrupt) {
        EnterHandlerAt(vector, registers);
        return;
    }
    const Handler* handler = HandlerAt(vector);
    const Chs chs = ChsOfRegisters(registers.cx, registers.dx);
    // Taken before the handler runs, since it answers in the same registers: function 08h
    // overwrites CX and DH, and AH becomes the status.
    DiskCall call{HighByte(registers.ax),
                  LowByte(registers.dx),
                  chs.cylinder,
                  chs.head,
                  chs.sector,
                  handler == nullptr ? "none" : handler->kind,
                  false,
                  0};
    // An extended read's address is in its packet, whose count the disk service zeroes until the
    // read succeeds.
    if (call.function == 0x42) {
        const DiskAddressPacket packet = ReadDiskAddressPacket(registers);
        call.lba = packet.lba;
        call.count = packet.count;
    }
    EnterHandlerAt(vector, registers);
    call.carry = (registers.flags & CarryFlag) != 0;
    // With no handler, AH still holds the function number.
    call.status = HighByte(registers.ax);
    Disks().calls.push_back(call);
}

FarAddress GetInterruptVector(uint8_t number) { return ReadVector(number); }

void SetInterruptVector(uint8_t number, FarAddress vector) { WriteVector(number, vector); }

}  // namespace bootward::platform
