// SPDX-License-Identifier: MIT
// Interrupt dispatch through the vector table at the moment of the call, the
// BIOS profiles' ROM, and a stealth resident hooked in front of the ROM.
#include "platform/interrupts.h"
#include "platform/host/bios/bios.h"
#include "platform/host/machine/machine.h"
#include "platform/host/run/virtual_pc.h"
#include "platform/memory.h"
#include "tests/platform/vpc_test.h"

namespace bootward::test {
namespace {

using platform::FarAddress;
using platform::RegisterBlock;

// FarAddress takes the offset first, so these are 3000:0000 and 3000:0010.
constexpr FarAddress HandlerA{0x0000, 0x3000};
constexpr FarAddress HandlerB{0x0010, 0x3000};

class Dispatch : public VirtualPcTest {
protected:
    // Registering ties code to an address but leaves the vectors alone, so a test must still point
    // a vector at HandlerA or HandlerB. The two marks in bx tell which one ran.
    void SetUp() override {
        Machine("");
        vpc::RegisterHandler(HandlerA, "test", [](RegisterBlock& registers) { registers.bx = 0xAAAA; });
        vpc::RegisterHandler(HandlerB, "test", [](RegisterBlock& registers) { registers.bx = 0xBBBB; });
    }

    // The block starts zeroed, so a bx of 0 means that neither handler was entered.
    static uint16_t RaiseAndTakeBx(uint8_t number) {
        RegisterBlock registers{};
        platform::RaiseInterrupt(number, registers);
        return registers.bx;
    }
};

TEST_F(Dispatch, TakesTheVectorAsItStandsAtEachCall) {
    platform::SetInterruptVector(0x60, HandlerA);
    EXPECT_EQ(RaiseAndTakeBx(0x60), 0xAAAA);
    // Changing the vector between two raises of the same number catches a dispatcher that
    // remembers its first target: it would answer 0xAAAA again.
    platform::SetInterruptVector(0x60, HandlerB);
    EXPECT_EQ(RaiseAndTakeBx(0x60), 0xBBBB);
    EXPECT_EQ(platform::GetInterruptVector(0x60), HandlerB);
}

TEST_F(Dispatch, VectorSetThroughMemoryWorksLikeFunction25h) {
    // Vector n is the four bytes at linear address 4 * n, offset word first and both words
    // little-endian. For 0x60 that is 0x180, and 10 00 00 30 reads as 3000:0010, which is
    // HandlerB.
    vpc::PokeBytes({0x60 * 4, 0}, {0x10, 0x00, 0x00, 0x30});
    EXPECT_EQ(RaiseAndTakeBx(0x60), 0xBBBB);
}

TEST_F(Dispatch, VectorWithoutHandlerActsAsIret) {
    platform::SetInterruptVector(0x60, {0x1234, 0x5000});
    // Distinct nonzero values make a cleared, overwritten or exchanged register show up in the
    // comparisons below.
    RegisterBlock registers{0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888, 0x9999, 0};
    const RegisterBlock before = registers;
    platform::RaiseInterrupt(0x60, registers);
    EXPECT_EQ(registers.ax, before.ax);
    EXPECT_EQ(registers.bx, before.bx);
    EXPECT_EQ(registers.cx, before.cx);
    EXPECT_EQ(registers.dx, before.dx);
    EXPECT_EQ(registers.es, before.es);
    EXPECT_EQ(registers.flags & platform::CarryFlag, 0);
}

TEST_F(Dispatch, ResidentThatChainsReachesTheRomItFound) {
    // The old vector has to be read before the hook goes in, and the lambda keeps its own copy.
    // Chaining enters that address directly, because raising int 13h again would follow the new
    // vector back into HandlerA without end.
    const FarAddress rom = platform::GetInterruptVector(platform::DiskInterrupt);
    vpc::RegisterHandler(HandlerA, "counter", [rom](RegisterBlock& registers) {
        ++registers.si;
        vpc::EnterHandlerAt(rom, registers);
    });
    platform::SetInterruptVector(platform::DiskInterrupt, HandlerA);
    RegisterBlock registers = DiskRequest(0x02, 0x80, {0, 0, 1}, 1, TestBuffer);
    platform::RaiseInterrupt(platform::DiskInterrupt, registers);
    EXPECT_EQ(registers.si, 1);
    EXPECT_EQ(platform::HighByte(registers.ax), 0x01);  // the ROM's answer: no such drive
    // The log names the handler the vector led to, although the status came from the ROM further
    // down the chain.
    EXPECT_EQ(Dump()["disk_calls"].back()["entered"], "counter");
}

struct ProfileCase {
    const char* bios;
    FarAddress diskEntry;
    uint16_t firstWord;
    uint16_t secondWord;
};

// The disk entry lies in segment F000 for one profile and C800 for the other, while the diskette
// entry checked in the test is the same for both.
const ProfileCase ProfileCases[] = {
    {"at", {0x2E8A, 0xF000}, 0x80FB, 0x80FA},
    {"xt-hdc", {0x07A3, 0xC800}, 0x1EFB, 0x5352},
};

class Profile : public VirtualPcTest, public testing::WithParamInterface<ProfileCase> {};

TEST_P(Profile, RomEntriesHoldRealCodeBytes) {
    const ProfileCase& profile = GetParam();
    Machine(std::string("bios = '") + profile.bios + "'\n");
    EXPECT_EQ(platform::GetInterruptVector(platform::DiskInterrupt), profile.diskEntry);
    EXPECT_EQ(platform::GetInterruptVector(platform::DisketteInterrupt), (FarAddress{0xEC59, 0xF000}));
    const platform::FarWords code = platform::ReadFarMemory(profile.diskEntry);
    EXPECT_EQ(code.first, profile.firstWord);
    EXPECT_EQ(code.second, profile.secondWord);
    EXPECT_EQ(platform::ReadFarMemory({0xEC59, 0xF000}).first, 0x1EFB);
}

// Test names may hold only letters, digits and underscores, so "xt-hdc" can't serve as it is. A
// further profile needs its own branch here, or it would share a name with one of these two.
INSTANTIATE_TEST_SUITE_P(Bios, Profile, testing::ValuesIn(ProfileCases), [](const auto& info) {
    return info.param.bios[0] == 'a' ? std::string("At") : std::string("XtHdc");
});

TEST(ProfilesDiffer, InTheDiskEntryAndItsBytes) {
    TempDir folder;
    const vpc::Refusable<void> at = vpc::LoadMachine("bios = 'at'\n", folder.Path());
    ASSERT_FALSE(at.Refused()) << at.Why();
    // The entry and its words are copied out before the second LoadMachine, which puts another
    // machine in place of this one.
    const FarAddress atEntry = platform::GetInterruptVector(platform::DiskInterrupt);
    const platform::FarWords atCode = platform::ReadFarMemory(atEntry);
    const vpc::Refusable<void> xtHdc = vpc::LoadMachine("bios = 'xt-hdc'\n", folder.Path());
    ASSERT_FALSE(xtHdc.Refused()) << xtHdc.Why();
    const FarAddress xtEntry = platform::GetInterruptVector(platform::DiskInterrupt);
    EXPECT_NE(xtEntry, atEntry);
    const platform::FarWords xtCode = platform::ReadFarMemory(xtEntry);
    EXPECT_FALSE(xtCode.first == atCode.first && xtCode.second == atCode.second);
}

class Stealth : public VirtualPcTest {
protected:
    void SetUp() override {
        // One cylinder of 16 heads and 63 sectors, 1008 sectors in all, each stamped with its
        // number counted from 0. The image has to exist before Machine names it.
        MakeStampedImage(File("hd.img"), 16 * 63 * 512);
        Machine(
            "[drives.C]\nimage = 'hd.img'\n"
            "[[resident]]\nkind = 'stealth'\ndrive = 'C'\n"
            "hide = { cylinder = 0, head = 0, sector = 1 }\n"
            "from = { cylinder = 0, head = 0, sector = 7 }\n");
    }

    // Reads one sector with int 13h pointed at the given vector and returns the stamp that
    // arrived. The former vector is put back before the checks. Comparing cx and dx with what was
    // sent shows that a resident which swaps the sector hands the caller's own request back
    // unchanged.
    static uint64_t ReadThrough(FarAddress vector, Chs chs) {
        const FarAddress saved = platform::GetInterruptVector(platform::DiskInterrupt);
        platform::SetInterruptVector(platform::DiskInterrupt, vector);
        RegisterBlock registers = DiskRequest(0x02, 0x80, chs, 1, TestBuffer);
        const RegisterBlock sent = registers;
        platform::RaiseInterrupt(platform::DiskInterrupt, registers);
        platform::SetInterruptVector(platform::DiskInterrupt, saved);
        EXPECT_EQ(registers.cx, sent.cx);
        EXPECT_EQ(registers.dx, sent.dx);
        EXPECT_EQ(registers.flags & platform::CarryFlag, 0);
        return StampOf(vpc::PeekBytes(TestBuffer, 512));
    }
};

TEST_F(Stealth, IsLoadedInConventionalMemoryInFrontOfTheRom) {
    const FarAddress hooked = platform::GetInterruptVector(platform::DiskInterrupt);
    EXPECT_LT(hooked.segment, 0xA000);
    // Equal vectors at start and now mean that the hook was in place before the program began.
    EXPECT_EQ(Dump()["vectors_at_start"]["13"], Dump()["vectors"]["13"]);
}

TEST_F(Stealth, HidesTheSectorFromAReaderThroughTheVector) {
    // Sector 1 is answered with sector 7, whose stamp is 7 - 1 = 6. Sector 2 is not hidden and
    // keeps its own stamp, 1.
    EXPECT_EQ(ReadThrough(platform::GetInterruptVector(platform::DiskInterrupt), {0, 0, 1}), 6u);
    EXPECT_EQ(ReadThrough(platform::GetInterruptVector(platform::DiskInterrupt), {0, 0, 2}), 1u);
    EXPECT_EQ(Dump()["disk_calls"][0]["entered"], "stealth");
}

TEST_F(Stealth, ShowsTheRealSectorToADirectRomCall) {
    // SetUp names no BIOS, so the machine has the default AT profile and its ROM entry is the one
    // to use.
    EXPECT_EQ(ReadThrough(vpc::RomDiskEntry(vpc::BiosProfile::At), {0, 0, 1}), 0u);
    EXPECT_EQ(Dump()["disk_calls"][0]["entered"], "rom");
}

}  // namespace
}  // namespace bootward::test
