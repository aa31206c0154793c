// SPDX-License-Identifier: MIT
// Fuzz target: a whole compare run of the real compare program, in process,
// over arbitrary boot records and image-file bytes, on a virtual PC it was
// installed on. The run's exit code is checked against a plain model of the
// comparison, and every vector must be back as found.
//
// Input: one byte of choices (bit 0 hard disk, bits 1-2 the image's form,
// bit 3 no key for the report's wait), then the disk's first two sectors,
// then the image file's bytes. A stealth resident hooks int 13h.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
constexpr size_t DiskBytes = 2 * Sector;
constexpr size_t DisketteSize = 163840;  // 160K: 40 cylinders, 1 head, 8 sectors
constexpr uint32_t HardCylinders = 4;
constexpr uint32_t HardHeads = 2;
constexpr uint32_t HardSectors = 8;
constexpr size_t HardDiskSize = HardCylinders * HardHeads * HardSectors * Sector;
constexpr size_t WindowFirst = 30;
constexpr size_t WindowLast = 508;
constexpr uint8_t CheckedVectors[] = {0x13, 0x1B, 0x23, 0x24, 0x40};

using bootward::fuzz::Require;

void FillFolder(const fs::path& folder) {
    std::ofstream(folder / "floppy.img", std::ios::binary) << std::string(DisketteSize, '\0');
    std::ofstream(folder / "hard.img", std::ios::binary) << std::string(HardDiskSize, '\0');
}

const fs::path& Folder() { return bootward::fuzz::ProcessFolder(FillFolder); }

void WriteAt(const fs::path& path, const Bytes& bytes, int flags) {
    const int fd = open(path.c_str(), O_WRONLY | flags, 0644);
    Require(fd >= 0);
    Require(pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// A stealth resident hooked on int 13h after installation: it shows the
// hard disk's second sector in place of its partition table to whoever
// reads through the vector, and makes the redirection visible.
constexpr const char* StealthResident =
    "[[resident]]\nkind = \"stealth\"\ndrive = \"C\"\n"
    "hide = { cylinder = 0, head = 0, sector = 1 }\nfrom = { cylinder = 0, head = 0, sector = 2 }\n";

// The disks are raw whatever the input puts in them: a sector that reads
// "conectix" or "QFI" must not make them a VHD or a qcow image.
std::string MachineText(bool keyForWait) {
    return "[drives.A]\nimage = \"floppy.img\"\nformat = \"raw\"\n"
           "[drives.C]\nimage = \"hard.img\"\nformat = \"raw\"\ncylinders = " +
           std::to_string(HardCylinders) + "\nheads = " + std::to_string(HardHeads) +
           "\nsectors = " + std::to_string(HardSectors) + "\n[keyboard]\nkeys = [" +
           (keyForWait ? "\"Enter\"" : "") + "]\n" + StealthResident;
}

// What the installer records on the clean machine, before the resident
// came: int 40h, the ROM's int 13h entry and its first bytes.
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

bool WindowsEqual(const uint8_t* disk, const uint8_t* block) {
    return std::equal(disk + WindowFirst, disk + WindowLast + 1, block + WindowFirst);
}

// The boot sector a hard disk's last active entry points at, or null when
// there is none or its address lies off the disk. An entry whose start is
// the mark of cylinder 1023, sector 63 and whose LBA is not 0 points at
// that LBA.
const uint8_t* ActiveBootSector(const Bytes& disk) {
    int active = 0;
    for (int entry = 1; entry <= 4; ++entry)
        if (disk[446 + 16 * (entry - 1)] == 0x80) active = entry;
    if (active == 0) return nullptr;
    const uint8_t* entry = disk.data() + 446 + 16 * (active - 1);
    static const Bytes empty(Sector, 0);
    const uint32_t startLba =
        entry[8] | uint32_t(entry[9]) << 8 | uint32_t(entry[10]) << 16 | uint32_t(entry[11]) << 24;
    if (entry[2] == 0xFF && entry[3] == 0xFF && startLba != 0) {
        if (startLba >= HardDiskSize / Sector) return nullptr;
        return startLba < disk.size() / Sector ? disk.data() + startLba * Sector : empty.data();
    }
    const uint32_t head = entry[1];
    const uint32_t sector = entry[2] & 0x3F;
    const uint32_t cylinder = entry[3] | uint32_t(entry[2] & 0xC0) << 2;
    if (sector < 1 || sector > HardSectors || head >= HardHeads || cylinder >= HardCylinders) return nullptr;
    const size_t lba = (cylinder * HardHeads + head) * HardSectors + sector - 1;
    return lba < disk.size() / Sector ? disk.data() + lba * Sector : empty.data();
}

int ModelExit(bool hardDisk, const Bytes& disk, const Bytes& image) {
    if (image.size() != Sector && image.size() != 2 * Sector) return 255;
    const uint8_t* block = image.data() + (image.size() == 2 * Sector ? Sector : 0);
    if (!hardDisk) return WindowsEqual(disk.data(), block) ? 0 : 255;
    if (image.size() == 2 * Sector && !std::equal(disk.begin(), disk.begin() + Sector, image.begin()))
        return 255;
    const uint8_t* boot = ActiveBootSector(disk);
    if (boot == nullptr) return 255;
    return WindowsEqual(boot, block) ? 0 : 255;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return -1;
    const uint8_t choices = data[0];
    const bool hardDisk = (choices & 1) != 0;
    const int form = (choices >> 1) & 3;
    const bool keyForWait = (choices & 8) == 0;
    Bytes disk(data + 1, data + std::min(size, 1 + DiskBytes));
    disk.resize(DiskBytes, 0);
    Bytes image(data + std::min(size, 1 + DiskBytes), data + size);
    if (form != 2) image.resize(form == 1 ? 2 * Sector : Sector, 0);

    const fs::path& folder = Folder();
    WriteAt(folder / (hardDisk ? "hard.img" : "floppy.img"), disk, 0);
    WriteAt(folder / "S.IMG", image, O_CREAT | O_TRUNC);
    Require(!bootward::vpc::LoadMachine(MachineText(keyForWait), folder).Refused());
    Install();
    const std::string tail = std::string(hardDisk ? "C: " : "A: ") + (folder / "S.IMG").string();
    Require(tail.size() <= platform::MaxCommandTail);
    bootward::vpc::SetCommandTail(tail);
    const int exitCode = bootward::vpc::RunProgram(ProgramMain);

    Require(exitCode == ModelExit(hardDisk, disk, image));
    const bootward::vpc::RunState& run = bootward::vpc::Run();
    for (const uint8_t number : CheckedVectors)
        Require(bootward::vpc::ReadVector(number) == run.vectorsAtStart[number]);
    WriteAt(folder / (hardDisk ? "hard.img" : "floppy.img"), Bytes(DiskBytes, 0), 0);
    return 0;
}

}  // namespace bootward
