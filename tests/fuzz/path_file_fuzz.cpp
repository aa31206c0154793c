// SPDX-License-Identifier: MIT
// Fuzz target: a whole check of the real boot path program, in process,
// over an arbitrary path file and arbitrary first sectors of the disk, on a
// virtual PC it was installed on. Whatever the bytes, the run ends with 0
// (the file is the path as it is) or 255 (a refusal or a report), never a
// runtime error, and every vector is back as found.
//
// Input: one byte of choices (bit 0: the file's CRC-32 made right after the
// bytes are taken, so that what lies behind the CRC is reached; bit 1: no
// key for the report's wait), then the disk's first three sectors, then the
// file's bytes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/bios/bios.h"
#include "platform/host/machine/machine.h"
#include "platform/host/run/virtual_pc.h"
#include "platform/interrupts.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "shared/install_record.h"
#include "tests/fuzz/fuzz_folder.h"

namespace bootward {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr size_t Sector = 512;
constexpr size_t DiskSectorsTaken = 3;
constexpr size_t DiskSize = 4096 * Sector;  // 2 MiB: 4 cylinders of 32 heads and 32 sectors
constexpr uint8_t CheckedVectors[] = {0x13, 0x1B, 0x23, 0x24, 0x40};

using bootward::fuzz::Require;

void FillFolder(const fs::path& folder) {
    std::ofstream(folder / "hard.img", std::ios::binary) << std::string(DiskSize, '\0');
}

const fs::path& Folder() { return bootward::fuzz::ProcessFolder(FillFolder); }

void WriteAt(const fs::path& path, const Bytes& bytes, int flags) {
    const int fd = open(path.c_str(), O_WRONLY | flags, 0644);
    Require(fd >= 0);
    Require(pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
    close(fd);
}

std::string MachineText(bool keyForWait) {
    return std::string(
               "[drives.C]\nimage = \"hard.img\"\nformat = \"raw\"\ncylinders = 4\nheads = 32\n"
               "sectors = 32\n[keyboard]\nkeys = [") +
           (keyForWait ? "\"Enter\"" : "") + "]\n";
}

void Install() {
    const platform::FarAddress int40 = platform::GetInterruptVector(0x40);
    const platform::FarAddress entry = bootward::vpc::RomDiskEntry(bootward::vpc::BiosProfile::At);
    const platform::FarWords bytes = platform::ReadFarMemory(entry);
    Installation.Int40Vector.offset = int40.offset;
    Installation.Int40Vector.segment = int40.segment;
    Installation.DiskEntry.offset = entry.offset;
    Installation.DiskEntry.segment = entry.segment;
    Installation.EntryBytes[0] = bytes.first;
    Installation.EntryBytes[1] = bytes.second;
}

uint32_t Crc32(const Bytes& bytes, size_t length) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t index = 0; index < length; ++index) {
        crc ^= bytes[index];
        for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (crc & 1 ? 0xEDB88320u : 0u);
    }
    return ~crc;
}

void Reseal(Bytes& file) {
    if (file.size() < 4) return;
    const uint32_t crc = Crc32(file, file.size() - 4);
    for (size_t index = 0; index < 4; ++index)
        file[file.size() - 4 + index] = static_cast<uint8_t>(crc >> (8 * index));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return -1;
    const uint8_t choices = data[0];
    const size_t diskEnd = std::min(size, 1 + DiskSectorsTaken * Sector);
    Bytes disk(data + 1, data + diskEnd);
    disk.resize(DiskSectorsTaken * Sector, 0);
    Bytes file(data + diskEnd, data + size);
    if ((choices & 1) != 0) Reseal(file);

    const fs::path& folder = Folder();
    WriteAt(folder / "hard.img", disk, 0);
    WriteAt(folder / "P.PTH", file, O_CREAT | O_TRUNC);
    Require(!bootward::vpc::LoadMachine(MachineText((choices & 2) == 0), folder).Refused());
    Install();
    const std::string tail = "C: " + (folder / "P.PTH").string();
    Require(tail.size() <= platform::MaxCommandTail);
    bootward::vpc::SetCommandTail(tail);
    const int exitCode = bootward::vpc::RunProgram(ProgramMain);

    Require(exitCode == 0 || exitCode == 255);
    const bootward::vpc::RunState& run = bootward::vpc::Run();
    for (const uint8_t number : CheckedVectors)
        Require(bootward::vpc::ReadVector(number) == run.vectorsAtStart[number]);
    WriteAt(folder / "hard.img", Bytes(DiskSectorsTaken * Sector, 0), 0);
    return 0;
}

}  // namespace bootward
