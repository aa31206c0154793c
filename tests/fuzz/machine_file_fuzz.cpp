// SPDX-License-Identifier: MIT
// Fuzz target: arbitrary text as a machine file. The loader must refuse it
// with one line naming the file, or accept it; an accepted machine whose
// drives use the target's own small image is built and its disks read
// through int 13h, with canary bytes around the sector buffer.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/host/machine/machine.h"
#include "platform/host/machine/machine_config.h"
#include "platform/interrupts.h"
#include "platform/memory.h"
#include "tests/fuzz/fuzz_folder.h"

namespace bootward {

namespace {

namespace fs = std::filesystem;
using bootward::vpc::MachineConfig;

constexpr std::string_view FileName = "fuzz.toml";
constexpr const char* ImageName = "d.img";
constexpr size_t ImageSize = 368640;  // a 360K diskette; also a small hard disk
constexpr uint8_t Canary = 0xC5;
constexpr size_t CanaryLength = 16;

using bootward::fuzz::Require;

void FillFolder(const fs::path& folder) {
    std::ofstream(folder / ImageName, std::ios::binary) << std::string(ImageSize, '\xF6');
}

// A folder of this process holding the one image a machine may name.
const fs::path& Folder() { return bootward::fuzz::ProcessFolder(FillFolder); }

bool UsesOnlyOwnImage(const MachineConfig& config) {
    for (const auto& drive : config.drives)
        if (drive.image && fs::weakly_canonical(*drive.image) != Folder() / ImageName) return false;
    return true;
}

struct CanariedSector {
    std::array<uint8_t, CanaryLength> before;
    std::array<uint8_t, 512> sector;
    std::array<uint8_t, CanaryLength> after;
};

void ReadThroughInt13(uint8_t drive, uint8_t cylinder, uint8_t sector, uint8_t head) {
    CanariedSector buffer{};
    buffer.before.fill(Canary);
    buffer.after.fill(Canary);
    const platform::FarAddress address = platform::FarAddressOf(&buffer.sector, 512);
    platform::RegisterBlock registers{};
    registers.ax = platform::MakeWord(0x02, 1);
    registers.bx = address.offset;
    registers.cx = platform::MakeWord(cylinder, sector);
    registers.dx = platform::MakeWord(head, drive);
    registers.es = address.segment;
    platform::RaiseInterrupt(0x13, registers);
    for (const uint8_t byte : buffer.before) Require(byte == Canary);
    for (const uint8_t byte : buffer.after) Require(byte == Canary);
    Require(platform::LowByte(registers.dx) == drive);
    if ((registers.flags & platform::CarryFlag) == 0) Require(platform::HighByte(registers.ax) == 0);
    if ((registers.flags & platform::CarryFlag) != 0) Require(platform::HighByte(registers.ax) != 0);
}

void ReadEveryDrive(const MachineConfig& config, uint8_t variety) {
    for (size_t index = 0; index < config.drives.size(); ++index) {
        const uint8_t drive = bootward::vpc::DriveNumberOf(index);
        ReadThroughInt13(drive, 0, 1, 0);
        ReadThroughInt13(drive, variety, static_cast<uint8_t>(variety | 1),
                         static_cast<uint8_t>(variety >> 4));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bootward::vpc::ParseResult parsed =
        bootward::vpc::ParseMachineFile(text, std::string(FileName), Folder());
    if (parsed.Refused()) {
        Require(parsed.Why().find('\n') == std::string::npos);
        Require(parsed.Why().find(FileName) != std::string::npos);
        return 0;
    }
    if (!UsesOnlyOwnImage(parsed.Value())) return 0;
    const bootward::vpc::Refusable<void> built = bootward::vpc::BuildMachine(parsed.Value());
    if (built.Refused()) {
        Require(built.Why().find('\n') == std::string::npos);
        return 0;
    }
    bootward::vpc::Run().inProcess = true;  // lines meant for stderr stay in the machine
    ReadEveryDrive(parsed.Value(), size == 0 ? 0 : data[size / 2]);
    return 0;
}

}  // namespace bootward
