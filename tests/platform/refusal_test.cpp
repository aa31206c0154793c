// SPDX-License-Identifier: MIT
// The host's result type: made as a value or as a refusal and nothing
// else, asked one way, its refusal passed up with what each caller was
// doing in the words the user reads.
#include "platform/host/base/refusal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

namespace {

namespace vpc = bootward::vpc;
using vpc::Refusable;
using vpc::Refusal;

// Made as one or the other only: no Refusable of a value made empty, and
// none made of bare words, which must be said to be a refusal; of nothing,
// made empty is done.
static_assert(!std::is_default_constructible_v<Refusable<int>>);
static_assert(!std::is_constructible_v<Refusable<int>, std::string>);
static_assert(!std::is_constructible_v<Refusable<void>, std::string>);
static_assert(!std::is_convertible_v<std::string, Refusal>);
static_assert(std::is_default_constructible_v<Refusable<void>>);
// Nor are its value and its words parts to set one without the other.
template <typename R>
concept OpenValue = requires(R made) {
    made.value;
};
template <typename R>
concept OpenWords = requires(R made) {
    made.refusal;
};
static_assert(!OpenValue<Refusable<int>> && !OpenWords<Refusable<int>> && !OpenWords<Refusable<void>>);

struct Disk {
    virtual ~Disk() = default;
    virtual int Sectors() const { return 0; }
};
struct BigDisk : Disk {
    int Sectors() const override { return 2880; }
};

Refusable<std::unique_ptr<Disk>> OpenDisk(bool refused) {
    if (refused) return Refusal("is a Parallels image, which cannot be read here");
    return std::make_unique<BigDisk>();
}

// Each caller on the way up says what it was doing.
Refusable<void> LoadDrive(bool refused) {
    Refusable<std::unique_ptr<Disk>> disk = OpenDisk(refused);
    if (disk.Refused()) return std::move(disk).SaidOf("'my disk.hdd'").Context("drives.A.image");
    return {};
}

TEST(Refusable, AValueIsNotRefusedAndIsReachedWhole) {
    Refusable<std::unique_ptr<Disk>> disk = OpenDisk(false);
    ASSERT_FALSE(disk.Refused());
    EXPECT_EQ(disk.Value()->Sectors(), 2880);
    const std::unique_ptr<Disk> taken = std::move(disk).Value();
    EXPECT_EQ(taken->Sectors(), 2880);
}

TEST(Refusable, ARefusalIsRefusedAndKeepsItsWordsByteForByte) {
    const Refusable<std::unique_ptr<Disk>> disk = OpenDisk(true);
    ASSERT_TRUE(disk.Refused());
    EXPECT_EQ(disk.Why(), "is a Parallels image, which cannot be read here");
}

TEST(Refusable, OfNothingIsDoneWhenMadeEmptyAndRefusedWhenMadeOfARefusal) {
    EXPECT_FALSE(LoadDrive(false).Refused());
    const Refusable<void> loaded = LoadDrive(true);
    ASSERT_TRUE(loaded.Refused());
    EXPECT_EQ(loaded.Why(), "drives.A.image: 'my disk.hdd' is a Parallels image, which cannot be read here");
}

TEST(Refusable, ARefusalPassedOnToAnotherTypeKeepsItsWords) {
    Refusable<void> loaded = LoadDrive(true);
    const Refusable<int> counted = std::move(loaded).TakeRefusal();
    ASSERT_TRUE(counted.Refused());
    EXPECT_EQ(counted.Why(), "drives.A.image: 'my disk.hdd' is a Parallels image, which cannot be read here");
}

TEST(Refusable, ContextNamesWhatWasRefusedBeforeAColonSaidOfBeforeABlankAdvisingAfterASemicolon) {
    EXPECT_EQ(Refusal("no such file").Context("--drive C").Why(), "--drive C: no such file");
    EXPECT_EQ(Refusal("is recorded in format 'x'").SaidOf("its parent image 'b'").Why(),
              "its parent image 'b' is recorded in format 'x'");
    EXPECT_EQ(Refusal("is damaged").Advising("make it again").Why(), "is damaged; make it again");
}

TEST(Refusable, ReachingWhatItDoesNotHoldEndsTheProgramSayingWhich) {
    EXPECT_DEATH((void)OpenDisk(true).Value(), "internal error: the value of a Refusable that holds none");
    EXPECT_DEATH((void)OpenDisk(false).Why(), "internal error: the refusal of a Refusable that holds none");
    EXPECT_DEATH((void)LoadDrive(false).Why(), "internal error: the refusal of a Refusable that holds none");
}

}  // namespace
