// SPDX-License-Identifier: MIT
// The tools on disks as users have them: partitioned by sfdisk with no
// geometry in the machine file, converted by qemu-img into the formats of
// emulators and virtual machines, block devices, and disk images that a DOS
// file call names by another path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/secwatch/watch_bench.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_tool.h"

namespace bootward::test {
namespace {

namespace fs = std::filesystem;

// Builds disk images with sfdisk, qemu-img and qemu-io in a bench folder, names them in a machine
// file, runs secstore, secwatch or secback on them and checks the exit code, the screen, stderr,
// the dumped state and the bytes left behind. Saved records are compared with sectors that dd
// takes from a raw disk, so the expected bytes do not come from the tools. HostDisks holds the
// folder and the run helpers; the other fixtures add a table of cases or a trace by strace. Order
// counts within a test: secwatch compares against the SAVED.IMG an earlier secstore run wrote.
constexpr const char* OnePartition = "start=2048, type=6, bootable\n";

// Single quotes keep the shell from splitting or expanding the path, which must therefore hold no
// single quote itself.
std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

// A command template with RAW and OUT standing for the raw disk and the result.
std::string Filled(std::string command, const fs::path& raw, const fs::path& out) {
    for (const auto& [name, path] : {std::pair{std::string("RAW"), raw}, std::pair{std::string("OUT"), out}})
        // Each search goes on after the name put in: a path may hold the word
        // itself (a scratch folder named bootward-OUT5xH).
        for (size_t at = command.find(name); at != std::string::npos;) {
            const std::string quoted = Quote(path);
            command.replace(at, name.size(), quoted);
            at = command.find(name, at + quoted.size());
        }
    return command;
}

// The saved image SECSTORE should write: the partition-table sector and the
// active partition's boot sector, as dd extracts them from the raw disk.
Bytes HardDiskRecords(const fs::path& raw, uint64_t activeStart) {
    Bytes records = DdSectors(raw, 0, 1);
    // The order is the file's layout: bytes 0 to 511 are the partition-table sector, 512 to 1023
    // the boot sector. `activeStart` is a sector number, not a byte offset.
    const Bytes boot = DdSectors(raw, activeStart, 1);
    records.insert(records.end(), boot.begin(), boot.end());
    return records;
}

// A line break at the very end adds no empty last line, so the tests that expect exactly one line
// on stderr can count the result directly.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Keeps only what the host side reports under its own prefix; other output on stderr, whatever its
// source, does not disturb the tests that compare these lines.
std::vector<std::string> HostLines(const ToolRun& run) {
    std::vector<std::string> lines;
    for (const std::string& line : LinesOf(run.standardError))
        if (line.starts_with("bootward:")) lines.push_back(line);
    return lines;
}

// The line break after each row keeps a search from matching text that runs from the end of one
// row into the next.
std::string ScreenOf(const ToolRun& run) {
    std::string text;
    for (const std::string& row : Rows(run)) text += row + "\n";
    return text;
}

class HostDisks : public testing::Test {
protected:
    // Lets a test write `*this / "c.img"` for a file in the bench folder. Machine files name the
    // same file as plain 'c.img', relative to that folder.
    fs::path operator/(const std::string& name) const { return bench_ / name; }
    ToolRun Store(const std::vector<std::string>& arguments, const std::string& machine) {
        return bench_.Store(arguments, machine);
    }
    ToolRun Watch(const std::vector<std::string>& arguments, const std::string& machine) {
        return bench_.Watch(arguments, machine);
    }
    // Secback is started through RunTool in the bench's folder, so it sees the images and saved
    // files that Store and Watch left there.
    ToolRun Back(const std::vector<std::string>& arguments, const std::string& machine) {
        return RunTool("secback", arguments, InFolder(bench_.Folder(), machine));
    }

    // One bench for each test, as GoogleTest makes a new fixture object every time; all runs
    // within a test share its folder and the files in it.
    WatchBench bench_;
};

// --- Geometry from the partition table ---

struct Layout {
    const char* name;
    int megabytes;
    const char* script;
    int active;  // the bootable entry, from 1
};

// GoogleTest finds this overload by its name and prints the case's name in a failure, where it
// would otherwise show the struct's raw bytes.
void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

// The second case has its active partition at sector 6144 (2048 + 4096), so taking the first entry
// instead of the bootable one is noticed. The last case ends before sector 9063 (63 + 9000), which
// is no multiple of 63: the partition stops in the middle of a track.
const Layout Layouts[] = {
    {"OnePartition", 8, OnePartition, 1},
    {"ThreePartitionsSecondActive", 16,
     "start=2048, size=4096, type=6\nstart=6144, size=8192, type=6, bootable\nstart=14336, type=b\n", 2},
    {"UnalignedEnd", 5, "start=63, size=9000, type=6, bootable\n", 1},
};

class PartitionGeometry : public HostDisks, public testing::WithParamInterface<Layout> {};

TEST_P(PartitionGeometry, SavedAndCheckedWithNoGeometryInTheMachineFile) {
    const Layout& layout = GetParam();
    const fs::path disk = *this / "c.img";
    MakeHardDisk(disk, layout.megabytes, layout.script);
    const std::string machine = "[drives.C]\nimage = 'c.img'\n";

    const ToolRun stored = Store({"C:", "SAVED.IMG"}, machine);
    ASSERT_EQ(stored.exitCode, 0) << stored.standardError;
    // The table sector is the same whichever entry is active; the second half of the comparison is
    // what proves that the bootable entry was followed.
    EXPECT_EQ(ReadBytes(*this / "SAVED.IMG"), HardDiskRecords(disk, PartitionStart(disk, layout.active)));
    const auto& drive = stored.dump["drives"]["C"];
    EXPECT_EQ(drive["heads"], 255);
    EXPECT_EQ(drive["sectors"], 63);
    // Whole cylinders of 255 * 63 = 16065 sectors, but at least one: 16 MiB is 32768 sectors and
    // gives 2, 8 MiB is 16384 and gives 1, and 5 MiB is 10240, which would give 0 and is raised to
    // 1.
    EXPECT_EQ(drive["cylinders"], std::max<uint64_t>(1, uint64_t(layout.megabytes) * 2048 / (255 * 63)));
    EXPECT_EQ(drive["geometry_from"]["heads"], "partition table");
    EXPECT_EQ(drive["geometry_from"]["sectors"], "partition table");
    EXPECT_EQ(drive["geometry_from"]["cylinders"], "image size");
    EXPECT_TRUE(HostLines(stored).empty()) << stored.standardError;

    // Needs the SAVED.IMG of the run above. An unchanged disk must then compare as equal, so a
    // wrong geometry cannot hide behind a save that merely ended with exit code 0.
    const ToolRun watched = Watch({"C:", "SAVED.IMG"}, machine);
    EXPECT_EQ(watched.exitCode, 0) << ScreenOf(watched);
    EXPECT_NE(ScreenOf(watched).find("Partition-table ...OK."), std::string::npos) << ScreenOf(watched);
}

// The name of each row becomes the suffix of its test, so it must be unique in the table and made
// of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Sfdisk, PartitionGeometry, testing::ValuesIn(Layouts),
                         [](const auto& info) { return std::string(info.param.name); });

// Sector 2048 in a geometry of 255 heads and 63 sectors is cylinder 0, head 32, sector 33 (2048 =
// 32 * 63 + 32, sectors counting from 1). With only 16 heads from the machine file, head 32 does
// not exist. The cylinders follow from the smaller head count: 16384 / (16 * 63) gives 16.
TEST_F(HostDisks, MachineFileGeometryWinsAndAnAddressOutsideItIsNamedOnStderr) {
    MakeHardDisk(*this / "c.img", 8, OnePartition);
    const ToolRun run = Store({"C:", "SAVED.IMG"}, "[drives.C]\nimage = 'c.img'\nheads = 16\n");
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.dump["drives"]["C"]["heads"], 16);
    EXPECT_EQ(run.dump["drives"]["C"]["sectors"], 63);
    EXPECT_EQ(run.dump["drives"]["C"]["geometry_from"]["heads"], "machine file");
    EXPECT_EQ(HostLines(run),
              std::vector<std::string>{
                  "bootward: drive C: cylinder 0, head 32, sector 33 lies outside the disk's "
                  "geometry of 16 cylinders, 16 heads, 63 sectors (cylinders from the image size, "
                  "no drives.C.cylinders; heads from drives.C.heads; sectors from the partition "
                  "table, no drives.C.sectors)"});
    // The explanation is for the user of the host and belongs on stderr alone; the DOS program
    // shows only its own message, as it would on a real machine.
    EXPECT_EQ(ScreenOf(run).find("lies outside"), std::string::npos) << "the DOS screen shows it";
    EXPECT_NE(ScreenOf(run).find("Disk read error"), std::string::npos);
}

TEST_F(HostDisks, AnUnpartitionedDiskKeepsSixteenHeadsAndSixtyThreeSectors) {
    // A file made by truncate reads as zeros throughout, so there is no partition table to take a
    // geometry from. Its 8192 sectors divided by 16 * 63 = 1008 give the 8 cylinders expected
    // below.
    Shell("truncate -s 4M " + Quote(*this / "c.img"));
    const ToolRun run = Store({"C:", "SAVED.IMG"}, "[drives.C]\nimage = 'c.img'\n");
    const auto& drive = run.dump["drives"]["C"];
    EXPECT_EQ(drive["heads"], 16);
    EXPECT_EQ(drive["sectors"], 63);
    EXPECT_EQ(drive["cylinders"], 8);
    EXPECT_EQ(drive["geometry_from"]["heads"], "default");
}

// --- Formats of emulators and virtual machines ---

struct Conversion {
    // One way to turn the raw disk into another format. The command runs in the bench folder, so
    // files it makes besides OUT, such as base.qcow2, can have plain relative names.
    const char* name;
    const char* command;  // RAW: the raw disk, OUT: the image to make
    const char* format;   // as the dump names it
};

void PrintTo(const Conversion& conversion, std::ostream* out) { *out << conversion.name; }

const Conversion Conversions[] = {
    {"Qcow2", "qemu-img convert -O qcow2 RAW OUT", "qcow"},
    {"Qcow2Compressed", "qemu-img convert -c -O qcow2 RAW OUT", "qcow"},
    {"Qcow1", "qemu-img convert -O qcow RAW OUT", "qcow"},
    {"Qcow1Compressed", "{ qemu-img convert -c -O qcow RAW OUT || true; } && qemu-img compare -q RAW OUT",
     "qcow"},
    {"Qcow2Zstd", "qemu-img convert -c -O qcow2 -o compression_type=zstd RAW OUT", "qcow"},
    {"Qcow2ExtendedL2", "qemu-img convert -O qcow2 -o extended_l2=on RAW OUT", "qcow"},
    {"Qcow2ExternalDataFile", "qemu-img convert -O qcow2 -o data_file=disk.data RAW OUT", "qcow"},
    {"Qcow1OverARawBackingFile", "cp RAW base.raw && qemu-img create -q -f qcow -b base.raw -F raw OUT",
     "qcow"},
    {"Qcow2OverABackingFile",
     "qemu-img convert -O qcow2 RAW base.qcow2 && qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 OUT",
     "qcow"},
    {"Qcow2OverARawBackingFile", "cp RAW base.raw && qemu-img create -q -f qcow2 -b base.raw -F raw OUT",
     "qcow"},
    {"VmdkSparse", "qemu-img convert -O vmdk RAW OUT", "vmdk"},
    {"VmdkStreamOptimized", "qemu-img convert -O vmdk -o subformat=streamOptimized RAW OUT", "vmdk"},
    {"VmdkFlatWithDescriptor", "qemu-img convert -O vmdk -o subformat=monolithicFlat RAW OUT", "vmdk"},
    {"VmdkSplitSparse", "qemu-img convert -O vmdk -o subformat=twoGbMaxExtentSparse RAW OUT", "vmdk"},
    {"VmdkOverAParent",
     "qemu-img convert -O vmdk RAW base.vmdk && qemu-img create -q -f vmdk -b base.vmdk -F vmdk OUT", "vmdk"},
    {"VhdDynamic", "qemu-img convert -O vpc RAW OUT", "vhd"},
    {"VhdFixed", "qemu-img convert -O vpc -o subformat=fixed RAW OUT", "vhd"},
    {"Vhdx", "qemu-img convert -O vhdx RAW OUT", "vhdx"},
    {"VdiDynamic", "qemu-img convert -O vdi RAW OUT", "vdi"},
    {"VdiStatic", "qemu-img convert -O vdi -o static=on RAW OUT", "vdi"},
    {"Qed", "qemu-img convert -O qed RAW OUT", "qed"},
    {"QedOverARawBackingFile", "cp RAW base.raw && qemu-img create -q -f qed -b base.raw -F raw OUT", "qed"},
};

class ImageFormats : public HostDisks, public testing::WithParamInterface<Conversion> {
protected:
    // The raw disk and the same disk converted; the converted one's files
    // before the run, to show that nothing changes them.
    void SetUp() override {
        raw_ = *this / "raw.img";
        converted_ = *this / "disk.image";
        // A fatal assertion inside a helper leaves only that helper. The wrapper ends SetUp as
        // well, so no conversion runs on a disk that was not made.
        ASSERT_NO_FATAL_FAILURE(MakeHardDisk(raw_, 8, OnePartition));
        // The cd matters for the rows with a base file: the new image stores the base's name as
        // given, and qemu-img looks for it relative to the image.
        ASSERT_TRUE(
            Shell("cd " + Quote(bench_.Folder()) + " && " + Filled(GetParam().command, raw_, converted_)));
        // Taken after the conversion and before the first run, as the last check of the test
        // compares the file with these bytes.
        before_ = ReadBytes(converted_);
    }

    fs::path raw_;
    fs::path converted_;
    Bytes before_;
};

TEST_P(ImageFormats, GiveExactlyTheRawDisksRecordsAndNoFalseReport) {
    const std::string machine = "[drives.C]\nimage = 'disk.image'\n";
    const ToolRun stored = Store({"C:", "SAVED.IMG"}, machine);
    ASSERT_EQ(stored.exitCode, 0) << stored.standardError;
    EXPECT_EQ(ReadBytes(*this / "SAVED.IMG"), HardDiskRecords(raw_, PartitionStart(raw_, 1)));
    const auto& drive = stored.dump["drives"]["C"];
    EXPECT_EQ(drive["format"], GetParam().format);
    // At least 8 MiB rather than exactly that, because a format may round the virtual size up, as
    // VHD does to fill its own cylinders, heads and sectors.
    EXPECT_GE(drive["size"].get<uint64_t>(), 8u << 20);
    // 255 heads come from the partition table, while a disk without one gets 16. The value
    // therefore shows that the table was read through the format and not from the container's own
    // first bytes.
    EXPECT_EQ(drive["heads"], 255);
    EXPECT_EQ(drive["opened_for_writing"], false);
    // The machine file asks for no protection; a drive in one of these formats is write-protected
    // because of the format alone.
    EXPECT_EQ(drive["write_protected"], true);

    const ToolRun watched = Watch({"C:", "SAVED.IMG"}, machine);
    EXPECT_EQ(watched.exitCode, 0) << ScreenOf(watched);
    EXPECT_NE(ScreenOf(watched).find("Partition-table ...OK."), std::string::npos) << ScreenOf(watched);
    EXPECT_NE(ScreenOf(watched).find("Bootsector ...OK."), std::string::npos) << ScreenOf(watched);
    EXPECT_EQ(ReadBytes(converted_), before_);
}

INSTANTIATE_TEST_SUITE_P(QemuImg, ImageFormats, testing::ValuesIn(Conversions),
                         [](const auto& info) { return std::string(info.param.name); });

// Zeros written over the boot sector of a qcow2 child are zero clusters:
// the sector reads as zeros, never as the base's bytes or the file's own.
TEST_F(HostDisks, AQcow2ChildsZeroClustersHideItsBase) {
    // The zeros go to byte 1M = 2048 * 512, where the partition and its boot sector start. The
    // child stores nothing else, so sector 0 must still come from the base while sector 2048 must
    // not. The conversion to reference.raw gives qemu-img's own reading of the same chain.
    const fs::path raw = *this / "raw.img";
    MakeHardDisk(raw, 8, OnePartition);
    ASSERT_TRUE(
        Shell("cd " + Quote(bench_.Folder()) +
              " && qemu-img convert -O qcow2 raw.img base.qcow2 && qemu-img create -q -f qcow2 -b base.qcow2 "
              "-F qcow2 child.qcow2 && qemu-io -f qcow2 -c 'write -q -z 1M 64k' child.qcow2 && "
              "qemu-img convert -O raw child.qcow2 reference.raw"));
    const ToolRun stored = Store({"C:", "SAVED.IMG"}, "[drives.C]\nimage = 'child.qcow2'\n");
    ASSERT_EQ(stored.exitCode, 0) << stored.standardError;
    const Bytes saved = ReadBytes(*this / "SAVED.IMG");
    EXPECT_EQ(saved, HardDiskRecords(*this / "reference.raw", 2048));
    // Stops here on a wrong size, since the next line steps 512 bytes into the saved data.
    ASSERT_EQ(saved.size(), 1024u);
    // Checked apart from the reference, so the test still means something if the reference itself
    // were to show the base's bytes.
    EXPECT_EQ(Bytes(saved.begin() + 512, saved.end()), Bytes(512, 0));
}

// A qcow2 cut short before its data: the boot records cannot be read, and
// stderr says why; nothing is saved in their place.
TEST_F(HostDisks, AQcow2CutShortFailsItsReadsAndSaysWhy) {
    MakeHardDisk(*this / "raw.img", 8, OnePartition);
    ASSERT_TRUE(Shell("cd " + Quote(bench_.Folder()) + " && qemu-img convert -O qcow2 raw.img c.qcow2"));
    const auto map =
        nlohmann::json::parse(ShellOutput("qemu-img map --output=json " + Quote(*this / "c.qcow2")));
    // The map's first entry covers the start of the disk, and `offset` says where in the qcow2
    // file those bytes lie. The entry must have one, or there would be no place at which to cut.
    ASSERT_TRUE(map.at(0).contains("offset"));
    const uint64_t first = map.at(0)["offset"];
    // Leaves 100 of the 512 bytes of sector 0. The header and the tables before `first` stay
    // whole, so the image still opens and the failure comes only with the read.
    fs::resize_file(*this / "c.qcow2", first + 100);
    const ToolRun run = Store({"C:", "SAVED.IMG"}, "[drives.C]\nimage = 'c.qcow2'\n");
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.dump["disk_calls"][0]["status"], 0x10);
    EXPECT_NE(ScreenOf(run).find("Disk read error"), std::string::npos) << ScreenOf(run);
    const std::vector<std::string> lines = HostLines(run);
    ASSERT_FALSE(lines.empty()) << run.standardError;
    EXPECT_TRUE(lines[0].starts_with("bootward: drive C: LBA 0 cannot be read from the image: '"))
        << lines[0];
    EXPECT_NE(lines[0].find("c.qcow2': the data at byte " + std::to_string(first)), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("lies past the file's end of " + std::to_string(first + 100) + " bytes"),
              std::string::npos)
        << lines[0];
    // Either no file or an empty one will do: secstore may have created its output before the read
    // failed, but it must not have put any data there.
    EXPECT_FALSE(fs::exists(*this / "SAVED.IMG") && ReadBytes(*this / "SAVED.IMG").size() > 0);
}

// A qcow version 1 image damaged where a hostile image would be: the
// compressed flag set on the first L2 entry (the byte at 4096, the top of
// the entry of the partition table's cluster), and the first L1 entry put
// off its cluster boundary. Both tools fail the read as a disk error and
// say why; neither saves or passes other bytes, and neither ends with 0.
struct DamagedQcow1 {
    const char* name;
    size_t at;        // the byte changed
    uint8_t add;      // added to it
    bool orInstead;   // or'ed in instead
    const char* why;  // what stderr says of it
};

void PrintTo(const DamagedQcow1& damage, std::ostream* out) { *out << damage.name; }

const DamagedQcow1 DamagedQcow1Images[] = {
    {"CompressedFlagOnAPlainCluster", 4096, 0x80, true,
     "its L2 table entry at byte 4096 names a compressed cluster"},
    {"L1EntryOffItsClusterBoundary", 54, 0x02, false, "off a cluster boundary"},
};

class DamagedQcow1Disks : public HostDisks, public testing::WithParamInterface<DamagedQcow1> {};

TEST_P(DamagedQcow1Disks, FailTheReadAndSayWhy) {
    MakeHardDisk(*this / "raw.img", 8, OnePartition);
    ASSERT_TRUE(Shell("cd " + Quote(bench_.Folder()) + " && qemu-img convert -O qcow raw.img c.qcow"));
    Bytes image = ReadBytes(*this / "c.qcow");
    ASSERT_EQ(image.at(32), 12) << "clusters of 4 KiB";
    ASSERT_EQ(Bytes(image.begin() + 48, image.begin() + 56), Bytes({0, 0, 0, 0, 0, 0, 0x10, 0x00}))
        << "the first L2 table at 4096";
    const DamagedQcow1& damage = GetParam();
    image.at(damage.at) = damage.orInstead ? uint8_t(image.at(damage.at) | damage.add)
                                           : uint8_t(image.at(damage.at) + damage.add);
    WriteBytes(*this / "c.qcow", image);

    const ToolRun good = Store({"C:", "GOOD.IMG"}, "[drives.C]\nimage = 'raw.img'\n");
    ASSERT_EQ(good.exitCode, 0) << good.standardError;
    const std::string machine = "[drives.C]\nimage = 'c.qcow'\n";
    for (const ToolRun& run : {Store({"C:", "SAVED.IMG"}, machine), Watch({"C:", "GOOD.IMG"}, machine)}) {
        EXPECT_EQ(run.signal, 0) << "ended by a signal";
        EXPECT_EQ(run.exitCode, 255) << ScreenOf(run);
        EXPECT_EQ(run.dump["disk_calls"][0]["status"], 0x10);
        EXPECT_NE(ScreenOf(run).find("Disk read error"), std::string::npos) << ScreenOf(run);
        const std::vector<std::string> lines = HostLines(run);
        const auto failed = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("bootward: drive C: LBA 0 cannot be read from the image: '");
        });
        ASSERT_NE(failed, lines.end()) << run.standardError;
        EXPECT_NE(failed->find("c.qcow': "), std::string::npos) << *failed;
        EXPECT_NE(failed->find(damage.why), std::string::npos) << *failed;
    }
    EXPECT_FALSE(fs::exists(*this / "SAVED.IMG") && ReadBytes(*this / "SAVED.IMG").size() > 0);
}

INSTANTIATE_TEST_SUITE_P(Edited, DamagedQcow1Disks, testing::ValuesIn(DamagedQcow1Images),
                         [](const auto& info) { return std::string(info.param.name); });

// One bit flipped inside the deflate stream of a stream-optimised VMDK's
// grain 0, which holds the partition table: its Adler-32 no longer
// matches, so the read fails and nothing is saved, where inflating only as
// far as the sector wanted saved other bytes with status 0.
TEST_F(HostDisks, AStreamOptimizedVmdkWithABitFlippedInGrainZeroFailsItsRead) {
    MakeHardDisk(*this / "raw.img", 8, OnePartition);
    ASSERT_TRUE(Shell("cd " + Quote(bench_.Folder()) +
                      " && qemu-img convert -O vmdk -o subformat=streamOptimized raw.img c.vmdk"));
    Bytes image = ReadBytes(*this / "c.vmdk");
    const auto little = [&image](size_t at, size_t width) {
        uint64_t value = 0;
        for (size_t index = 0; index < width; ++index) value |= uint64_t(image.at(at + index)) << 8 * index;
        return value;
    };
    const size_t table = size_t(little(size_t(little(56, 8) * 512), 4) * 512);
    const size_t marker = size_t(little(table, 4) * 512);
    ASSERT_EQ(little(marker, 8), 0u) << "grain 0's marker";
    image.at(marker + 12 + size_t(little(marker + 8, 4)) / 2) ^= 0x08;
    WriteBytes(*this / "c.vmdk", image);

    const ToolRun run = Store({"C:", "SAVED.IMG"}, "[drives.C]\nimage = 'c.vmdk'\n");
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.dump["disk_calls"][0]["status"], 0x10);
    EXPECT_NE(ScreenOf(run).find("Disk read error"), std::string::npos) << ScreenOf(run);
    const std::vector<std::string> lines = HostLines(run);
    ASSERT_FALSE(lines.empty()) << run.standardError;
    EXPECT_NE(lines[0].find("c.vmdk': the compressed grain at byte " + std::to_string(marker)),
              std::string::npos)
        << lines[0];
    EXPECT_FALSE(fs::exists(*this / "SAVED.IMG") && ReadBytes(*this / "SAVED.IMG").size() > 0);
}

// A dynamic VHD whose sector 0 (the partition table) holds data where its
// block's bitmap says nothing was written: which is wrong cannot be told,
// so the read fails and nothing is saved (read as zeros, it saved an empty
// partition table with status 0).
TEST_F(HostDisks, ADynamicVhdWithDataWhereItsBitmapSaysNoneFailsItsRead) {
    MakeHardDisk(*this / "raw.img", 8, OnePartition);
    ASSERT_TRUE(Shell("cd " + Quote(bench_.Folder()) + " && qemu-img convert -O vpc raw.img c.vhd"));
    Bytes image = ReadBytes(*this / "c.vhd");
    const auto big = [&image](size_t at, size_t width) {
        uint64_t value = 0;
        for (size_t index = 0; index < width; ++index) value = value << 8 | image.at(at + index);
        return value;
    };
    const size_t table = size_t(big(size_t(big(16, 8)) + 16, 8));
    const size_t block = size_t(big(table, 4) * 512);
    image.at(block) &= 0x7F;  // sector 0's bit
    WriteBytes(*this / "c.vhd", image);

    const ToolRun run = Store({"C:", "SAVED.IMG"}, "[drives.C]\nimage = 'c.vhd'\n");
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.dump["disk_calls"][0]["status"], 0x10);
    EXPECT_NE(ScreenOf(run).find("Disk read error"), std::string::npos) << ScreenOf(run);
    const std::vector<std::string> lines = HostLines(run);
    ASSERT_FALSE(lines.empty()) << run.standardError;
    EXPECT_NE(
        lines[0].find("c.vhd': its block 0 holds data in sector 0, which its bitmap says was never written"),
        std::string::npos)
        << lines[0];
    EXPECT_FALSE(fs::exists(*this / "SAVED.IMG") && ReadBytes(*this / "SAVED.IMG").size() > 0);
}

// A diskette VHD whose dynamic header gives blocks of 0x210000 bytes, which
// is no power of two: refused in one line, where reading it by those blocks
// saved the FAT's sector as the boot sector.
TEST_F(HostDisks, AVhdWithBlocksOfNoPowerOfTwoIsRefusedInOneLine) {
    MakeFloppy(*this / "raw.img", 1440);
    ASSERT_TRUE(Shell(Filled("qemu-img convert -O vpc RAW OUT", *this / "raw.img", *this / "a.vhd")));
    Bytes image = ReadBytes(*this / "a.vhd");
    const size_t header = 512;
    image.at(header + 32) = 0x00, image.at(header + 33) = 0x21, image.at(header + 34) = 0,
                      image.at(header + 35) = 0;
    SetVhdChecksum(image, header, 1024, 36);
    WriteBytes(*this / "a.vhd", image);

    const ToolRun run = Store({"A:", "SAVED.IMG"}, "[drives.A]\nimage = 'a.vhd'\n");
    EXPECT_EQ(run.exitCode, 78) << run.standardError;
    const std::vector<std::string> lines = LinesOf(run.standardError);
    ASSERT_EQ(lines.size(), 1u) << run.standardError;
    EXPECT_NE(lines[0].find("is a vhd image that cannot be read (its blocks of 2162688 bytes"),
              std::string::npos)
        << lines[0];
    EXPECT_FALSE(fs::exists(*this / "SAVED.IMG"));
}

// A flat VMDK extent cut short before the boot sector: the partition table
// is read, the boot sector fails, and stderr names the extent as the
// descriptor writes it and as it was opened.
TEST_F(HostDisks, AVmdkExtentCutShortFailsItsReadsAndSaysWhy) {
    MakeHardDisk(*this / "raw.img", 8, OnePartition);
    ASSERT_TRUE(
        Shell("cd " + Quote(bench_.Folder()) +
              " && mkdir sub && qemu-img convert -O vmdk -o subformat=monolithicFlat raw.img sub/c.vmdk"));
    // The cut comes at 2048 * 512 + 100 = 1048676 bytes. Sector 0 is whole, and the boot sector at
    // byte 1048576 has 100 of its 512 bytes. The first disk call can therefore succeed and the
    // second must fail.
    fs::resize_file(*this / "sub/c-flat.vmdk", 2048 * 512 + 100);
    const ToolRun run = Store({"C:", "SAVED.IMG"}, "[drives.C]\nimage = 'sub/c.vmdk'\n");
    EXPECT_NE(run.exitCode, 0);
    ASSERT_GE(run.dump["disk_calls"].size(), 2u);
    EXPECT_EQ(run.dump["disk_calls"][0]["status"], 0);
    EXPECT_EQ(run.dump["disk_calls"][1]["status"], 0x10);
    const std::vector<std::string> lines = HostLines(run);
    ASSERT_FALSE(lines.empty()) << run.standardError;
    // The descriptor names its extent without a folder, while the run starts in the folder above
    // `sub`. Seeing both names proves that the extent was looked for next to the descriptor and
    // not in the current folder.
    EXPECT_TRUE(
        lines[0].starts_with("bootward: drive C: LBA 2048 cannot be read from the image: 'c-flat.vmdk' ('"))
        << lines[0];
    EXPECT_TRUE(
        lines[0].ends_with("/sub/c-flat.vmdk'): the data at byte 1048576 (512 bytes) lies past the file's "
                           "end of 1048676 bytes"))
        << lines[0];
}

// A split VMDK holds each of its extents (one per 2 GiB) open: one larger
// than the soft limit on open files allows is still read, the limit raised
// towards the hard one.
TEST_F(HostDisks, ASplitVmdkOfMoreExtentsThanTheSoftFileLimitIsRead) {
    // 200 GiB in pieces of 2 GiB makes 100 extents, more than the 64 open files the run is allowed
    // at first. The raw disk is then copied into the first 8 MiB, so there are real boot records
    // to save.
    MakeHardDisk(*this / "raw.img", 8, OnePartition);
    ASSERT_TRUE(Shell("cd " + Quote(bench_.Folder()) +
                      " && qemu-img create -q -f vmdk -o subformat=twoGbMaxExtentSparse c.vmdk 200G && "
                      "qemu-io -f vmdk -c 'write -q -s raw.img 0 8M' c.vmdk"));
    // Guards the premise: should qemu-img split the disk differently, the test would no longer go
    // past the limit and would prove nothing.
    ASSERT_TRUE(fs::exists(*this / "c-s100.vmdk"));
    // Written by hand because the program started here is prlimit, not a tool through the bench
    // helpers that take the machine file as an argument.
    std::ofstream(*this / "machine.toml") << "[drives.C]\nimage = 'c.vmdk'\n";
    // Sets a soft limit of 64 and a hard limit of 4096 for secstore alone. The gap between them is
    // what lets the tool raise its own limit without special rights.
    const ToolRun run = RunProgram(
        "/usr/bin/prlimit", {"--nofile=64:4096", "--", ToolPath("secstore").string(), "C:", "SAVED.IMG"},
        bench_.Folder(), 20.0);
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_EQ(ReadBytes(*this / "SAVED.IMG"),
              HardDiskRecords(*this / "raw.img", PartitionStart(*this / "raw.img", 1)));
}

// A pipe in a backing file's place is refused at once, naming it.
// A chain of parent images too deep to read, each with a long name: the
// refusal names the image, its parent and the last image, and counts the ones
// between, in one line of bounded length.
TEST_F(HostDisks, ADeepChainsRefusalIsBounded) {
    const std::string stem = "a-parent-image-whose-name-is-long-enough-to-count-";
    ASSERT_TRUE(Shell("cd " + Quote(bench_.Folder()) + " && truncate -s 1M " + stem +
                      "0.raw && previous=" + stem +
                      "0.raw && format=raw && for level in $(seq 1 17); do "
                      "qemu-img create -q -f qcow2 -b $previous -F $format " +
                      stem + "$level.qcow2 && previous=" + stem + "$level.qcow2 && format=qcow2; done"));
    const ToolRun run = Store({"C:", "SAVED.IMG"}, "[drives.C]\nimage = '" + stem + "17.qcow2'\n");
    EXPECT_EQ(run.exitCode, 78);
    const std::vector<std::string> lines = LinesOf(run.standardError);
    ASSERT_EQ(lines.size(), 1u) << run.standardError;
    EXPECT_LT(lines[0].size(), 1000u) << lines[0];
    for (const std::string part : {stem + "17.qcow2", stem + "16.qcow2", stem + "1.qcow2",
                                   std::string("(14 parent images more)"), std::string("deeper than 16")})
        EXPECT_NE(lines[0].find(part), std::string::npos) << part << "\n" << lines[0];
    EXPECT_EQ(lines[0].find(stem + "15.qcow2"), std::string::npos) << lines[0];
}

TEST_F(HostDisks, AQcow2OverAPipeIsRefusedWithoutWaiting) {
    MakeHardDisk(*this / "raw.img", 8, OnePartition);
    ASSERT_TRUE(Shell(
        "cd " + Quote(bench_.Folder()) +
        " && qemu-img create -q -f qcow2 -b raw.img -F raw child.qcow2 && rm raw.img && mkfifo raw.img"));
    const ToolRun run = Store({"C:", "SAVED.IMG"}, "[drives.C]\nimage = 'child.qcow2'\n");
    EXPECT_EQ(run.exitCode, 78);
    const std::vector<std::string> lines = LinesOf(run.standardError);
    ASSERT_EQ(lines.size(), 1u) << run.standardError;
    EXPECT_NE(lines[0].find("its parent image cannot be used: 'raw.img' ("), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("is neither a regular file nor a block device"), std::string::npos) << lines[0];
    // No copy of the disk is suggested: qemu-img would wait on the pipe.
    const std::string pipe = (*this / "raw.img").string();
    EXPECT_NE(
        lines[0].find("; a pipe gives its data once, as it comes: copy what it gives into a regular file "
                      "first (cat " +
                      pipe + " >" + pipe + ".img) and name that file in its place"),
        std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[0].find("qemu-img convert"), std::string::npos) << lines[0];
    EXPECT_FALSE(fs::exists(*this / "SAVED.IMG"));
}

TEST_F(HostDisks, ADifferencingVhdReadsThroughItsParentAndNeitherIsAFile) {
    const fs::path raw = *this / "raw.img";
    MakeHardDisk(raw, 8, OnePartition);
    ASSERT_TRUE(Shell(Filled("qemu-img convert -O vpc RAW OUT", raw, *this / "base.vhd")));
    // The parent is made first, because the child refers to it; with an untouched child every
    // sector that the run saves comes from base.vhd.
    ASSERT_NO_FATAL_FAILURE(MakeDifferencingVhd(*this / "child.vhd", *this / "base.vhd"));
    const std::string machine = "[drives.C]\nimage = 'child.vhd'\n";
    const ToolRun stored = Store({"C:", "SAVED.IMG"}, machine);
    ASSERT_EQ(stored.exitCode, 0) << stored.standardError;
    EXPECT_EQ(ReadBytes(*this / "SAVED.IMG"), HardDiskRecords(raw, PartitionStart(raw, 1)));
    EXPECT_EQ(stored.dump["drives"]["C"]["format"], "vhd");
    const ToolRun watched = Watch({"C:", "SAVED.IMG"}, machine);
    EXPECT_EQ(watched.exitCode, 0) << ScreenOf(watched);
    const Bytes parent = ReadBytes(*this / "base.vhd");
    // The parent is part of the mounted disk although the machine file names only the child. A DOS
    // call that tries to create a file of that name must be refused, or saving the boot records
    // would overwrite the disk being read.
    EXPECT_EQ(Store({"C:", "base.vhd"}, machine).exitCode, 5);
    EXPECT_EQ(ReadBytes(*this / "base.vhd"), parent);

    // Moving the parent away leaves the child pointing at nothing. The run must then be refused as
    // a whole, not go on with zeros where the parent's sectors were.
    fs::rename(*this / "base.vhd", *this / "moved.vhd");
    const ToolRun orphan = Store({"C:", "SAVED.IMG"}, machine);
    EXPECT_EQ(orphan.exitCode, 78);
    EXPECT_NE(orphan.standardError.find("its parent image"), std::string::npos) << orphan.standardError;
    EXPECT_NE(orphan.standardError.find("qemu-img convert -O raw"), std::string::npos)
        << orphan.standardError;
}

struct DisketteConversion {
    const char* name;
    int kilobytes;
    const char* command;
};

void PrintTo(const DisketteConversion& conversion, std::ostream* out) { *out << conversion.name; }

const DisketteConversion DisketteConversions[] = {
    {"Qcow2_1440K", 1440, "qemu-img convert -O qcow2 RAW OUT"},
    {"VhdDynamic_1440K", 1440, "qemu-img convert -O vpc RAW OUT"},
    {"VhdFixed_360K", 360, "qemu-img convert -O vpc -o subformat=fixed RAW OUT"},
    {"VhdFixed_2880K", 2880, "qemu-img convert -O vpc -o subformat=fixed RAW OUT"},
    {"Vmdk_720K", 720, "qemu-img convert -O vmdk RAW OUT"},
    {"Vdi_1440K", 1440, "qemu-img convert -O vdi RAW OUT"},
    {"Qed_1200K", 1200, "qemu-img convert -O qed RAW OUT"},
};

class DisketteFormats : public HostDisks, public testing::WithParamInterface<DisketteConversion> {};

// A diskette in such a format has its geometry from its virtual size (a
// VHD's rounded up to its own CHS), is read like the raw one, and refuses
// the write of SECBACK with status 03h, changing nothing.
TEST_P(DisketteFormats, AreReadAndNeverWritten) {
    const DisketteConversion& conversion = GetParam();
    const fs::path raw = *this / "raw.img";
    MakeFloppy(raw, conversion.kilobytes);
    ASSERT_TRUE(Shell(Filled(conversion.command, raw, *this / "a.image")));
    const Bytes before = ReadBytes(*this / "a.image");
    const std::string machine = "[drives.A]\nimage = 'a.image'\n";

    const ToolRun stored = Store({"A:", "BOOT.IMG"}, machine);
    ASSERT_EQ(stored.exitCode, 0) << stored.standardError;
    EXPECT_EQ(ReadBytes(*this / "BOOT.IMG"), DdSectors(raw, 0, 1));
    const Bytes rawBytes = ReadBytes(raw);
    const auto& drive = stored.dump["drives"]["A"];
    // The product must give back the raw size: for 1440K, 80 * 2 * 18 * 512 = 1474560 bytes. A
    // geometry taken from a VHD's rounded size without finding the matching diskette would come
    // out larger.
    EXPECT_EQ(drive["cylinders"].get<uint64_t>() * drive["heads"].get<uint64_t>() *
                  drive["sectors"].get<uint64_t>() * 512,
              rawBytes.size());

    // Starting from the disk's own boot sector keeps the record plausible, and one flipped bit
    // makes it differ from what the disk holds. A write that got through would therefore show.
    Bytes other = DdSectors(raw, 0, 1);
    other[3] ^= 0x20;  // another system name
    WriteBytes(*this / "OTHER.IMG", other);
    const ToolRun back = Back({"OTHER.IMG"}, machine + Keys({"y"}));
    EXPECT_NE(back.exitCode, 0);
    const auto calls = back.DiskCalls();
    // An empty list would make the calls to back() below undefined, so the test has to end here in
    // that case.
    ASSERT_FALSE(calls.empty());
    // Function 3 is the BIOS write. It shows that secback came as far as trying to write and was
    // turned down there, rather than giving up earlier.
    EXPECT_EQ(calls.back().function, 3);
    EXPECT_EQ(back.dump["disk_calls"].back()["status"], 0x03);
    EXPECT_EQ(ReadBytes(*this / "a.image"), before);

    // One line on stderr names the drive and the format and the way out,
    // which works as it says: a raw copy takes the sector, and turned back
    // into the format it holds it; the disk itself stays as it was.
    const std::string& error = back.standardError;
    const size_t at = error.find("bootward: drive A: '");
    ASSERT_NE(at, std::string::npos) << error;
    const std::string line = error.substr(at, error.find('\n', at) - at);
    EXPECT_NE(line.find("disk, which is read-only here"), std::string::npos) << line;
    std::vector<std::string> commands;
    // Collects each text between double quotes that starts with qemu-img. After a hit, `quote`
    // moves to the closing mark, so the search goes on behind it and does not take that mark for
    // the start of another command.
    for (size_t quote = line.find("\"qemu-img"); quote != std::string::npos;
         quote = line.find("\"qemu-img", quote + 1)) {
        const size_t end = line.find('"', quote + 1);
        commands.push_back(line.substr(quote + 1, end - quote - 1));
        quote = end;
    }
    ASSERT_EQ(commands.size(), 2u) << line;
    // Run exactly as printed, without a cd to the bench, so the message must name its files in a
    // way that works from any folder. The next run finds the copy as a.raw in the bench folder.
    ASSERT_TRUE(Shell(commands[0])) << commands[0];
    const ToolRun onCopy = Back({"OTHER.IMG"}, "[drives.A]\nimage = 'a.raw'\n" + Keys({"y"}));
    EXPECT_EQ(onCopy.exitCode, 0) << onCopy.standardError;
    ASSERT_TRUE(Shell(commands[1])) << commands[1];
    // The result's name is the last word of the second command, found after its last blank; this
    // relies on a path without blanks.
    const std::string converted = commands[1].substr(commands[1].rfind(' ') + 1);
    ASSERT_TRUE(
        Shell("qemu-img convert -O raw '" + converted + "' '" + (*this / "check.raw").string() + "'"));
    // Closes the circle: sector to raw copy, raw copy to the original format, and back to raw for
    // dd. The changed sector must survive each step.
    EXPECT_EQ(DdSectors(*this / "check.raw", 0, 1), other);
    EXPECT_EQ(ReadBytes(*this / "a.image"), before);
}

INSTANTIATE_TEST_SUITE_P(QemuImg, DisketteFormats, testing::ValuesIn(DisketteConversions),
                         [](const auto& info) { return std::string(info.param.name); });

// A format that is recognised but not read, together with the words the refusal must contain.
struct Unreadable {
    const char* name;
    const char* command;
    const char* format;  // how the refusal names it
};

void PrintTo(const Unreadable& unreadable, std::ostream* out) { *out << unreadable.name; }

const Unreadable UnreadableImages[] = {
    {"Parallels", "qemu-img convert -O parallels RAW OUT", "Parallels"},
    {"EncryptedQcow2",
     "qemu-img create -q -f qcow2 --object secret,id=key,data=word "
     "-o encrypt.format=aes,encrypt.key-secret=key OUT 8M",
     "qcow image that is encrypted"},
    // qemu-img's key derivation times itself, and on a busy machine may fail
    // to ("Unable to get accurate CPU usage"): it is tried again.
    {"LuksEncryptedQcow2",
     "for try in 1 2 3 4 5; do qemu-img create -q -f qcow2 --object secret,id=key,data=word "
     "-o encrypt.format=luks,encrypt.key-secret=key,encrypt.iter-time=100 OUT 8M && break; done",
     "qcow image that is encrypted"},
    {"Luks",
     "for try in 1 2 3 4 5; do qemu-img create -q -f luks --object secret,id=key,data=word "
     "-o key-secret=key,iter-time=100 OUT 8M && break; done",
     "is a LUKS encrypted image"},
};

class UnreadableFormats : public HostDisks, public testing::WithParamInterface<Unreadable> {
protected:
    void SetUp() override {
        MakeHardDisk(*this / "raw.img", 8, OnePartition);
        ASSERT_TRUE(Shell(Filled(GetParam().command, *this / "raw.img", *this / "disk.image")));
    }
};

// The single line must lead the user to the cause and the remedy: the machine file, the key in it,
// the format found, and the command that makes a raw copy.
TEST_P(UnreadableFormats, StopTheRunWithOneLineThatSaysWhatToDo) {
    const ToolRun run = Store({"C:", "SAVED.IMG"}, "[drives.C]\nimage = 'disk.image'\n");
    EXPECT_EQ(run.exitCode, 78);
    const std::vector<std::string> lines = LinesOf(run.standardError);
    ASSERT_EQ(lines.size(), 1u) << run.standardError;
    EXPECT_TRUE(lines[0].starts_with("bootward: machine file ")) << lines[0];
    EXPECT_NE(lines[0].find("drives.C.image"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(GetParam().format), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("qemu-img convert -O raw"), std::string::npos) << lines[0];
    EXPECT_FALSE(fs::exists(*this / "SAVED.IMG"));
}

// The way out the line gives runs as written, in the machine file's folder,
// and makes a copy the tools read; an encrypted image's names a file that
// holds its passphrase.
TEST_P(UnreadableFormats, GiveAWayOutThatRuns) {
    const ToolRun run = Store({"C:", "SAVED.IMG"}, "[drives.C]\nimage = 'disk.image'\n");
    const std::vector<std::string> lines = LinesOf(run.standardError);
    ASSERT_EQ(lines.size(), 1u) << run.standardError;
    const std::string opening = "make a raw copy with \"";
    const size_t at = lines[0].find(opening);
    ASSERT_NE(at, std::string::npos) << lines[0];
    const std::string command =
        lines[0].substr(at + opening.size(), lines[0].find('"', at + opening.size()) - at - opening.size());
    {
        std::ofstream key(*this / "KEYFILE");
        key << "word";
    }
    ASSERT_TRUE(Shell("cd " + Quote(bench_.Folder()) + " && " + command)) << command;
    ASSERT_TRUE(fs::exists(*this / "disk.raw")) << command;
    EXPECT_EQ(fs::file_size(*this / "disk.raw"), uint64_t{8} << 20);
    const ToolRun copy = Store({"C:", "COPY.IMG"}, "[drives.C]\nimage = 'disk.raw'\nformat = 'raw'\n");
    EXPECT_NE(copy.exitCode, 78) << copy.standardError;
}

// With the format stated, the same files that are refused otherwise are mounted as plain bytes.
// What secstore makes of those bytes is left open; only the refusal must be gone and the first
// read must succeed.
TEST_P(UnreadableFormats, FormatRawReadsTheBytesAsTheyAre) {
    const ToolRun run = Store({"C:", "SAVED.IMG"}, "[drives.C]\nimage = 'disk.image'\nformat = 'raw'\n");
    EXPECT_NE(run.exitCode, 78) << run.standardError;
    EXPECT_EQ(run.dump["drives"]["C"]["format"], "raw");
    EXPECT_EQ(run.dump["disk_calls"][0]["status"], 0);
}

INSTANTIATE_TEST_SUITE_P(QemuImg, UnreadableFormats, testing::ValuesIn(UnreadableImages),
                         [](const auto& info) { return std::string(info.param.name); });

// A VHDX whose metadata table has an entry inside the table's own first
// 64 KiB is refused, in one line, and frees all it read (the sanitizer
// build's leak check).
TEST_F(HostDisks, AVhdxWithAMetadataEntryInsideItsTableIsRefusedInOneLine) {
    MakeFloppy(*this / "raw.img", 1440);
    ASSERT_TRUE(Shell(Filled("qemu-img convert -O vhdx RAW OUT", *this / "raw.img", *this / "a.vhdx")));
    Bytes bytes = ReadBytes(*this / "a.vhdx");
    // The region table at 192 KiB names the metadata region by its GUID,
    // 8B7CA206-4790-4B9A-B8FE-575F050F886E; the metadata table there holds
    // 32-byte entries from byte 32, each with its offset at byte 16.
    constexpr uint8_t MetadataRegion[16] = {0x06, 0xA2, 0x7C, 0x8B, 0x90, 0x47, 0x9A, 0x4B,
                                            0xB8, 0xFE, 0x57, 0x5F, 0x05, 0x0F, 0x88, 0x6E};
    constexpr size_t RegionTable = 192 * 1024;
    size_t metadata = 0;
    // Looks through the first four entries of 32 bytes, behind the table's 16-byte header. The
    // region's offset follows the GUID as eight bytes with the lowest first, so the loop runs from
    // byte 7 down to 0: 00 00 20 00 and four zeros give 200000h, or 2 MiB.
    for (size_t entry = RegionTable + 16; entry < RegionTable + 16 + 32 * 4; entry += 32)
        if (std::equal(MetadataRegion, MetadataRegion + 16, bytes.begin() + long(entry)))
            for (int byte = 7; byte >= 0; --byte) metadata = metadata << 8 | bytes[entry + 16 + size_t(byte)];
    ASSERT_NE(metadata, 0u) << "no metadata region in qemu-img's VHDX";
    // The table starts with this signature. Checking it proves the offset was read correctly
    // before any byte is changed.
    ASSERT_EQ(std::string(bytes.begin() + long(metadata), bytes.begin() + long(metadata) + 8), "metadata");
    // Skips the table's 32-byte header and then 16 bytes of the first entry, which leads to that
    // entry's offset field.
    const size_t firstOffset = metadata + 32 + 16;
    // Stores 00000100h, lowest byte first. An offset of 256 lies inside the table's own 64 KiB,
    // which is the damage the test is about.
    bytes[firstOffset] = 0x00, bytes[firstOffset + 1] = 0x01, bytes[firstOffset + 2] = 0,
    bytes[firstOffset + 3] = 0;
    WriteBytes(*this / "a.vhdx", bytes);

    const ToolRun run = Store({"A:", "SAVED.IMG"}, "[drives.A]\nimage = 'a.vhdx'\n");
    EXPECT_EQ(run.exitCode, 78) << run.standardError;
    const std::vector<std::string> lines = LinesOf(run.standardError);
    ASSERT_EQ(lines.size(), 1u) << run.standardError;
    EXPECT_NE(lines[0].find("is a vhdx image that cannot be read"), std::string::npos) << lines[0];
}

TEST_F(HostDisks, FormatRawForcesAQcow2ToBeReadAsBytes) {
    MakeHardDisk(*this / "raw.img", 8, OnePartition);
    ASSERT_TRUE(Shell(Filled("qemu-img convert -O qcow2 RAW OUT", *this / "raw.img", *this / "c.qcow2")));
    const ToolRun run = Store({"C:", "SAVED.IMG"}, "[drives.C]\nimage = 'c.qcow2'\nformat = 'raw'\n");
    EXPECT_EQ(run.dump["drives"]["C"]["format"], "raw");
    // The container's size on the host, not the 8 MiB of the disk inside, shows that the file was
    // not interpreted.
    EXPECT_EQ(run.dump["drives"]["C"]["size"], fs::file_size(*this / "c.qcow2"));
}

// --- Read-only until a write ---

// The flags of every open of `name` that a traced run made.
std::vector<std::string> OpensOf(const fs::path& trace, const std::string& name) {
    // Matches `name` anywhere in the line, so a part of a path such as /proc/self/fd/ works too.
    // Whole lines are returned because Writable looks for the flags in them, and opens that failed
    // are included.
    std::vector<std::string> opens;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);)
        if ((line.find("open") != std::string::npos) && line.find(name) != std::string::npos)
            opens.push_back(line);
    return opens;
}

// Access is either O_RDONLY, O_WRONLY or O_RDWR, so a line with neither of the last two is an open
// for reading only.
bool Writable(const std::string& open) {
    return open.find("O_RDWR") != std::string::npos || open.find("O_WRONLY") != std::string::npos;
}

class ReadOnlyUntilWrite : public HostDisks {
protected:
    // Runs `tool` under strace in the bench, tracing `calls` (strace's
    // options); the trace is trace.txt there.
    ToolRun Traced(const std::string& tool, const std::vector<std::string>& arguments,
                   const std::string& machine,
                   const std::vector<std::string>& calls = {"-e", "trace=open,openat,creat"}) {
        std::ofstream(*this / "machine.toml", std::ios::binary) << machine;
        // The order matters to strace: its own options first, then the program, then that
        // program's arguments. With -o the trace goes to a file and stays out of the tool's
        // stderr, which the tests read; -f follows child processes as well.
        std::vector<std::string> traced = calls;
        traced.insert(traced.end(),
                      {"-f", "-qq", "-o", (*this / "trace.txt").string(),
                       tool == "secwatch" ? bench_.Secwatch().string() : ToolPath(tool).string()});
        traced.insert(traced.end(), arguments.begin(), arguments.end());
        // LeakSanitizer cannot work under ptrace; the sanitizer build's leak
        // check is left to the untraced runs.
        return RunProgram("/usr/bin/strace", traced, bench_.Folder(), 20.0, {"ASAN_OPTIONS=detect_leaks=0"});
    }

    std::vector<std::string> Opens(const std::string& name) const {
        return OpensOf(*this / "trace.txt", name);
    }

    void SetUp() override {
        MakeFloppy(*this / "a.img", 1440);
        MakeHardDisk(*this / "c.img", 8, OnePartition);
    }

    // Both drives are mounted in every run that uses this text, so a test can also check the drive
    // that its tool was not asked about.
    const std::string machine_ = "[drives.A]\nimage = 'a.img'\n[drives.C]\nimage = 'c.img'\n";
};

TEST_F(ReadOnlyUntilWrite, ARunThatOnlyReadsNeverOpensADiskForWriting) {
    ASSERT_EQ(Traced("secstore", {"C:", "SAVED.IMG"}, machine_).exitCode, 0);
    ASSERT_EQ(Traced("secstore", {"A:", "BOOT.IMG"}, machine_).exitCode, 0);
    for (const std::string image : {"a.img", "c.img"}) {
        // strace starts trace.txt anew for each run, so these are the opens of the second run, on
        // drive A. The hard disk appears there as well, since each image in the machine file is
        // opened.
        const auto opens = Opens(image);
        // Without an open to look at, the loop below would pass having checked nothing.
        ASSERT_FALSE(opens.empty()) << image;
        for (const std::string& open : opens) EXPECT_FALSE(Writable(open)) << open;
    }
    const ToolRun watched = Traced("secwatch", {"C:", "SAVED.IMG"}, machine_);
    EXPECT_EQ(watched.exitCode, 0) << watched.standardError;
    for (const std::string& open : Opens("c.img")) EXPECT_FALSE(Writable(open)) << open;
    EXPECT_EQ(watched.dump["drives"]["C"]["opened_for_writing"], false);
}

// What the machine build reads (the format probe, the geometry from the
// partition table, a library's open) is read once and shared; every BIOS
// read of the check reads the image.
TEST_F(ReadOnlyUntilWrite, TheMachineBuildReadsASectorOnceAndEveryBiosReadReadsTheImage) {
    // The reads of one sector of the image file (strace -y names each descriptor's file).
    const auto readsAt = [this](const std::string& image, uint64_t offset) {
        std::ifstream in(*this / "trace.txt");
        size_t reads = 0;
        // The end of a strace line for a full one-sector read: size, offset, result. For the boot
        // sector at 2048 * 512 that is ", 512, 1048576) = 512". Reads of another size, or cut
        // short, are not counted.
        const std::string at = ", 512, " + std::to_string(offset) + ") = 512";
        for (std::string line; std::getline(in, line);)
            reads += line.find("pread64(") != std::string::npos &&
                     line.find("/" + image + ">") != std::string::npos && line.ends_with(at);
        return reads;
    };
    // Only makes the SAVED.IMG that secwatch needs; it runs untraced, so none of its reads can
    // enter the counts.
    ASSERT_EQ(Store({"C:", "SAVED.IMG"}, machine_).exitCode, 0);
    ASSERT_EQ(Traced("secwatch", {"C:", "SAVED.IMG"}, machine_, {"-y", "-e", "trace=pread64"}).exitCode, 0);
    const uint64_t last = fs::file_size(*this / "c.img") - 512;
    EXPECT_EQ(readsAt("c.img", 0), 2u) << "the probe's read and the BIOS read of the partition table";
    EXPECT_EQ(readsAt("c.img", last), 1u) << "the probe's look for a VHD footer";
    EXPECT_EQ(readsAt("c.img", 2048 * 512), 1u) << "the BIOS read of the boot sector";

    // A VHD keeps its footer in the last 512 bytes, which both the probe and the library that
    // opens the image need. One read in the trace means that the library was given the probe's
    // bytes.
    ASSERT_TRUE(Shell("qemu-img convert -O vpc " + Quote(*this / "c.img") + " " + Quote(*this / "c.vhd")));
    const std::string vhd = "[drives.C]\nimage = 'c.vhd'\n";
    ASSERT_EQ(Traced("secwatch", {"C:", "SAVED.IMG"}, vhd, {"-y", "-e", "trace=pread64"}).exitCode, 0);
    EXPECT_EQ(readsAt("c.vhd", fs::file_size(*this / "c.vhd") - 512), 1u)
        << "the footer, read by the probe and not again";
}

TEST_F(ReadOnlyUntilWrite, TheFirstWriteOpensTheSameFileForWriting) {
    Bytes boot = DdSectors(*this / "a.img", 0, 1);
    boot[3] ^= 0x20;
    WriteBytes(*this / "OTHER.IMG", boot);
    const ToolRun run = Traced("secback", {"OTHER.IMG"}, machine_ + Keys({"y"}));
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_EQ(DdSectors(*this / "a.img", 0, 1), boot);
    EXPECT_EQ(run.dump["drives"]["A"]["opened_for_writing"], true);
    EXPECT_EQ(run.dump["drives"]["C"]["opened_for_writing"], false);
    // Exactly one open by name, for reading. A second open by name could reach another file if the
    // name had been given to one in the meantime.
    const auto opens = Opens("a.img");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_FALSE(Writable(opens[0])) << opens[0];
    // Opened again for writing through the descriptor it holds.
    const auto reopened = Opens("/proc/self/fd/");
    ASSERT_EQ(reopened.size(), 1u);
    EXPECT_TRUE(Writable(reopened[0])) << reopened[0];
}

TEST_F(ReadOnlyUntilWrite, AWriteProtectedDriveIsNeverOpenedForWriting) {
    const Bytes before = ReadBytes(*this / "a.img");
    // The same sector the disk already holds, so comparing the contents could not reveal a write.
    // The status and the traced opens are what show that none took place.
    WriteBytes(*this / "OTHER.IMG", DdSectors(*this / "a.img", 0, 1));
    const ToolRun run = Traced("secback", {"OTHER.IMG"},
                               "[drives.A]\nimage = 'a.img'\nwrite_protected = true\n" + Keys({"y"}));
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.dump["disk_calls"].back()["status"], 0x03);
    for (const std::string& open : Opens("a.img")) EXPECT_FALSE(Writable(open)) << open;
    // The reopening for writing goes through this path and not through the image's name, so the
    // loop above would miss it.
    EXPECT_TRUE(Opens("/proc/self/fd/").empty());
    EXPECT_EQ(ReadBytes(*this / "a.img"), before);
}

// --- Block devices ---

TEST_F(ReadOnlyUntilWrite, ALoopDeviceIsReadLikeItsImageAndOpenedOnlyForReading) {
    const LoopDevice loop(*this / "c.img", false);
    // Setting up a loop device needs rights and a kernel feature that not every host offers; an
    // empty name means there is none, and the test is skipped rather than failed.
    if (loop.Device().empty()) GTEST_SKIP() << LoopDevice::Missing;
    const std::string machine = "[drives.C]\nimage = '" + loop.Device() + "'\n";
    const ToolRun run = Traced("secstore", {"C:", "SAVED.IMG"}, machine);
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    // The expected records are read from the device too, so both sides see the disk through the
    // same block device.
    EXPECT_EQ(ReadBytes(*this / "SAVED.IMG"), HardDiskRecords(loop.Device(), 2048));
    EXPECT_EQ(run.dump["drives"]["C"]["heads"], 255);
    const auto opens = Opens(loop.Device());
    ASSERT_FALSE(opens.empty());
    for (const std::string& open : opens) EXPECT_FALSE(Writable(open)) << open;
}

TEST_F(ReadOnlyUntilWrite, AWriteTheHostRefusesGetsStatus03) {
    const Bytes before = ReadBytes(*this / "a.img");
    // The machine file below does not ask for write protection, so here the refusal comes from the
    // host when the device is to be written. The DOS program must get the same status 03h as for a
    // protected drive.
    const LoopDevice loop(*this / "a.img", true);
    if (loop.Device().empty()) GTEST_SKIP() << LoopDevice::Missing;
    Bytes boot = DdSectors(*this / "a.img", 0, 1);
    boot[3] ^= 0x20;
    WriteBytes(*this / "OTHER.IMG", boot);
    const ToolRun run =
        RunTool("secback", {"OTHER.IMG"},
                InFolder(bench_.Folder(), "[drives.A]\nimage = '" + loop.Device() + "'\n" + Keys({"y"})));
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.dump["disk_calls"].back()["function"], 3);
    EXPECT_EQ(run.dump["disk_calls"].back()["status"], 0x03);
    EXPECT_EQ(ReadBytes(*this / "a.img"), before);
}

// --- A mounted disk is not a file ---

enum class Name { Same, Symlink, HardLink };

// One way for a DOS file call to reach the mounted image: by its own name, through a symbolic
// link, or by a second hard link. The last has no path in common with the image, so comparing
// names cannot detect it.
struct MountedCase {
    const char* name;
    Name how;
};

void PrintTo(const MountedCase& mounted, std::ostream* out) { *out << mounted.name; }

const MountedCase MountedCases[] = {
    {"SameName", Name::Same}, {"Symlink", Name::Symlink}, {"HardLink", Name::HardLink}};

class MountedDisk : public HostDisks, public testing::WithParamInterface<MountedCase> {
protected:
    void SetUp() override {
        MakeFloppy(*this / "floppy.img", 1440);
        MakeHardDisk(*this / "c.img", 8, OnePartition);
        if (GetParam().how == Name::Same) name_ = "floppy.img";
        if (GetParam().how == Name::Symlink) {
            name_ = "link.img";
            // The relative target is resolved from the link's own folder, so it leads to the image
            // next to it.
            fs::create_symlink("floppy.img", *this / name_);
        }
        if (GetParam().how == Name::HardLink) {
            name_ = "other.img";
            fs::create_hard_link(*this / "floppy.img", *this / name_);
        }
        // The image is read under its first name, whichever name the case uses, as all three lead
        // to the same bytes.
        before_ = ReadBytes(*this / "floppy.img");
    }

    std::string name_;
    Bytes before_;
    const std::string machine_ = "[drives.A]\nimage = 'floppy.img'\n[drives.C]\nimage = 'c.img'\n";
};

// The report pads the number to three digits and the exit code carries the same number: error 5
// gives 005 and exit code 5. Error 5 is DOS's "access denied".
TEST_P(MountedDisk, SecstoreEndsWith005AndTheDiskIsUntouched) {
    const ToolRun run = Store({"A:", name_}, machine_ + Keys({"y"}));
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_TRUE(run.standardOutput.starts_with("Runtime error 005 at ")) << run.standardOutput;
    EXPECT_EQ(ReadBytes(*this / "floppy.img"), before_);
}

// Opening for reading behaves differently from creating: the file exists on the host, yet the
// tools must say it is not found and end with 255, the exit code of a fatal message.
TEST_P(MountedDisk, SecwatchAndSecbackFindNoSuchFile) {
    const ToolRun watched = Watch({"A:", name_}, machine_);
    EXPECT_EQ(watched.exitCode, 255);
    EXPECT_NE(ScreenOf(watched).find("The file " + name_ + " is not found"), std::string::npos)
        << ScreenOf(watched);
    const ToolRun back = Back({name_}, machine_ + Keys({"y"}));
    EXPECT_EQ(back.exitCode, 255);
    EXPECT_NE(ScreenOf(back).find("The file " + name_ + " is not found"), std::string::npos)
        << ScreenOf(back);
    EXPECT_EQ(ReadBytes(*this / "floppy.img"), before_);
}

INSTANTIATE_TEST_SUITE_P(ByAnyName, MountedDisk, testing::ValuesIn(MountedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostDisks, AHardDiskAndTheFilesOfAVmdkAreNoFilesEither) {
    MakeHardDisk(*this / "raw.img", 8, OnePartition);
    ASSERT_TRUE(Shell(Filled("qemu-img convert -O vmdk -o subformat=monolithicFlat RAW OUT",
                             *this / "raw.img", *this / "c.vmdk")));
    const Bytes extent = ReadBytes(*this / "c-flat.vmdk");
    const std::string machine = "[drives.C]\nimage = 'c.vmdk'\n";
    // The machine file names only the descriptor, but the extent holds the sectors. Both have to
    // be refused, or a save under the extent's name would destroy the disk.
    for (const std::string name : {"c.vmdk", "c-flat.vmdk"}) {
        const ToolRun run = Store({"C:", name}, machine);
        EXPECT_EQ(run.exitCode, 5) << name;
    }
    EXPECT_EQ(ReadBytes(*this / "c-flat.vmdk"), extent);
    // An ordinary name in the same folder still works, so the refusals above are due to the names
    // and not to the disk or the folder.
    EXPECT_EQ(Store({"C:", "SAVED.IMG"}, machine).exitCode, 0);
}

}  // namespace
}  // namespace bootward::test
