// SPDX-License-Identifier: MIT
// Fuzz target: arbitrary bytes as the disk image a drive names, told by its
// content (any format of the formats' table, raw included), with a second
// file beside it that the image may name as its parent, backing file or
// extent. The machine is built from a machine file naming the image, as a
// run builds it; then the BIOS reads of a check are made through int 13h:
// the partition table, each used entry's boot sector, and sectors the input
// picks. The machine must be refused with one line or built; each read must
// give a status, leave the bytes around its buffer alone, and give the same
// status and bytes when made again; and neither file may change.
//
// Input: a 4-byte big-endian length N, the N bytes of the image (disk.img),
// then the rest as the file beside it (parent.img). An input shorter than
// four bytes, or whose N runs past its end, is the image alone. The folder
// also holds a pipe (pipe.img) and a folder (folder.img) for an image to
// name, which must be refused without waiting.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/machine/chs.h"
#include "platform/host/machine/machine.h"
#include "platform/host/run/virtual_pc.h"
#include "platform/interrupts.h"
#include "platform/memory.h"
#include "tests/fuzz/fuzz_folder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using bootward::fuzz::Require;

constexpr uint8_t Canary = 0xC5;
constexpr size_t CanaryLength = 16;
constexpr uint8_t HardDisk = 0x80;

void FillFolder(const fs::path& folder) {
    Require(mkfifo((folder / "pipe.img").c_str(), 0600) == 0);
    fs::create_directory(folder / "folder.img");
}

const fs::path& Folder() { return bootward::fuzz::ProcessFolder(FillFolder); }

void WriteFile(const fs::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Require(out.good());
}

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct CanariedSector {
    std::array<uint8_t, CanaryLength> before;
    std::array<uint8_t, 512> sector;
    std::array<uint8_t, CanaryLength> after;
};

struct SectorRead {
    uint8_t status;
    std::array<uint8_t, 512> bytes;
};

// One sector at cylinder/head/sector through int 13h function 02h.
SectorRead ReadSector(uint16_t cylinder, uint8_t head, uint8_t sector) {
    CanariedSector buffer{};
    buffer.before.fill(Canary);
    buffer.after.fill(Canary);
    const platform::FarAddress address = platform::FarAddressOf(&buffer.sector, 512);
    platform::RegisterBlock registers{};
    registers.ax = platform::MakeWord(0x02, 1);
    registers.bx = address.offset;
    registers.cx = bootward::vpc::ChsCx(cylinder, sector);
    registers.dx = platform::MakeWord(head, HardDisk);
    registers.es = address.segment;
    platform::RaiseInterrupt(platform::DiskInterrupt, registers);
    for (const uint8_t byte : buffer.before) Require(byte == Canary);
    for (const uint8_t byte : buffer.after) Require(byte == Canary);
    const uint8_t status = platform::HighByte(registers.ax);
    Require(((registers.flags & platform::CarryFlag) != 0) == (status != 0));
    return {status, buffer.sector};
}

// Read twice: a disk gives the same answer for the same sector.
SectorRead ReadSteadily(uint16_t cylinder, uint8_t head, uint8_t sector) {
    const SectorRead first = ReadSector(cylinder, head, sector);
    const SectorRead again = ReadSector(cylinder, head, sector);
    Require(first.status == again.status);
    if (first.status == 0) Require(first.bytes == again.bytes);
    return first;
}

// The BIOS reads of a check: the partition table, then the boot sector of
// each used entry at the CHS address the entry gives; then the sectors the
// input's last bytes pick.
void ReadAsACheckDoes(const uint8_t* data, size_t size) {
    const SectorRead table = ReadSteadily(0, 0, 1);
    if (table.status == 0 && table.bytes[510] == 0x55 && table.bytes[511] == 0xAA)
        for (size_t entry = 0; entry < 4; ++entry) {
            const uint8_t* at = table.bytes.data() + 446 + 16 * entry;
            if (at[4] == 0) continue;
            ReadSteadily(static_cast<uint16_t>(at[3] | (at[2] & 0xC0) << 2), at[1], at[2] & 0x3F);
        }
    for (size_t pick = 0; pick < 3 && pick * 4 + 4 <= size; ++pick) {
        const uint8_t* at = data + size - 4 * (pick + 1);
        ReadSteadily(static_cast<uint16_t>(at[0] | (at[1] & 3) << 8), at[2], at[3]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t imageSize = size;
    const uint8_t* image = data;
    if (size >= 4) {
        const size_t declared =
            size_t{data[0]} << 24 | size_t{data[1]} << 16 | size_t{data[2]} << 8 | data[3];
        if (declared <= size - 4) {
            imageSize = declared;
            image = data + 4;
        }
    }
    const fs::path& folder = Folder();
    WriteFile(folder / "disk.img", image, imageSize);
    const uint8_t* parent = image + imageSize;
    const size_t parentSize = image == data ? 0 : size - 4 - imageSize;
    WriteFile(folder / "parent.img", parent, parentSize);
    const Bytes diskBefore = ReadFile(folder / "disk.img");
    const Bytes parentBefore = ReadFile(folder / "parent.img");

    const std::string refusal =
        bootward::vpc::LoadMachine("[drives.C]\nimage = \"disk.img\"\n", folder).refusal;
    Require(refusal.find('\n') == std::string::npos);
    if (refusal.empty()) {
        bootward::vpc::Run().inProcess = true;  // lines meant for stderr stay in the machine
        ReadAsACheckDoes(data, size);
    }
    Require(ReadFile(folder / "disk.img") == diskBefore);
    Require(ReadFile(folder / "parent.img") == parentBefore);
    return 0;
}
