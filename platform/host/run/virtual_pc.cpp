// SPDX-License-Identifier: MIT
// The virtual PC in-process: ExitProgram jumps back here instead of ending
// the process.
#include "platform/host/run/virtual_pc.h"

#include "platform/host/bios/bios.h"
#include "platform/host/end/screen_dump.h"
#include "platform/host/machine/machine.h"

namespace bootward::vpc {

Refusable<void> LoadMachine(std::string_view machineFile, const std::filesystem::path& folder) {
    ParseResult parsed = ParseMachineFile(machineFile, "(in-process)", folder);
    // A parse refusal returns here, before anything is built and with the run's in-process flag
    // untouched.
    if (parsed.Refused()) return std::move(parsed).TakeRefusal();
    Refusable<void> built = BuildMachine(parsed.Value());
    // Set even when the build was refused; the caller learns of that from the returned result.
    Run().inProcess = true;
    return built;
}

void SetCommandTail(std::string_view tail) { Run().commandTail = std::string(tail); }

void SetScreenDumpFile(const std::filesystem::path& path) { Run().screenDumpPath = path.string(); }

int RunProgram(void (*entry)()) {
    RunState& run = Run();
    // The jump target lives in this stack frame, so the pointer to it in the run state is valid
    // only until this function returns.
    std::jmp_buf exit;
    run.inProcess = true;
    run.finished = false;
    run.inProcessExit = &exit;
    // setjmp gives 0 when first called, so the entry runs; a later jump to it gives a nonzero
    // value and skips the block.
    if (setjmp(exit) == 0) {
        entry();
        FinishRun(0);
    }
    Run().inProcessExit = nullptr;
    return Run().exitCode;
}

std::string ScreenDump() { return ScreenDumpText(); }

std::vector<std::string> HostNotes() { return Run().hostNotes; }

void PokeBytes(platform::FarAddress address, const std::vector<uint8_t>& bytes) {
    // Only the start address is made linear; the length goes along as a plain byte count.
    WriteMemory(Linear(address), bytes.data(), static_cast<uint32_t>(bytes.size()));
}

std::vector<uint8_t> PeekBytes(platform::FarAddress address, uint32_t length) {
    std::vector<uint8_t> bytes(length);
    ReadMemory(Linear(address), bytes.data(), length);
    return bytes;
}

}  // namespace bootward::vpc
