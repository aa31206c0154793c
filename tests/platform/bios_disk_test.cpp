// SPDX-License-Identifier: MIT
// BIOS disk services on image files: where CHS lands, the statuses, and that
// a transfer touches nothing but the addressed sectors and the buffer.
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/bios/bios.h"
#include "platform/host/run/virtual_pc.h"
#include "platform/interrupts.h"
#include "platform/memory.h"
#include "tests/platform/vpc_test.h"

namespace bootward::test {
namespace {

using platform::RegisterBlock;

// Function numbers for AH on int 13h. DiskRequest takes one as its first argument, and the failure
// cases below store one in their `function` field.
constexpr uint8_t Read = 0x02;
constexpr uint8_t Write = 0x03;
constexpr uint8_t Parameters = 0x08;
// Fills buffers before a call, so a byte the BIOS wrote where it should not shows up as a change.
// It is nonzero, because a buffer wrongly cleared to zeros must be noticed too.
constexpr uint8_t Canary = 0xCC;

// The block comes in by value and the interrupt changes that copy, so a caller's own request keeps
// its values and can still be compared with the answer.
RegisterBlock Int13(RegisterBlock registers) {
    platform::RaiseInterrupt(platform::DiskInterrupt, registers);
    return registers;
}

// The BIOS signals failure in the carry flag of the returned flags word; AH then holds the status.
// Tests look at both, since a status without carry would pass for success in a caller that tests
// carry alone.
bool Carry(const RegisterBlock& registers) { return (registers.flags & platform::CarryFlag) != 0; }

// The LBA a one-sector read at `chs` finds in a stamped image.
uint64_t StampReadAt(uint8_t drive, Chs chs) {
    // Cleared first, so that a stamp left by an earlier read cannot pass for the result of this
    // one. A failed read is reported but does not stop the function, which then returns whatever
    // the cleared buffer yields.
    vpc::PokeBytes(TestBuffer, std::vector<uint8_t>(512, 0));
    const RegisterBlock result = Int13(DiskRequest(Read, drive, chs, 1, TestBuffer));
    EXPECT_FALSE(Carry(result)) << "status " << int(platform::HighByte(result.ax));
    return StampOf(vpc::PeekBytes(TestBuffer, 512));
}

// The four numbers must agree: cylinders * heads * sectors / 2 is the size in kilobytes, as in 80
// * 2 * 18 / 2 = 1440. The image is made from `kilobytes` alone; the other three are what the BIOS
// must find out.
struct DisketteCase {
    int kilobytes;
    uint16_t cylinders;
    uint8_t heads;
    uint8_t sectors;
};

const DisketteCase DisketteCases[] = {
    {160, 40, 1, 8}, {180, 40, 1, 9},   {320, 40, 2, 8},   {360, 40, 2, 9},
    {720, 80, 2, 9}, {1200, 80, 2, 15}, {1440, 80, 2, 18}, {2880, 80, 2, 36},
};

// WithParamInterface adds just the parameter to the virtual PC fixture. TestWithParam would bring
// in a second testing::Test base.
class DisketteGeometry : public VirtualPcTest, public testing::WithParamInterface<DisketteCase> {};

// Probes the corners of the mapping LBA = (cylinder * heads + head) * sectors + sector - 1. For
// 360K, with 2 heads and 9 sectors, head 1 starts at LBA 9, cylinder 1 at 18, and the last sector
// is 40 * 18 - 1 = 719. On one-sided disks the head check repeats sector 1 of head 0.
TEST_P(DisketteGeometry, PlacesEveryChsWhereThePcDoes) {
    const DisketteCase& disk = GetParam();
    MakeStampedImage(File("floppy.img"), uint64_t(disk.kilobytes) * 1024);
    // No geometry is given here, so the size of the image has to decide it.
    Machine("[drives.A]\nimage = 'floppy.img'\n");
    const uint64_t perCylinder = uint64_t(disk.heads) * disk.sectors;
    EXPECT_EQ(StampReadAt(0, {0, 0, 1}), 0u);
    EXPECT_EQ(StampReadAt(0, {0, 0, disk.sectors}), disk.sectors - 1u);
    EXPECT_EQ(StampReadAt(0, {0, static_cast<uint8_t>(disk.heads - 1), 1}), (disk.heads - 1u) * disk.sectors);
    EXPECT_EQ(StampReadAt(0, {1, 0, 1}), perCylinder);
    EXPECT_EQ(StampReadAt(0, {static_cast<uint16_t>(disk.cylinders - 1), static_cast<uint8_t>(disk.heads - 1),
                              disk.sectors}),
              disk.cylinders * perCylinder - 1);

    // One sector past the track must fail with 04h. Running on into the next head would return a
    // valid but wrong sector.
    const RegisterBlock pastTrack =
        Int13(DiskRequest(Read, 0, {0, 0, static_cast<uint8_t>(disk.sectors + 1)}, 1, TestBuffer));
    EXPECT_TRUE(Carry(pastTrack));
    EXPECT_EQ(platform::HighByte(pastTrack.ax), 0x04);
    // Cylinders count from 0, so the number of cylinders is itself the first one past the end.
    const RegisterBlock pastDisk = Int13(DiskRequest(Read, 0, {disk.cylinders, 0, 1}, 1, TestBuffer));
    EXPECT_EQ(platform::HighByte(pastDisk.ax), 0x04);

    // Function 08h answers with the last cylinder and last head, both counted from 0, but with the
    // number of sectors, which count from 1. The last cylinder here is at most 79, so bits 6 and 7
    // of CL stay clear and CL can be compared whole.
    const RegisterBlock parameters = Int13(DiskRequest(Parameters, 0, {0, 0, 0}, 0, TestBuffer));
    EXPECT_FALSE(Carry(parameters));
    EXPECT_EQ(platform::HighByte(parameters.cx), disk.cylinders - 1);
    EXPECT_EQ(platform::LowByte(parameters.cx), disk.sectors);
    EXPECT_EQ(platform::HighByte(parameters.dx), disk.heads - 1);
}

// The size names each case, as in "1440K". Test names within a suite must be unique, so two rows
// of the same size would clash.
INSTANTIATE_TEST_SUITE_P(StandardSizes, DisketteGeometry, testing::ValuesIn(DisketteCases),
                         [](const auto& info) { return std::to_string(info.param.kilobytes) + "K"; });

// More than 256 cylinders are needed here, so that a cylinder number has to use the two high bits
// kept in CL.
class HardDisk : public VirtualPcTest {
protected:
    static constexpr uint64_t Cylinders = 600;
    static constexpr uint64_t Heads = 16;
    static constexpr uint64_t Sectors = 63;

    void SetUp() override {
        // Makes a sparse file of 600 * 16 * 63 = 604800 sectors. It reads as zeros and takes
        // hardly any room on the host; tests stamp just the sectors they look for.
        Shell("truncate -s " + std::to_string(Cylinders * Heads * Sectors * 512) + " " +
              File("hd.img").string());
    }
};

TEST_F(HardDisk, HighCylinderBitsComeFromClBitsSixAndSeven) {
    // Works out as (515 * 16 + 5) * 63 + 6 = 519441. If the high cylinder bits were dropped,
    // cylinder 3 would be read instead, at LBA 3345, which carries no stamp.
    const uint64_t lba = (515 * Heads + 5) * Sectors + 6;  // cylinder 203h, head 5, sector 7
    StampSector(File("hd.img"), lba);
    Machine("[drives.C]\nimage = 'hd.img'\n");
    const RegisterBlock request = DiskRequest(Read, 0x80, {515, 5, 7}, 1, TestBuffer);
    // Checks the request before the BIOS sees it: 203h puts 03h in CH and its bits 8 and 9 in bits
    // 6 and 7 of CL, so CL is 80h + 7 = 87h.
    EXPECT_EQ(platform::LowByte(request.cx), 0x80 | 7);
    EXPECT_EQ(StampReadAt(0x80, {515, 5, 7}), lba);
    // The newest entry of the call log belongs to the read just made. It must show the address as
    // decoded, with the cylinder whole and the sector free of the cylinder bits.
    const auto call = Dump()["disk_calls"].back();
    EXPECT_EQ(call["cylinder"], 515);
    EXPECT_EQ(call["sector"], 7);
    EXPECT_EQ(call["head"], 5);
}

TEST_F(HardDisk, ParametersGiveTheTenBitLastCylinder) {
    Machine("[drives.C]\nimage = 'hd.img'\n");
    const RegisterBlock parameters = Int13(DiskRequest(Parameters, 0x80, {0, 0, 0}, 0, TestBuffer));
    EXPECT_FALSE(Carry(parameters));
    // Puts the ten bits together again. The last cylinder is 599 = 257h, so CH holds 57h and CL
    // has bit 7 set; 80h shifted left by 2 gives the missing 200h.
    const uint16_t lastCylinder =
        platform::HighByte(parameters.cx) | (platform::LowByte(parameters.cx) & 0xC0) << 2;
    EXPECT_EQ(lastCylinder, Cylinders - 1);
    EXPECT_EQ(platform::LowByte(parameters.cx) & 0x3F, Sectors);
    EXPECT_EQ(platform::HighByte(parameters.dx), Heads - 1);
    EXPECT_EQ(platform::LowByte(parameters.dx), 0x80);
}

TEST_F(HardDisk, GivenHeadsDecideWhereTheChsLands) {
    // Equals 710 * 63 + 62 = 44792. Head 200 exists only because the machine text gives 255 heads;
    // with the 16 heads of the other tests the same address would be refused.
    const uint64_t lba = (2 * 255 + 200) * 63 + 62;
    StampSector(File("hd.img"), lba);
    Machine("[drives.C]\nimage = 'hd.img'\nheads = 255\n");
    EXPECT_EQ(StampReadAt(0x80, {2, 200, 63}), lba);
}

// One request that must fail: `machine` is the configuration text, `function` to `count` make up
// the request, and `status` is what AH must hold. `name` becomes the test's name, so it has to be
// unique and made of letters and digits.
struct FailureCase {
    const char* name;
    const char* machine;
    uint8_t function;
    uint8_t drive;
    Chs chs;
    uint8_t count;
    uint8_t status;
};

// A drive table without an image is a drive with nothing in it (80h for a diskette, AAh for a hard
// disk), while no table at all means an invalid drive, 01h. Against two cylinders of 16 heads,
// cylinder 2 and head 16 are the first ones outside. PastTheImagesEnd claims 4 cylinders, so
// cylinder 3 fits the geometry, but its LBA 3 * 1008 = 3024 lies beyond the file's 2016 sectors.
const FailureCase FailureCases[] = {
    {"EmptyDisketteDrive", "[drives.A]\n", Read, 0x00, {0, 0, 1}, 1, 0x80},
    {"MissingDisketteDrive", "", Read, 0x01, {0, 0, 1}, 1, 0x01},
    {"HardDiskWithoutImage", "[drives.C]\n", Read, 0x80, {0, 0, 1}, 1, 0xAA},
    {"MissingHardDisk", "[drives.C]\nimage = 'hd.img'\n", Read, 0x81, {0, 0, 1}, 1, 0x01},
    {"NoSuchDriveNumber", "[drives.C]\nimage = 'hd.img'\n", Read, 0xF2, {0, 0, 1}, 1, 0x01},
    {"SectorZero", "[drives.C]\nimage = 'hd.img'\n", Read, 0x80, {0, 0, 0}, 1, 0x04},
    {"SectorPastTrack", "[drives.C]\nimage = 'hd.img'\n", Read, 0x80, {0, 0, 64}, 1, 0x04},
    {"HeadPastGeometry", "[drives.C]\nimage = 'hd.img'\n", Read, 0x80, {0, 16, 1}, 1, 0x04},
    {"CylinderPastGeometry", "[drives.C]\nimage = 'hd.img'\n", Read, 0x80, {2, 0, 1}, 1, 0x04},
    {"PastTheImagesEnd", "[drives.C]\nimage = 'hd.img'\ncylinders = 4\n", Read, 0x80, {3, 0, 1}, 1, 0x04},
    {"ZeroCount", "[drives.C]\nimage = 'hd.img'\n", Read, 0x80, {0, 0, 1}, 0, 0x01},
    {"WriteProtected",
     "[drives.A]\nimage = 'floppy.img'\nwrite_protected = true\n",
     Write,
     0x00,
     {0, 0, 1},
     1,
     0x03},
    {"UnknownFunction", "[drives.C]\nimage = 'hd.img'\n", 0x05, 0x80, {0, 0, 1}, 1, 0x01},
    {"InjectedReadFault",
     "[drives.C]\nimage = 'hd.img'\n[[fault]]\non = 'disk-read'\nstatus = 0x10\n",
     Read,
     0x80,
     {0, 0, 1},
     1,
     0x10},
    {"InjectedWriteFaultOnItsDrive",
     "[drives.A]\nimage = 'floppy.img'\n[[fault]]\non = 'disk-write'\ndrive = 'A'\nstatus = 0x80\n",
     Write,
     0x00,
     {0, 0, 1},
     1,
     0x80},
};

// Both images are made for every case, even one that uses no diskette, because the test body reads
// floppy.img before and after the call.
class DiskFailure : public VirtualPcTest, public testing::WithParamInterface<FailureCase> {
protected:
    void SetUp() override {
        MakeStampedImage(File("hd.img"), 2 * 16 * 63 * 512);  // two cylinders
        MakeStampedImage(File("floppy.img"), 1440 * 1024);
    }
};

TEST_P(DiskFailure, SetsCarryAndStatusKeepsDlAndTransfersNothing) {
    const FailureCase& failure = GetParam();
    Machine(failure.machine);
    const auto floppyBefore = ReadImageSector(File("floppy.img"), 0);
    // Serves both directions: a read that went through would replace these bytes, and a write that
    // went through would put them over the stamp in the diskette's first sector.
    vpc::PokeBytes(TestBuffer, std::vector<uint8_t>(512, Canary));
    const RegisterBlock result =
        Int13(DiskRequest(failure.function, failure.drive, failure.chs, failure.count, TestBuffer));
    EXPECT_TRUE(Carry(result));
    EXPECT_EQ(platform::HighByte(result.ax), failure.status);
    // DL must survive a failure, since callers commonly retry with the same registers.
    EXPECT_EQ(platform::LowByte(result.dx), failure.drive);
    EXPECT_EQ(vpc::PeekBytes(TestBuffer, 512), std::vector<uint8_t>(512, Canary));
    EXPECT_EQ(ReadImageSector(File("floppy.img"), 0), floppyBefore);
    // The log has to record the refusal as the caller saw it, so a dump can be trusted to explain
    // a failed run.
    const auto call = Dump()["disk_calls"].back();
    EXPECT_EQ(call["carry"], true);
    EXPECT_EQ(call["status"], failure.status);
    EXPECT_EQ(call["drive"], failure.drive);
}

INSTANTIATE_TEST_SUITE_P(Statuses, DiskFailure, testing::ValuesIn(FailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Starts with a 1440K diskette in A: 80 cylinders, 2 heads, 18 sectors, LBA 0 to 2879. A test that
// needs other drives calls Machine again with its own text.
class DiskTransfer : public VirtualPcTest {
protected:
    void SetUp() override {
        MakeStampedImage(File("floppy.img"), 1440 * 1024);
        Machine("[drives.A]\nimage = 'floppy.img'\n");
    }
};

TEST_F(DiskTransfer, ReadLeavesTheCanariesAroundTheBuffer) {
    // Sixteen bytes below TestBuffer. The fill covers 00F0h to 050Fh: 16 guard bytes, the 1024
    // bytes of two sectors, and 16 more guard bytes from 0500h on.
    const platform::FarAddress before{0x00F0, 0x2000};
    vpc::PokeBytes(before, std::vector<uint8_t>(16 + 1024 + 16, Canary));
    const RegisterBlock result = Int13(DiskRequest(Read, 0, {0, 0, 3}, 2, TestBuffer));
    EXPECT_FALSE(Carry(result));
    // AL returns the number of sectors moved. Sectors 3 and 4 of the first track are LBA 2 and 3,
    // which the two stamps below confirm in that order.
    EXPECT_EQ(platform::LowByte(result.ax), 2);
    EXPECT_EQ(vpc::PeekBytes(before, 16), std::vector<uint8_t>(16, Canary));
    EXPECT_EQ(vpc::PeekBytes({0x0500, 0x2000}, 16), std::vector<uint8_t>(16, Canary));
    const auto data = vpc::PeekBytes(TestBuffer, 1024);
    EXPECT_EQ(StampOf({data.begin(), data.begin() + 512}), 2u);
    EXPECT_EQ(StampOf({data.begin() + 512, data.end()}), 3u);
}

TEST_F(DiskTransfer, ReadIntoProgramStorageStopsAtTheBlocksEnd) {
    // The members are byte arrays, so there is no padding and a single byte written past `sector`
    // lands in `after`.
    struct {
        uint8_t before[16];
        uint8_t sector[512];
        uint8_t after[16];
    } storage;
    std::fill(std::begin(storage.before), std::end(storage.before), Canary);
    std::fill(std::begin(storage.after), std::end(storage.after), Canary);
    const platform::FarAddress address = platform::FarAddressOf(storage.sector, sizeof storage.sector);
    // Asking again for the same storage must give the same far address, so code may convert a
    // pointer more than once.
    EXPECT_EQ(platform::FarAddressOf(storage.sector, sizeof storage.sector), address);
    // Requests two sectors, 1024 bytes, for a block declared as 512. The call succeeds, the first
    // sector arrives (head 1, sector 1 is LBA 18) and the rest is not written into the program's
    // memory.
    const RegisterBlock result = Int13(DiskRequest(Read, 0, {0, 1, 1}, 2, address));
    EXPECT_FALSE(Carry(result));
    EXPECT_EQ(StampOf({std::begin(storage.sector), std::end(storage.sector)}), 18u);
    EXPECT_EQ(std::vector<uint8_t>(std::begin(storage.before), std::end(storage.before)),
              std::vector<uint8_t>(16, Canary));
    EXPECT_EQ(std::vector<uint8_t>(std::begin(storage.after), std::end(storage.after)),
              std::vector<uint8_t>(16, Canary));
}

TEST_F(DiskTransfer, WriteReachesTheImageBeforeTheCallReturns) {
    std::vector<uint8_t> sector(512, 0x5A);
    const platform::FarAddress address = platform::FarAddressOf(sector.data(), 512);
    const RegisterBlock result = Int13(DiskRequest(Write, 0, {1, 1, 5}, 1, address));
    EXPECT_FALSE(Carry(result));
    EXPECT_EQ(platform::LowByte(result.dx), 0);
    // Gives 3 * 18 + 4 = 58. The image is read straight from the host file while the machine is
    // still up, so a write held back in a buffer would be caught. Sectors 57 and 59 must keep
    // their stamps.
    const uint64_t lba = (1 * 2 + 1) * 18 + 4;
    EXPECT_EQ(ReadImageSector(File("floppy.img"), lba), sector);
    EXPECT_EQ(StampOf(ReadImageSector(File("floppy.img"), lba + 1)), lba + 1);
    EXPECT_EQ(StampOf(ReadImageSector(File("floppy.img"), lba - 1)), lba - 1);
}

TEST_F(DiskTransfer, ShortHostReadIsAFailureNotZeros) {
    // Cuts the file to 100 sectors after the machine has loaded it, so the geometry still allows
    // 79/1/18, LBA 2879, but the host read comes up short. The guest must get a failure and an
    // untouched buffer, not a sector of zeros.
    ASSERT_EQ(truncate(File("floppy.img").c_str(), 100 * 512), 0);
    vpc::PokeBytes(TestBuffer, std::vector<uint8_t>(512, Canary));
    const RegisterBlock result = Int13(DiskRequest(Read, 0, {79, 1, 18}, 1, TestBuffer));
    EXPECT_TRUE(Carry(result));
    EXPECT_EQ(platform::HighByte(result.ax), 0x04);
    EXPECT_EQ(vpc::PeekBytes(TestBuffer, 512), std::vector<uint8_t>(512, Canary));
}

TEST_F(DiskTransfer, ImageWithoutWritePermissionIsWriteProtected) {
    // The order matters: SetUp attached the image while it was writable, so the permission is
    // taken away first and the machine then loaded again.
    ASSERT_EQ(chmod(File("floppy.img").c_str(), 0444), 0);
    Machine("[drives.A]\nimage = 'floppy.img'\n");
    const RegisterBlock result = Int13(DiskRequest(Write, 0, {0, 0, 1}, 1, TestBuffer));
    EXPECT_TRUE(Carry(result));
    EXPECT_EQ(platform::HighByte(result.ax), 0x03);
    EXPECT_EQ(StampOf(ReadImageSector(File("floppy.img"), 0)), 0u);
}

TEST_F(DiskTransfer, TheDisketteRoutineRefusesHardDiskNumbers) {
    Shell("truncate -s 1M " + File("hd.img").string());
    StampSector(File("hd.img"), 0);
    // C and D both exist here, so 80h and 81h are refused by int 40h because of their numbers and
    // not because the drives are absent. FFh covers the top of the range.
    Machine("[drives.A]\nimage = 'floppy.img'\n[drives.C]\nimage = 'hd.img'\n[drives.D]\nimage = 'hd.img'\n");
    for (const uint8_t drive : {0x80, 0x81, 0xFF}) {
        vpc::PokeBytes(TestBuffer, std::vector<uint8_t>(512, Canary));
        RegisterBlock registers = DiskRequest(Read, drive, {0, 0, 1}, 1, TestBuffer);
        platform::RaiseInterrupt(0x40, registers);
        EXPECT_TRUE(Carry(registers)) << int(drive);
        EXPECT_EQ(platform::HighByte(registers.ax), 0x01) << int(drive);
        EXPECT_EQ(platform::LowByte(registers.dx), drive);
        EXPECT_EQ(vpc::PeekBytes(TestBuffer, 512), std::vector<uint8_t>(512, Canary));
    }
    // Counterchecks for the refusals above: the same int 40h routine still reads the diskette, and
    // int 13h still reads hard disk 80h.
    RegisterBlock diskette = DiskRequest(Read, 0, {0, 0, 2}, 1, TestBuffer);
    platform::RaiseInterrupt(0x40, diskette);
    EXPECT_FALSE(Carry(diskette));
    EXPECT_EQ(StampOf(vpc::PeekBytes(TestBuffer, 512)), 1u);
    EXPECT_EQ(StampReadAt(0x80, {0, 0, 1}), 0u);
}

TEST_F(DiskTransfer, AnAddressOutsideTheGeometryIsNotedOnceForStderr) {
    // Head 2 is the first one past a two-sided disk. The same bad address twice gives one note,
    // another bad address gives its own, and the valid read further down adds none.
    Int13(DiskRequest(Read, 0, {0, 2, 1}, 1, TestBuffer));
    Int13(DiskRequest(Read, 0, {0, 2, 1}, 1, TestBuffer));
    Int13(DiskRequest(Read, 0, {0, 0, 19}, 1, TestBuffer));
    EXPECT_EQ(
        vpc::HostNotes(),
        (std::vector<std::string>{
            "bootward: drive A: cylinder 0, head 2, sector 1 lies outside the disk's geometry of 80 "
            "cylinders, 2 heads, 18 sectors (cylinders from the image size, no drives.A.cylinders; heads "
            "from the image size, no drives.A.heads; sectors from the image size, no drives.A.sectors)",
            "bootward: drive A: cylinder 0, head 0, sector 19 lies outside the disk's geometry of 80 "
            "cylinders, 2 heads, 18 sectors (cylinders from the image size, no drives.A.cylinders; heads "
            "from the image size, no drives.A.heads; sectors from the image size, no drives.A.sectors)"}));
    Int13(DiskRequest(Read, 0, {79, 1, 18}, 1, TestBuffer));
    EXPECT_EQ(vpc::HostNotes().size(), 2u);
}

// Function 00h takes no address, so zeros for cylinder, head, sector and count must not be judged
// as a bad request.
TEST_F(DiskTransfer, ResetSucceedsOnADrivePresent) {
    const RegisterBlock result = Int13(DiskRequest(0x00, 0, {0, 0, 0}, 0, TestBuffer));
    EXPECT_FALSE(Carry(result));
    EXPECT_EQ(platform::HighByte(result.ax), 0);
}

// The int 13h extensions of the hard disks: 41h asks for them, 42h reads
// by LBA from a disk address packet.
constexpr uint8_t ExtensionsCheck = 0x41;
constexpr uint8_t ExtendedRead = 0x42;
// Offset 0 of the segment TestBuffer is in. The packet's 16 bytes end well before the guard bytes
// at 00F0h, so a test can fill those and then build a packet without either disturbing the other.
constexpr platform::FarAddress TestPacket{0x0000, 0x2000};

// BX = 55AAh is the signature a caller must pass to function 41h; another value lets a test ask
// without it.
RegisterBlock ExtensionsRequest(uint8_t drive, uint16_t bx = 0x55AA) {
    RegisterBlock registers{};
    registers.ax = platform::MakeWord(ExtensionsCheck, 0);
    registers.bx = bx;
    registers.dx = drive;
    return registers;
}

// Puts a packet for `count` sectors from `lba` into `buffer` (TestBuffer) at TestPacket.
RegisterBlock ExtendedReadRequest(uint8_t drive, uint64_t lba, uint16_t count, uint8_t size = 0x10,
                                  platform::FarAddress buffer = TestBuffer) {
    // Layout of the packet: its size, a zero byte, the count, the buffer's offset and then
    // segment, and the 64-bit LBA, each low byte first. All 16 bytes are stored even when `size`
    // claims fewer, so a short packet is short only by its own statement.
    std::vector<uint8_t> packet(16, 0);
    packet[0] = size;
    packet[2] = platform::LowByte(count);
    packet[3] = platform::HighByte(count);
    packet[4] = platform::LowByte(buffer.offset);
    packet[5] = platform::HighByte(buffer.offset);
    packet[6] = platform::LowByte(buffer.segment);
    packet[7] = platform::HighByte(buffer.segment);
    for (int byte = 0; byte < 8; ++byte) packet[8 + byte] = static_cast<uint8_t>(lba >> (8 * byte));
    // Building a request changes guest memory: the previous packet is overwritten, along with the
    // count the BIOS left in it. PacketCount has to be read before the next request is made.
    vpc::PokeBytes(TestPacket, packet);
    RegisterBlock registers{};
    registers.ax = platform::MakeWord(ExtendedRead, 0);
    registers.dx = drive;
    // Function 42h finds its packet through DS:SI; the buffer and the sector address are in the
    // packet and not in registers.
    registers.si = TestPacket.offset;
    registers.ds = TestPacket.segment;
    return registers;
}

// Reads the count at bytes 2 and 3 of the packet. The BIOS writes back there how many sectors it
// moved, so after a call this is a result and no longer the request.
uint16_t PacketCount() {
    const auto bytes = vpc::PeekBytes({static_cast<uint16_t>(TestPacket.offset + 2), TestPacket.segment}, 2);
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

TEST_F(HardDisk, ExtensionsAnswerForEveryHardDiskOnEveryProfile) {
    for (const char* bios : {"at", "xt-hdc"}) {
        // The `bios` key stands ahead of the first table header, since a key after [drives.C]
        // would belong to that drive.
        Machine(std::string("bios = '") + bios +
                "'\n[drives.C]\nimage = 'hd.img'\n[drives.D]\nimage = 'hd.img'\n");
        for (const uint8_t drive : {0x80, 0x81}) {
            // A positive answer swaps the signature to AA55h, gives a version in AH, and sets bit
            // 0 of CX for the functions that work with a packet.
            const RegisterBlock answer = Int13(ExtensionsRequest(drive));
            EXPECT_FALSE(Carry(answer)) << bios << " " << int(drive);
            EXPECT_EQ(answer.bx, 0xAA55);
            EXPECT_EQ(platform::HighByte(answer.ax), 0x30);
            EXPECT_EQ(answer.cx, 0x0001);
            EXPECT_EQ(platform::LowByte(answer.dx), drive);
        }
        // Without the signature 41h is refused like an unknown function, although the same drive
        // has just answered it.
        const RegisterBlock unasked = Int13(ExtensionsRequest(0x80, 0x1234));
        EXPECT_TRUE(Carry(unasked)) << "41h answers only when BX = 55AAh";
        EXPECT_EQ(platform::HighByte(unasked.ax), 0x01);
        const auto call = Dump()["disk_calls"].back();
        EXPECT_EQ(call["function"], ExtensionsCheck);
        EXPECT_EQ(call["entered"], "rom");
        // Function 41h names no sector, so its log entry must not show an LBA.
        EXPECT_FALSE(call.contains("lba"));
    }
}

struct ExtensionsRefusalCase {
    const char* name;
    const char* machine;
    uint8_t drive;
};

// Three drives that cannot have extensions, then a good hard disk with them turned off. The last
// one must look like a BIOS that never had them.
const ExtensionsRefusalCase ExtensionsRefusalCases[] = {
    {"Diskette", "[drives.A]\nimage = 'floppy.img'\n", 0x00},
    {"MissingHardDisk", "[drives.C]\nimage = 'hd.img'\n", 0x81},
    {"NoSuchDriveNumber", "[drives.C]\nimage = 'hd.img'\n", 0xF2},
    {"TurnedOff", "disk_extensions = false\n[drives.C]\nimage = 'hd.img'\n", 0x80},
};

class ExtensionsRefusal : public VirtualPcTest, public testing::WithParamInterface<ExtensionsRefusalCase> {
protected:
    void SetUp() override {
        MakeStampedImage(File("hd.img"), 2 * 16 * 63 * 512);
        MakeStampedImage(File("floppy.img"), 1440 * 1024);
    }
};

TEST_P(ExtensionsRefusal, CheckAndReadBothGiveStatus01AndTouchNothing) {
    const ExtensionsRefusalCase& refusal = GetParam();
    Machine(refusal.machine);
    const RegisterBlock answer = Int13(ExtensionsRequest(refusal.drive));
    EXPECT_TRUE(Carry(answer));
    EXPECT_EQ(platform::HighByte(answer.ax), 0x01);
    // A program that looks at BX without testing carry must not take the refusal for a yes.
    EXPECT_NE(answer.bx, 0xAA55);
    EXPECT_EQ(platform::LowByte(answer.dx), refusal.drive);

    vpc::PokeBytes(TestBuffer, std::vector<uint8_t>(512, Canary));
    // LBA 1 with a count of 1 would be valid on these images, so status 01h can come only from the
    // extensions being refused.
    const RegisterBlock read = Int13(ExtendedReadRequest(refusal.drive, 1, 1));
    EXPECT_TRUE(Carry(read));
    EXPECT_EQ(platform::HighByte(read.ax), 0x01);
    EXPECT_EQ(platform::LowByte(read.dx), refusal.drive);
    EXPECT_EQ(vpc::PeekBytes(TestBuffer, 512), std::vector<uint8_t>(512, Canary));
    // The packet keeps its count of 1: a refused function does not touch it. A read that was
    // accepted and then failed sets it to 0 instead, as ExtendedReadFailure checks.
    EXPECT_EQ(PacketCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Extensions, ExtensionsRefusal, testing::ValuesIn(ExtensionsRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HardDisk, ExtendedReadFillsTheBufferAndCountsWhatItDid) {
    // Replaces the sparse image from SetUp with one stamped in every sector, since the sectors at
    // the very end are to be told apart.
    MakeStampedImage(File("hd.img"), Cylinders * Heads * Sectors * 512);
    Machine("[drives.C]\nimage = 'hd.img'\n");
    const platform::FarAddress before{0x00F0, 0x2000};
    vpc::PokeBytes(before, std::vector<uint8_t>(16 + 1024 + 16, Canary));
    // The disk has 604800 sectors, so the last is 604799. Reading two from 604798 ends exactly at
    // the disk's end and shows that the limit check is not one sector too strict.
    const uint64_t last = Cylinders * Heads * Sectors - 1;
    const RegisterBlock result = Int13(ExtendedReadRequest(0x80, last - 1, 2));
    EXPECT_FALSE(Carry(result)) << "status " << int(platform::HighByte(result.ax));
    EXPECT_EQ(platform::HighByte(result.ax), 0);
    EXPECT_EQ(platform::LowByte(result.dx), 0x80);
    EXPECT_EQ(PacketCount(), 2);
    const auto data = vpc::PeekBytes(TestBuffer, 1024);
    EXPECT_EQ(StampOf({data.begin(), data.begin() + 512}), last - 1);
    EXPECT_EQ(StampOf({data.begin() + 512, data.end()}), last);
    EXPECT_EQ(vpc::PeekBytes(before, 16), std::vector<uint8_t>(16, Canary));
    EXPECT_EQ(vpc::PeekBytes({0x0500, 0x2000}, 16), std::vector<uint8_t>(16, Canary));
    const auto call = Dump()["disk_calls"].back();
    EXPECT_EQ(call["function"], ExtendedRead);
    EXPECT_EQ(call["lba"], last - 1);
    EXPECT_EQ(call["count"], 2);
    EXPECT_EQ(call["carry"], false);
    // A call by LBA is logged by LBA alone; a cylinder there would be a made-up address.
    EXPECT_FALSE(call.contains("cylinder"));
}

struct ExtendedReadFailureCase {
    const char* name;
    const char* machine;
    uint8_t drive;
    // Zero counts from the end as well and means the first sector past it. A case therefore cannot
    // ask for LBA 0.
    int64_t lba;  // negative: counted back from the disk's end
    uint16_t count;
    uint8_t size;
    uint8_t status;
};

// The values sit right at the limits: 0Fh is one byte short of a full packet, and 80h sectors is
// one more than the 127 a packet may ask for. RunningPastTheDisksEnd starts on the last valid
// sector, so its first half could be read, yet nothing may be transferred.
const ExtendedReadFailureCase ExtendedReadFailureCases[] = {
    {"PacketUnderSixteenBytes", "[drives.C]\nimage = 'hd.img'\n", 0x80, 1, 1, 0x0F, 0x01},
    {"ZeroCount", "[drives.C]\nimage = 'hd.img'\n", 0x80, 1, 0, 0x10, 0x01},
    {"MoreThanTheExtensionsMove", "[drives.C]\nimage = 'hd.img'\n", 0x80, 1, 0x80, 0x10, 0x01},
    {"LbaAtTheDisksEnd", "[drives.C]\nimage = 'hd.img'\n", 0x80, 0, 1, 0x10, 0x04},
    {"RunningPastTheDisksEnd", "[drives.C]\nimage = 'hd.img'\n", 0x80, -1, 2, 0x10, 0x04},
    {"HardDiskWithoutImage", "[drives.C]\n", 0x80, 1, 1, 0x10, 0xAA},
    {"InjectedReadFault", "[drives.C]\nimage = 'hd.img'\n[[fault]]\non = 'disk-read'\nstatus = 0x10\n", 0x80,
     1, 1, 0x10, 0x10},
};

class ExtendedReadFailure : public VirtualPcTest,
                            public testing::WithParamInterface<ExtendedReadFailureCase> {
protected:
    static constexpr uint64_t DiskSectors = 2 * 16 * 63;
    void SetUp() override { MakeStampedImage(File("hd.img"), DiskSectors * 512); }
};

TEST_P(ExtendedReadFailure, SetsCarryAndStatusCountsNothingAndTransfersNothing) {
    const ExtendedReadFailureCase& failure = GetParam();
    Machine(failure.machine);
    vpc::PokeBytes(TestBuffer, std::vector<uint8_t>(512, Canary));
    // The sum is unsigned and wraps to the right value for negative entries: 2016 + -1 = 2015, and
    // 2016 + 0 = 2016.
    const uint64_t lba = failure.lba > 0 ? uint64_t(failure.lba) : DiskSectors + failure.lba;
    const RegisterBlock result = Int13(ExtendedReadRequest(failure.drive, lba, failure.count, failure.size));
    EXPECT_TRUE(Carry(result));
    EXPECT_EQ(platform::HighByte(result.ax), failure.status);
    EXPECT_EQ(platform::LowByte(result.dx), failure.drive);
    // The count is set to 0 for each kind of failure here, so a caller that goes by the packet
    // sees that nothing arrived.
    EXPECT_EQ(PacketCount(), 0);
    EXPECT_EQ(vpc::PeekBytes(TestBuffer, 512), std::vector<uint8_t>(512, Canary));
    const auto call = Dump()["disk_calls"].back();
    EXPECT_EQ(call["status"], failure.status);
    EXPECT_EQ(call["lba"], lba);
    // The log keeps the count that was asked for, although the packet now says 0.
    EXPECT_EQ(call["count"], failure.count);
    // The remaining checks are about the note for an address past the end, which belongs to status
    // 04h; the other failures stop here.
    if (failure.status != 0x04) return;
    ASSERT_FALSE(vpc::HostNotes().empty());
    EXPECT_EQ(vpc::HostNotes().back(), "bootward: drive C: LBA " + std::to_string(lba) +
                                           (failure.count > 1 ? " (2 sectors)" : "") +
                                           " lies past the disk's end of 2016 sectors");
}

INSTANTIATE_TEST_SUITE_P(Statuses, ExtendedReadFailure, testing::ValuesIn(ExtendedReadFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A BIOS that keeps a transfer within one 64 KiB page of the DMA controller:
// reads by CHS and by LBA, and writes.
struct BoundaryCase {
    const char* name;
    const char* machine;
    // Given as offset, then segment. What counts for a crossing is the linear address, segment *
    // 16 + offset, over 1024 bytes.
    platform::FarAddress buffer;  // two sectors
    // 0 means the transfer must succeed.
    uint8_t status;
};

// With 1024 bytes, 2000h:FF00h covers 2FF00h to 302FFh and crosses 30000h. 2FF0h:0010h covers
// 2FF10h to 3030Fh and crosses too, though its offset is small, so a check of the offset alone
// would miss it. 2000h:FC00h ends at 2FFFFh and 3000h:0000h starts at 30000h; both fit. The last
// row crosses without dma_boundary set and must work.
const BoundaryCase BoundaryCases[] = {
    {"CrossingRefused", "dma_boundary = true\n[drives.C]\nimage = 'hd.img'\n", {0xFF00, 0x2000}, 0x09},
    {"CrossingBySegmentRefused",
     "dma_boundary = true\n[drives.C]\nimage = 'hd.img'\n",
     {0x0010, 0x2FF0},
     0x09},
    {"EndingAtTheBoundaryRead", "dma_boundary = true\n[drives.C]\nimage = 'hd.img'\n", {0xFC00, 0x2000}, 0},
    {"StartingAtTheBoundaryRead", "dma_boundary = true\n[drives.C]\nimage = 'hd.img'\n", {0x0000, 0x3000}, 0},
    {"CrossingReadByDefault", "[drives.C]\nimage = 'hd.img'\n", {0xFF00, 0x2000}, 0},
};

class Boundary : public VirtualPcTest, public testing::WithParamInterface<BoundaryCase> {
protected:
    void SetUp() override { MakeStampedImage(File("hd.img"), 2 * 16 * 63 * 512); }
};

TEST_P(Boundary, ReadsByChsAndByLbaAreRefusedWithStatus09OnlyWhereTheBufferCrosses) {
    const BoundaryCase& boundary = GetParam();
    Machine(boundary.machine);
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "function 42h" : "function 02h");
        // Filled anew for each function, so that data from the CHS read cannot pass for the result
        // of the LBA read.
        vpc::PokeBytes(boundary.buffer, std::vector<uint8_t>(1024, Canary));
        // Both forms ask for the same two sectors: cylinder 0, head 0, sector 2 is LBA 1. One set
        // of expected stamps then serves both.
        const RegisterBlock result = Int13(extended ? ExtendedReadRequest(0x80, 1, 2, 0x10, boundary.buffer)
                                                    : DiskRequest(Read, 0x80, {0, 0, 2}, 2, boundary.buffer));
        EXPECT_EQ(Carry(result), boundary.status != 0);
        EXPECT_EQ(platform::HighByte(result.ax), boundary.status);
        const auto data = vpc::PeekBytes(boundary.buffer, 1024);
        if (boundary.status != 0) {
            EXPECT_EQ(data, std::vector<uint8_t>(1024, Canary));
            // The CHS form has no packet, so the count is checked for function 42h alone.
            if (extended) {
                EXPECT_EQ(PacketCount(), 0);
            }
            ASSERT_FALSE(vpc::HostNotes().empty());
            EXPECT_NE(
                vpc::HostNotes().back().find("failed with status 09h: the buffer crosses a 64 KiB boundary"),
                std::string::npos)
                << vpc::HostNotes().back();
            continue;
        }
        EXPECT_EQ(StampOf({data.begin(), data.begin() + 512}), 1u);
        EXPECT_EQ(StampOf({data.begin() + 512, data.end()}), 2u);
    }
}

// A write whose buffer crosses is refused the same way, the disk left as it was.
TEST_P(Boundary, WritesAreRefusedWithStatus09OnlyWhereTheBufferCrosses) {
    const BoundaryCase& boundary = GetParam();
    Machine(boundary.machine);
    // The pattern must differ from the stamped contents of LBA 1 and 2, or a write that went
    // through could not be told from one that was refused.
    const std::vector<uint8_t> written(1024, 0x5A);
    vpc::PokeBytes(boundary.buffer, written);
    const RegisterBlock result = Int13(DiskRequest(Write, 0x80, {0, 0, 2}, 2, boundary.buffer));
    EXPECT_EQ(Carry(result), boundary.status != 0);
    EXPECT_EQ(platform::HighByte(result.ax), boundary.status);
    const Bytes first = ReadImageSector(File("hd.img"), 1);
    const Bytes second = ReadImageSector(File("hd.img"), 2);
    // Where the buffer fits, both sectors must hold the pattern whole. The stamp and note checks
    // after this block are for refused writes.
    if (boundary.status == 0) {
        EXPECT_EQ(first, Bytes(512, 0x5A));
        EXPECT_EQ(second, Bytes(512, 0x5A));
        return;
    }
    EXPECT_EQ(StampOf(first), 1u);
    EXPECT_EQ(StampOf(second), 2u);
    ASSERT_FALSE(vpc::HostNotes().empty());
    // The note has to say that it was a write and how many sectors it had, so it can be told from
    // the notes the reads leave.
    EXPECT_NE(vpc::HostNotes().back().find(": a write of 2 sectors from "), std::string::npos)
        << vpc::HostNotes().back();
    EXPECT_NE(vpc::HostNotes().back().find("failed with status 09h: the buffer crosses a 64 KiB boundary"),
              std::string::npos)
        << vpc::HostNotes().back();
}

INSTANTIATE_TEST_SUITE_P(Buffers, Boundary, testing::ValuesIn(BoundaryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Partition tables and the geometry a BIOS guesses from them.
struct EntryLayout {
    // Both in sectors, with `start` as an absolute LBA. The partition's last sector is start +
    // count - 1.
    uint64_t start;
    uint64_t count;
};

struct TableCase {
    const char* name;
    // TableOf writes the CHS fields with these two, and the guess must lead back to them through
    // `expected`; nullopt stands for no guess at all.
    uint32_t writtenHeads;  // the geometry the CHS fields were written for
    uint32_t writtenSectors;
    std::vector<EntryLayout> entries;
    std::optional<vpc::TrackGeometry> expected;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of TableCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const TableCase& table, std::ostream* out) { *out << table.name; }

// CHS bytes as partitioning tools write them; an LBA past cylinder 1023 is
// written as the largest address.
void PutChs(uint8_t* at, uint64_t lba, uint32_t heads, uint32_t sectors) {
    // `heads` is widened before the product, so the arithmetic is 64-bit throughout. LBA 2048 for
    // 255 heads and 63 sectors gives cylinder 0, head 32, sector 33; for 16 heads it gives
    // cylinder 2, head 0, sector 33. That difference is what lets a geometry be guessed.
    uint64_t cylinder = lba / (uint64_t{heads} * sectors);
    uint64_t head = lba / sectors % heads;
    uint64_t sector = lba % sectors + 1;
    // Ten bits hold no more than 1023. For 255 heads and 63 sectors the bytes become FEh, FFh,
    // FFh, which no longer tell where the partition ends.
    if (cylinder > 1023) {
        cylinder = 1023;
        head = heads - 1;
        sector = sectors;
    }
    at[0] = static_cast<uint8_t>(head);
    // Cylinder bits 8 and 9 move to bits 6 and 7, above the six bits of the sector number.
    at[1] = static_cast<uint8_t>(sector | (cylinder >> 2 & 0xC0));
    at[2] = static_cast<uint8_t>(cylinder);
}

std::vector<uint8_t> TableOf(const TableCase& table) {
    std::vector<uint8_t> sector(512, 0);
    for (size_t index = 0; index < table.entries.size(); ++index) {
        // The table starts at byte 446 with 16 bytes for each entry, so four fit before the
        // signature at 510. A fifth entry in a case would run into it and past the sector's end.
        uint8_t* entry = sector.data() + 446 + 16 * index;
        const EntryLayout& layout = table.entries[index];
        // A nonzero type marks the entry as used; the slots left at zero count as empty.
        entry[4] = 0x06;
        PutChs(entry + 1, layout.start, table.writtenHeads, table.writtenSectors);
        // The end address is that of the last sector inside the partition. In the first case this
        // is 20159, which is cylinder 19, head 15, sector 63: the very end of a cylinder.
        PutChs(entry + 5, layout.start + layout.count - 1, table.writtenHeads, table.writtenSectors);
        for (int byte = 0; byte < 4; ++byte) {
            entry[8 + byte] = static_cast<uint8_t>(layout.start >> (8 * byte));
            entry[12 + byte] = static_cast<uint8_t>(layout.count >> (8 * byte));
        }
    }
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return sector;
}

// The first two cases end on cylinder boundaries, which gives the geometry away. The mebibyte
// cases start at 2048 and end in mid-cylinder, so the geometry has to come from matching CHS with
// LBA. In PastCylinder1023 the end lies in cylinder 1245 and is written as the largest address,
// which leaves the start as the exact evidence.
const TableCase TableCases[] = {
    {"CylinderAlignedFor16Heads", 16, 63, {{63, 16 * 63 * 20 - 63}}, vpc::TrackGeometry{16, 63}},
    {"CylinderAlignedFor64Heads32Sectors",
     64,
     32,
     {{32, 64 * 32 * 10 - 32}, {64 * 32 * 10, 64 * 32 * 5}},
     vpc::TrackGeometry{64, 32}},
    {"AlignedToAMebibyteFor255Heads", 255, 63, {{2048, 14336}}, vpc::TrackGeometry{255, 63}},
    {"AlignedToAMebibyteFor16Heads", 16, 63, {{2048, 30000}}, vpc::TrackGeometry{16, 63}},
    {"PastCylinder1023", 255, 63, {{2048, 20000000}}, vpc::TrackGeometry{255, 63}},
    {"NoEntries", 255, 63, {}, std::nullopt},
};

// Needs no virtual PC: the guess is a plain function of the 512 bytes.
class PartitionTableGeometry : public testing::TestWithParam<TableCase> {};

TEST_P(PartitionTableGeometry, IsTheOneTheAddressesWereWrittenFor) {
    const std::vector<uint8_t> table = TableOf(GetParam());
    const auto guessed = vpc::GeometryOfPartitionTable(table.data());
    // Has to be an ASSERT: if just one side held a geometry, the comparisons below would read an
    // empty optional.
    ASSERT_EQ(guessed.has_value(), GetParam().expected.has_value());
    if (!guessed) return;
    EXPECT_EQ(guessed->heads, GetParam().expected->heads);
    EXPECT_EQ(guessed->sectors, GetParam().expected->sectors);
}

INSTANTIATE_TEST_SUITE_P(Tables, PartitionTableGeometry, testing::ValuesIn(TableCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PartitionTableGeometryOf, AddressesThatDisagreeWithTheirLbaGiveNone) {
    // Row 2 is AlignedToAMebibyteFor255Heads, picked by position; a row inserted ahead of it would
    // change what is tested here.
    std::vector<uint8_t> table = TableOf(TableCases[2]);
    // The start becomes 2049 while its CHS still says 2048, so no geometry satisfies both.
    table[446 + 8] ^= 0x01;  // the start LBA moved by one; its CHS left as it was
    EXPECT_FALSE(vpc::GeometryOfPartitionTable(table.data()).has_value());
    std::vector<uint8_t> unsigned_ = TableOf(TableCases[2]);
    // The entries stay valid and just the signature is broken, so the sector must not be taken for
    // a partition table at all.
    unsigned_[511] = 0x00;
    EXPECT_FALSE(vpc::GeometryOfPartitionTable(unsigned_.data()).has_value());
}

// sfdisk on a large sparse disk writes its entries past cylinder 1023 as
// the largest address; the start still tells the geometry.
TEST_F(HardDisk, ALargeSfdiskDiskGetsItsGeometryFromTheStartAddresses) {
    Shell("truncate -s 20G " + File("big.img").string());
    Shell(
        "printf 'start=2048, size=1000000, type=6, bootable\nstart=1003520, type=7\n' | "
        "sfdisk --no-reread --no-tell-kernel " +
        File("big.img").string());
    // Stamps LBA 772 * 63 + 9 = 48645, which is inside the first partition, so the table sfdisk
    // wrote stays as it is. Under another geometry 3/7/10 would lead to a different, unstamped
    // sector.
    StampSector(File("big.img"), (3 * 255 + 7) * 63 + 9);
    Machine("[drives.C]\nimage = 'big.img'\n");
    const auto drive = Dump()["drives"]["C"];
    EXPECT_EQ(drive["heads"], 255);
    EXPECT_EQ(drive["sectors"], 63);
    // 20 GiB would make 2610 cylinders of 255 * 63 sectors, but a CHS address can name no more
    // than 1024.
    EXPECT_EQ(drive["cylinders"], 1024);
    EXPECT_EQ(StampReadAt(0x80, {3, 7, 10}), (3u * 255 + 7) * 63 + 9);
}

TEST_F(DiskTransfer, ADiskInAReadOnlyFormatRefusesWritesWithStatus03) {
    ASSERT_TRUE(
        Shell("qemu-img convert -O qcow2 " + File("floppy.img").string() + " " + File("a.qcow2").string()));
    // The whole container is kept for comparison, because a write could also change its metadata
    // and leave the sector's data alone.
    const std::vector<uint8_t> before = ReadBytes(File("a.qcow2"));
    Machine("[drives.A]\nimage = 'a.qcow2'\n");
    // Reading must work through the format: the stamp 3 * 18 + 4 = 58 is that of the raw diskette
    // the image was converted from.
    EXPECT_EQ(StampReadAt(0, {1, 1, 5}), (1u * 2 + 1) * 18 + 4);
    std::vector<uint8_t> sector(512, 0x5A);
    const RegisterBlock result =
        Int13(DiskRequest(Write, 0, {0, 0, 1}, 1, platform::FarAddressOf(sector.data(), 512)));
    EXPECT_TRUE(Carry(result));
    EXPECT_EQ(platform::HighByte(result.ax), 0x03);
    EXPECT_EQ(ReadBytes(File("a.qcow2")), before);
    // A read after the refused write shows that the drive still works and does not hand back the
    // rejected data.
    EXPECT_EQ(StampReadAt(0, {0, 0, 1}), 0u);
    EXPECT_EQ(Dump()["drives"]["A"]["format"], "qcow");
}

TEST_F(DiskTransfer, TheWayOutOfAnUnreadableFormatIsACommandToCopyAndPaste) {
    // The space in the file name is deliberate: a suggested command without quotes around the
    // paths would break on it.
    ASSERT_TRUE(Shell("qemu-img convert -O parallels " + File("floppy.img").string() + " '" +
                      File("my disk.hdd").string() + "'"));
    // Calls LoadMachine directly, since here the refusal is the expected result and its text is
    // what gets checked.
    const vpc::Refusable<void> loaded = vpc::LoadMachine("[drives.A]\nimage = 'my disk.hdd'\n", Folder());
    ASSERT_TRUE(loaded.Refused());
    const std::string& refusal = loaded.Why();
    EXPECT_NE(refusal.find("drives.A.image: '" + File("my disk.hdd").string() + "' is a Parallels image"),
              std::string::npos)
        << refusal;
    // The proposed output sits beside the original with .raw in place of its extension, and both
    // paths are quoted for the shell.
    EXPECT_NE(refusal.find("\"qemu-img convert -O raw '" + File("my disk.hdd").string() + "' '" +
                           File("my disk.raw").string() + "'\""),
              std::string::npos)
        << refusal;
    // The message must be a single line, or copying the command out of it could pick up a line
    // break.
    EXPECT_EQ(refusal.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace bootward::test
