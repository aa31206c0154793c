// SPDX-License-Identifier: MIT
// Helpers for the virtual PC's tests.
#include "tests/platform/vpc_test.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/host/run/virtual_pc.h"
#include "tests/support/dump_schema.h"

namespace bootward::test {

namespace {

// Builds disk images whose sectors can be recognised by their content, packs int 13h registers,
// and loads and dumps the virtual machine. StampedSector sets the layout that StampOf reads back:
// LBA 0x1234 gives 34 12 and six zero bytes, then 34 up to byte 511. A change to one needs the
// same change to the other.
std::vector<uint8_t> StampedSector(uint64_t lba) {
    std::vector<uint8_t> sector(512, static_cast<uint8_t>(lba));
    for (int index = 0; index < 8; ++index) sector[index] = static_cast<uint8_t>(lba >> (8 * index));
    return sector;
}

}  // namespace

void MakeStampedImage(const std::filesystem::path& image, uint64_t bytes) {
    std::vector<uint8_t> content(bytes);
    for (uint64_t lba = 0; lba < bytes / 512; ++lba) {
        const auto sector = StampedSector(lba);
        std::copy(sector.begin(), sector.end(), content.begin() + static_cast<ptrdiff_t>(lba * 512));
    }
    WriteBytes(image, content);
}

void StampSector(const std::filesystem::path& image, uint64_t lba) {
    // Without O_CREAT the image must exist already; its other sectors keep their content.
    const int fd = open(image.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const auto sector = StampedSector(lba);
    EXPECT_EQ(pwrite(fd, sector.data(), 512, static_cast<off_t>(lba * 512)), 512);
    close(fd);
}

uint64_t StampOf(const std::vector<uint8_t>& sector) {
    uint64_t lba = 0;
    for (int index = 7; index >= 0; --index) lba = lba << 8 | sector[index];
    return lba;
}

platform::RegisterBlock DiskRequest(uint8_t function, uint8_t drive, Chs chs, uint8_t count,
                                    platform::FarAddress buffer) {
    platform::RegisterBlock registers{};
    registers.ax = platform::MakeWord(function, count);
    // Cylinder bits 8 and 9 go to the top of CL: cylinder 0x123, sector 5 gives CH 23h and CL 45h.
    // A cylinder above 1023 or a sector above 63 loses its high bits.
    registers.cx =
        platform::MakeWord(static_cast<uint8_t>(chs.cylinder & 0xFF),
                           static_cast<uint8_t>((chs.sector & 0x3F) | ((chs.cylinder >> 2) & 0xC0)));
    registers.dx = platform::MakeWord(chs.head, drive);
    registers.es = buffer.segment;
    registers.bx = buffer.offset;
    return registers;
}

void VirtualPcTest::Machine(const std::string& machineFile) {
    const vpc::Refusable<void> loaded = vpc::LoadMachine(machineFile, folder_.Path());
    // A fatal failure leaves only this function; in a test body the lines after the call still
    // run.
    ASSERT_FALSE(loaded.Refused()) << loaded.Why();
}

nlohmann::json VirtualPcTest::Dump() const {
    nlohmann::json dump = nlohmann::json::parse(vpc::ScreenDump());
    ExpectDumpFitsSchema(dump);
    return dump;
}

}  // namespace bootward::test
