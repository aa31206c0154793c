// SPDX-License-Identifier: MIT
// The keyboard: scripted key names, terminal input decoded to PC key words,
// Ctrl-Break through int 1Bh, and a keyboard that has nothing more to give.
#include "platform/keyboard.h"
#include "platform/hooks.h"
#include "platform/host/machine/keys.h"
#include "platform/host/run/virtual_pc.h"
#include "tests/platform/vpc_test.h"

namespace bootward::test {
namespace {

// A key word holds the scan code in the high byte and the character in the low byte: 0x1579 is
// scan code 15h with 'y', 79h.
struct NameCase {
    const char* name;
    uint16_t word;
};

// Shift changes the low byte alone, as "y" and "Y" show, and a key without a character has 0
// there. Ctrl with a letter gives the letter's control code, so "Ctrl+a" ends in 01. Break is the
// null word, which no other row has.
const NameCase NameCases[] = {
    {"y", 0x1579},     {"Y", 0x1559},      {"n", 0x316E},      {"1", 0x0231},         {"?", 0x353F},
    {"Enter", 0x1C0D}, {"Esc", 0x011B},    {"Tab", 0x0F09},    {"Backspace", 0x0E08}, {"Space", 0x3920},
    {"F1", 0x3B00},    {"F10", 0x4400},    {"F11", 0x8500},    {"F12", 0x8600},       {"Up", 0x4800},
    {"Down", 0x5000},  {"Left", 0x4B00},   {"Right", 0x4D00},  {"Home", 0x4700},      {"End", 0x4F00},
    {"PgUp", 0x4900},  {"PgDn", 0x5100},   {"Ins", 0x5200},    {"Del", 0x5300},       {"Alt+Y", 0x1500},
    {"Alt+n", 0x3100}, {"Ctrl+C", 0x2E03}, {"Ctrl+a", 0x1E01}, {"Break", 0x0000},
};

class KeyName : public testing::TestWithParam<NameCase> {};

TEST_P(KeyName, GivesThePcKeyWord) {
    const auto word = vpc::KeyWordOfName(GetParam().name);
    ASSERT_TRUE(word.has_value());
    EXPECT_EQ(*word, GetParam().word);
}

INSTANTIATE_TEST_SUITE_P(Names, KeyName, testing::ValuesIn(NameCases));

// Names are case-sensitive, as "enter" shows. The other rows cover a function key past F12, Alt
// with a digit, a prefix with no key after it, two characters, a raw control character and an
// unsupported prefix.
const char* const NotKeyNames[] = {"", "enter", "F13", "Alt+1", "Ctrl+", "xy", "\x01", "Shift+A"};

class NotKeyName : public testing::TestWithParam<const char*> {};

TEST_P(NotKeyName, IsRefused) { EXPECT_FALSE(vpc::KeyWordOfName(GetParam()).has_value()); }

INSTANTIATE_TEST_SUITE_P(Names, NotKeyName, testing::ValuesIn(NotKeyNames));

struct SequenceCase {
    const char* input;
    vpc::DecodedKind kind;
    uint16_t word;
    // Bytes the decoder used up. It is 0 for Incomplete, so the bytes stay in place until more
    // input arrives.
    size_t length;
};

// One call takes one key: "yn" gives y and leaves n, and of two Esc bytes the first is the Esc key
// with length 1. Esc before a letter is Alt, so "\x1by" is Alt+Y. A byte outside ASCII is ignored
// by itself, length 1. When adding rows, note that \x swallows following hex digits: Esc and then
// 'a' needs a split literal.
const SequenceCase SequenceCases[] = {
    {"\x1b[A", vpc::DecodedKind::Key, 0x4800, 3},   {"\x1bOB", vpc::DecodedKind::Key, 0x5000, 3},
    {"\x1b[C", vpc::DecodedKind::Key, 0x4D00, 3},   {"\x1b[D", vpc::DecodedKind::Key, 0x4B00, 3},
    {"\x1b[H", vpc::DecodedKind::Key, 0x4700, 3},   {"\x1b[4~", vpc::DecodedKind::Key, 0x4F00, 4},
    {"\x1b[5~", vpc::DecodedKind::Key, 0x4900, 4},  {"\x1b[6~", vpc::DecodedKind::Key, 0x5100, 4},
    {"\x1b[2~", vpc::DecodedKind::Key, 0x5200, 4},  {"\x1b[3~", vpc::DecodedKind::Key, 0x5300, 4},
    {"\x1bOP", vpc::DecodedKind::Key, 0x3B00, 3},   {"\x1b[15~", vpc::DecodedKind::Key, 0x3F00, 5},
    {"\x1b[24~", vpc::DecodedKind::Key, 0x8600, 5}, {"\x1by", vpc::DecodedKind::Key, 0x1500, 2},
    {"\x1b", vpc::DecodedKind::Incomplete, 0, 0},   {"\x1b\x1b", vpc::DecodedKind::Key, 0x011B, 1},
    {"\x1b[", vpc::DecodedKind::Incomplete, 0, 0},  {"\x1b[1", vpc::DecodedKind::Incomplete, 0, 0},
    {"\r", vpc::DecodedKind::Key, 0x1C0D, 1},       {"\x7f", vpc::DecodedKind::Key, 0x0E08, 1},
    {"\t", vpc::DecodedKind::Key, 0x0F09, 1},       {"\x03", vpc::DecodedKind::Break, 0x0000, 1},
    {"\x01", vpc::DecodedKind::Key, 0x1E01, 1},     {"yn", vpc::DecodedKind::Key, 0x1579, 1},
    {" ", vpc::DecodedKind::Key, 0x3920, 1},        {"\xc3\xa9", vpc::DecodedKind::Ignored, 0, 1},
};

class TerminalSequence : public testing::TestWithParam<SequenceCase> {};

TEST_P(TerminalSequence, DecodesToThePcKeyWord) {
    const SequenceCase& sequence = GetParam();
    const vpc::DecodedKey key = vpc::DecodeTerminalKey(sequence.input);
    EXPECT_EQ(key.kind, sequence.kind);
    EXPECT_EQ(key.length, sequence.length);
    // The word has a meaning for Key alone, so the word column of the other rows is not compared.
    if (sequence.kind == vpc::DecodedKind::Key) {
        EXPECT_EQ(key.word, sequence.word);
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, TerminalSequence, testing::ValuesIn(SequenceCases));

// The hook writes here through the pointer it was given, so the byte must outlive the call that
// installs it.
volatile uint8_t BreakSeen = 0;

class ScriptedKeys : public VirtualPcTest {
protected:
    // The argument goes straight into a TOML array, so callers quote the names themselves. The
    // hook is installed after Machine, because loading a machine sets up its interrupt vectors
    // anew.
    void Keys(const std::string& keys) {
        Machine("[keyboard]\nkeys = [" + keys + "]\n");
        BreakSeen = 0;
        platform::InstallBreakHook(&BreakSeen);
    }
};

TEST_F(ScriptedKeys, ArePressedOneAtATimeInOrder) {
    Keys("'x', 'F1', 'Enter'");
    EXPECT_EQ(platform::ReadKeyWord(), 0x2D78);
    platform::FlushKeyboard();  // nothing pressed ahead: the next key still comes
    EXPECT_EQ(platform::ReadKeyWord(), 0x3B00);
    EXPECT_EQ(platform::ReadKeyWord(), 0x1C0D);
    // Three reads use exactly three keys. A fourth would find the script empty and set BreakSeen.
    EXPECT_EQ(BreakSeen, 0);
}

TEST_F(ScriptedKeys, BreakRaisesInt1BAndLeavesTheNullWord) {
    Keys("'Break', 'y'");
    EXPECT_EQ(platform::ReadKeyWord(), 0x0000);
    EXPECT_EQ(BreakSeen, 1);
    EXPECT_EQ(platform::ReadKeyWord(), 0x1579);
}

TEST_F(ScriptedKeys, CtrlCIsAKeyNotABreak) {
    Keys("'Ctrl+C'");
    // By name this is an ordinary key, whereas the byte 03h typed at a terminal decodes as Break.
    EXPECT_EQ(platform::ReadKeyWord(), 0x2E03);
    EXPECT_EQ(BreakSeen, 0);
}

TEST_F(ScriptedKeys, UsedUpScriptActsAsBreak) {
    Keys("'n'");
    EXPECT_EQ(platform::ReadKeyWord(), 0x316E);
    // Reading past the last key gives the same null word and int 1Bh as a scripted Break, so a
    // waiting program doesn't hang.
    EXPECT_EQ(platform::ReadKeyWord(), 0x0000);
    EXPECT_EQ(BreakSeen, 1);
}

TEST_F(ScriptedKeys, NoKeyboardAtAllActsAsBreak) {
    Machine("");
    BreakSeen = 0;
    platform::InstallBreakHook(&BreakSeen);
    EXPECT_EQ(platform::ReadKeyWord(), 0x0000);
    EXPECT_EQ(BreakSeen, 1);
}

TEST_F(ScriptedKeys, BreakWithoutAHookStillReturnsTheNullWord) {
    // Calls Machine directly instead of Keys, so no hook is installed and int 1Bh keeps its ROM
    // vector.
    Machine("[keyboard]\nkeys = ['Break']\n");
    EXPECT_EQ(platform::ReadKeyWord(), 0x0000);
    EXPECT_EQ(Dump()["vectors"]["1B"], "F000:FF53");
}

TEST_F(ScriptedKeys, ReadFaultPressesBreakDuringTheWait) {
    // The fault hits the second read, which returns the null word in place of 'b'. That read still
    // counts, hence the 2 under key-read.
    Machine("[keyboard]\nkeys = ['a', 'b']\n[[fault]]\non = 'key-read'\nnth = 2\nbreak = true\n");
    BreakSeen = 0;
    platform::InstallBreakHook(&BreakSeen);
    EXPECT_EQ(platform::ReadKeyWord(), 0x1E61);
    EXPECT_EQ(BreakSeen, 0);
    EXPECT_EQ(platform::ReadKeyWord(), 0x0000);
    EXPECT_EQ(BreakSeen, 1);
    EXPECT_EQ(Dump()["operations"]["key-read"], 2);
}

void ReadForever() {
    for (;;) platform::ReadKeyWord();
}

// ReadForever has no way out of its loop, so it is RunProgram that has to end the run, with 255.
TEST_F(ScriptedKeys, ProgramIgnoringEveryBreakStillEnds) {
    Machine("[keyboard]\nkeys = []\n");
    EXPECT_EQ(vpc::RunProgram(ReadForever), 255);
}

}  // namespace
}  // namespace bootward::test
