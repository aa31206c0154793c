// SPDX-License-Identifier: MIT
// The release diskette in DOSBox, used the way the manual tells: the image
// mounted as drive A, a hard disk made by sfdisk mounted with the geometry
// sfdisk writes (63 sectors, 255 heads, its whole cylinders), SECINST run on
// the diskette, then SECSTORE and SECWATCH of the hard disk from A:.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <sstream>

#include "tests/dos/dos_session.h"
#include "tests/support/fixtures.h"

namespace bootward::test {
namespace {

constexpr int SfdiskHeads = 255;
constexpr uint64_t CylinderBytes = 512ull * 63 * SfdiskHeads;

// A file copied out of a diskette image with mtools.
Bytes FileOnDiskette(const std::filesystem::path& image, const std::string& name,
                     const std::filesystem::path& scratch) {
    const auto copy = scratch / ("out-" + name);
    std::filesystem::remove(copy);
    Shell("MTOOLS_SKIP_CHECK=1 mcopy -n -i '" + image.string() + "' ::" + name + " '" + copy.string() + "'");
    return ReadBytes(copy);
}

Bytes BuiltProgram(const std::string& name) {
    return ReadBytes(std::filesystem::path(BOOTWARD_DOS_DIR) / name);
}

DosStep Command(const std::string& command) { return DosStep{command, {}, 0, true}; }
DosStep DriveChange(const std::string& drive) { return DosStep{drive, {}, 0, false}; }

TEST(ReleaseDiskette, InstallsOnItselfAndChecksAHardDiskFromDriveA) {
    TempDir temp;
    DosSession session{temp.Path() / "c"};
    const auto diskette = session / "BOOTWARD.IMG";
    std::filesystem::copy_file(BOOTWARD_DOS_DISKETTE, diskette);
    std::filesystem::permissions(diskette, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    MakeHardDisk(session / "PC.DSK", 16, "start=2048, type=6, bootable\n");
    const int cylinders = static_cast<int>(std::filesystem::file_size(session / "PC.DSK") / CylinderBytes);
    session.MountFloppy("BOOTWARD.IMG");
    session.MountHardDisk("PC.DSK", cylinders, SfdiskHeads);

    const auto results = session.Run({DriveChange("A:"), Command("SECINST"),
                                      Command("SECSTORE C: C:\\PC.SAV"), Command("SECWATCH C: C:\\PC.SAV")});
    EXPECT_EQ(results[1].exitCode, 0) << results[1].screen.Text();
    EXPECT_NE(results[1].screen.Text().find("SECWATCH.COM installed"), std::string::npos)
        << results[1].screen.Text();
    // The installer's report fits the 80-column screen without wrapping.
    std::istringstream rows(results[1].screen.Text());
    for (std::string row; std::getline(rows, row);) EXPECT_LE(row.size(), 79u) << row;
    EXPECT_NE(results[1].screen.Text().find("\nsecinst: int 40h F000:"), std::string::npos)
        << results[1].screen.Text();

    EXPECT_EQ(results[2].exitCode, 0) << results[2].screen.Text();
    Bytes records = ReadImageSector(session / "PC.DSK", 0);
    const Bytes boot = ReadImageSector(session / "PC.DSK", PartitionStart(session / "PC.DSK", 1));
    records.insert(records.end(), boot.begin(), boot.end());
    EXPECT_EQ(ReadBytes(session / "PC.SAV"), records);

    const DosScreen& watch = results[3].screen;
    EXPECT_EQ(results[3].exitCode, 0) << watch.Text();
    EXPECT_EQ(watch.TrimmedRow(3), "Partition-table ...OK.") << watch.Text();
    EXPECT_EQ(watch.TrimmedRow(4), "Bootsector ...OK.") << watch.Text();

    // SECINST wrote its record into SECWATCH.COM on the diskette, and
    // changed nothing else there.
    const Bytes built = BuiltProgram("SECWATCH.COM");
    const Bytes installed = FileOnDiskette(diskette, "SECWATCH.COM", temp.Path());
    EXPECT_EQ(RecordIn(installed), DosboxRecord);
    ASSERT_EQ(installed.size(), built.size());
    EXPECT_LE(std::inner_product(installed.begin(), installed.end(), built.begin(), 0, std::plus<>(),
                                 [](uint8_t a, uint8_t b) { return a != b ? 1 : 0; }),
              12);
    for (const char* program : {"SECINST.COM", "SECSTORE.COM", "SECBACK.COM"})
        EXPECT_EQ(FileOnDiskette(diskette, program, temp.Path()), BuiltProgram(program)) << program;
}

}  // namespace
}  // namespace bootward::test
