// SPDX-License-Identifier: MIT
// SECPATH.COM is packed: its start-up, run in DOSBox, rebuilds in memory the
// program exactly as linked, byte for byte, with the record SECINST wrote
// into the file in its place; the other programs are shipped as linked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>

#include "tests/dos/dos_session.h"
#include "tests/support/fixtures.h"

namespace bootward::test {
namespace {

namespace fs = std::filesystem;

// The installation record's marker, EBh "SWREC" 13h 40h.
constexpr uint8_t Marker[] = {0xEB, 'S', 'W', 'R', 'E', 'C', 0x13, 0x40};

TEST(PackedProgram, StartUpRebuildsTheLinkedImageWithTheInstalledRecord) {
    TempDir temp;
    DosSession session(temp.Path() / "c");
    for (const char* program : {"SECPATH.COM", "SECINST.COM", "UNPACKED.COM"}) session.AddProgram(program);
    const auto results =
        session.Run({DosStep{"UNPACKED.COM SECPATH.COM PLAIN.BIN"}, DosStep{"SECINST.COM SECPATH.COM"},
                     DosStep{"UNPACKED.COM SECPATH.COM INSTALL.BIN"}});
    ASSERT_EQ(results.size(), 3u);
    for (const DosResult& result : results) EXPECT_EQ(result.exitCode, 0) << result.screen.Text();

    const Bytes linked = ReadBytes(fs::path(BOOTWARD_DOS_DIR) / "SECPATH.COM.linked");
    const Bytes packed = ReadBytes(fs::path(BOOTWARD_DOS_DIR) / "SECPATH.COM");
    ASSERT_LT(packed.size(), linked.size());
    EXPECT_EQ(ReadBytes(session / "PLAIN.BIN"), linked);

    // Installed: the same image but for the record's six words, which are
    // the ones SECINST wrote into the file.
    EXPECT_EQ(RecordIn(ReadBytes(session / "SECPATH.COM")), DosboxRecord);
    const auto marker = std::search(linked.begin(), linked.end(), std::begin(Marker), std::end(Marker));
    ASSERT_NE(marker, linked.end());
    Bytes expected = linked;
    std::copy(DosboxRecord.begin(), DosboxRecord.end(),
              expected.begin() + (marker - linked.begin()) + static_cast<std::ptrdiff_t>(sizeof Marker));
    EXPECT_EQ(ReadBytes(session / "INSTALL.BIN"), expected);
}

// The other programs are the link's output as it is: their first bytes are
// their own start-up's, which clears the direction flag (FCh).
TEST(PackedProgram, OnlySecpathIsPacked) {
    for (const char* program : {"SECWATCH.COM", "SECSTORE.COM", "SECBACK.COM", "SECINST.COM"}) {
        const Bytes bytes = ReadBytes(fs::path(BOOTWARD_DOS_DIR) / program);
        ASSERT_FALSE(bytes.empty()) << program;
        EXPECT_EQ(bytes[0], 0xFC) << program;
        EXPECT_FALSE(fs::exists(fs::path(BOOTWARD_DOS_DIR) / (std::string(program) + ".linked"))) << program;
    }
}

}  // namespace
}  // namespace bootward::test
