// SPDX-License-Identifier: MIT
// SECPATH on the disks Linux installs today: GRUB on MBR and on GPT, logical
// partitions, NTFS and FAT32 boot code; saved, checked, changed, hidden by
// a stealth resident, and its file damaged in every way it can be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/run_tool.h"

namespace bootward::test {
namespace {

namespace fs = std::filesystem;

// Builds disk images with the Linux tools that make real ones and runs secpath on them under
// machines described as text. PathBench holds an installed copy of secpath and the folder where
// images and saved files lie; MakeDisk, or truncate with sfdisk, puts a disk there. The usual path
// is to save the boot path to a file, alter the image or the file, and check again, judging exit
// code, screen rows and standard error. The save has to come before the alteration, because the
// check compares with what it stored. Tests that cannot do without GRUB's images skip when these
// are absent.
constexpr const char* GrubDirectory = "/usr/lib/grub/i386-pc";
// 1 MiB in sectors of 512 bytes: where sfdisk starts the first partition when the script gives no
// start. The GPT scripts rely on this and put the BIOS boot partition first.
constexpr uint64_t BiosBootStart = 2048;

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// InstallGrub needs both the boot image file and the grub-mkimage program, so either one missing
// counts as having no GRUB.
bool HaveGrubImages() {
    return fs::exists(fs::path(GrubDirectory) / "boot.img") &&
           std::system("command -v grub-mkimage >/dev/null 2>&1") == 0;
}

// The extra text follows straight after the drive's own keys, so bare keys in it belong to
// [drives.C] until another table header comes. Keys of the whole machine, such as disk_extensions,
// have to stand ahead of this text.
std::string HardDisk(const fs::path& image, const std::string& extra = "") {
    return "[drives.C]\nimage = " + TomlPath(image) + "\nformat = \"raw\"\n" + extra;
}

// GRUB as grub-install puts it on a disk: its boot image over sector 0's
// first 440 bytes (the partition table kept), its core image, made by
// grub-mkimage with the modules to find /boot/grub, at `coreLba`.
void InstallGrub(const fs::path& image, const fs::path& folder, uint64_t coreLba, const std::string& label) {
    // ASSERT_TRUE leaves the function without a value, which is why the helpers that use it return
    // void.
    const fs::path core = folder / "core.img";
    // The label is the partition table's name in GRUB's notation, "msdos" or "gpt"; the prefix
    // becomes for instance (hd0,gpt2)/boot/grub, the second partition.
    ASSERT_TRUE(Shell("grub-mkimage -O i386-pc -o " + Quoted(core) + " -p '(hd0," + label +
                      "2)/boot/grub' biosdisk part_msdos part_gpt ext2"));
    // One block of 440 bytes stops short of the disk signature and the partition table at byte
    // 446. Without notrunc, dd would cut the image off after the block.
    ASSERT_TRUE(Shell("dd if=" + std::string(GrubDirectory) + "/boot.img of=" + Quoted(image) +
                      " bs=440 count=1 conv=notrunc status=none"));
    // Blocks of 512 bytes make seek count in sectors, so coreLba can be passed as it is.
    ASSERT_TRUE(Shell("dd if=" + Quoted(core) + " of=" + Quoted(image) +
                      " bs=512 seek=" + std::to_string(coreLba) + " conv=notrunc status=none"));
}

// mkfs.ext4 takes the offset in bytes and the size in KiB, hence start * 512 and sectors / 2:
// 129024 sectors become 64512k.
void MakeExt4(const fs::path& image, uint64_t start, uint64_t sectors) {
    ASSERT_TRUE(Shell("mkfs.ext4 -q -F -E offset=" + std::to_string(start * 512) + ",nodiscard " +
                      Quoted(image) + " " + std::to_string(sectors / 2) + "k"));
}

// Each byte is widened before its shift; a byte of 80h or more shifted by 24 as an int would reach
// the sign bit. The 64-bit result also lets callers add sector numbers without wrapping at 2^32.
uint64_t Le32(const Bytes& bytes, size_t at) {
    return uint64_t(bytes[at]) | uint64_t(bytes[at + 1]) << 8 | uint64_t(bytes[at + 2]) << 16 |
           uint64_t(bytes[at + 3]) << 24;
}

// A file system made by its own tool in a file of the partition's size,
// copied in at the partition's start.
void MakeFileSystem(const fs::path& image, const fs::path& folder, uint64_t start, uint64_t sectors,
                    const std::string& command) {
    // The file is removed and made anew at full length, so nothing of an earlier file system
    // remains in it. The command gets the file's name as its last argument.
    const fs::path part = folder / "part.img";
    ASSERT_TRUE(Shell("rm -f " + Quoted(part) + " && truncate -s " + std::to_string(sectors * 512) + " " +
                      Quoted(part) + " && " + command + " " + Quoted(part) + " >/dev/null"));
    ASSERT_TRUE(Shell("dd if=" + Quoted(part) + " of=" + Quoted(image) +
                      " bs=512 seek=" + std::to_string(start) + " conv=notrunc status=none"));
}

class PathBench {
public:
    // Installs the copy on the default machine, since the check refuses a program never installed.
    // An EXPECT is used because the ASSERT macros return and cannot stand in a constructor.
    PathBench() {
        fs::copy_file(ToolPath("secpath"), Program());
        const ToolRun installed = RunTool("secinst", {Program().string()}, Options(""));
        EXPECT_EQ(installed.exitCode, 0) << installed.standardError;
    }
    fs::path operator/(const std::string& name) const { return folder_ / name; }
    const fs::path& Folder() const { return folder_.Path(); }
    fs::path Program() const { return folder_ / "secpath"; }
    RunOptions Options(const std::string& machine) const {
        RunOptions options;
        // Runs start in the bench's folder, so a bare name such as DISK.PTH on the command line is
        // the file the test reaches as bench / "DISK.PTH".
        options.workDir = folder_.Path();
        options.machine = machine;
        return options;
    }
    ToolRun Run(const std::vector<std::string>& arguments, const std::string& machine) const {
        return RunTool(Program().string(), arguments, Options(machine));
    }

private:
    TempDir folder_;
};

std::string Rows(const ToolRun& run) { return run.ScreenText(); }

// Both texts must be in the same one of the 25 screen rows, the first at its very start: "GPT
// header " therefore does not match the row of the backup header. An empty second text matches any
// row, because find returns 0 for it.
bool HasRow(const ToolRun& run, const std::string& start, const std::string& holds) {
    for (int row = 1; row <= 25; ++row) {
        const std::string text = run.TrimmedRow(row);
        if (text.rfind(start, 0) == 0 && text.find(holds) != std::string::npos) return true;
    }
    return false;
}

enum class Layout { GrubMbr, GrubGpt, Logical, Ntfs, Fat32 };

// The disks of the tests, each as its own tools make it.
fs::path MakeDisk(const PathBench& bench, Layout layout) {
    const fs::path image = bench / "disk.img";
    switch (layout) {
        case Layout::GrubMbr:
            // 64 MiB are 131072 sectors. The single partition starts at 2048 and takes the
            // remaining 129024, which leaves the sectors after sector 0 free for GRUB's core
            // image.
            MakeHardDisk(image, 64, "label: dos\n, , 83\n");
            MakeExt4(image, 2048, 129024);
            InstallGrub(image, bench.Folder(), 1, "msdos");
            break;
        case Layout::GrubGpt:
            Shell("truncate -s 64M " + Quoted(image));
            // The type GUID makes the first partition the BIOS boot partition, 1 MiB long; the
            // second takes the rest.
            Shell("printf 'label: gpt\\n, 1M, 21686148-6449-6E6F-744E-656564454649\\n, , L\\n' | sfdisk -q " +
                  Quoted(image));
            // The second partition starts where the first ends, 2048 + 2048 = 4096. The 34 keeps
            // the file system clear of the backup GPT, 32 sectors of entries and one of header at
            // the disk's end.
            MakeExt4(image, 4096, 131072 - 34 - 4096);
            InstallGrub(image, bench.Folder(), BiosBootStart, "gpt");
            break;
        case Layout::Logical:
            Shell("truncate -s 64M " + Quoted(image));
            // A primary partition, an extended one that takes the rest, and two logical ones
            // inside it. Logical partitions are numbered from 5, so the second EBR is that of
            // partition 6.
            Shell("printf 'label: dos\\n,16M,83\\n,,E\\n,8M,83\\n,8M,83\\n' | sfdisk -q " + Quoted(image));
            InstallGrub(image, bench.Folder(), 1, "msdos");
            break;
        case Layout::Ntfs:
            Shell("truncate -s 64M " + Quoted(image));
            Shell("printf 'label: dos\\n,,7\\n' | sfdisk -q " + Quoted(image));
            // The tool works on a loose file and cannot find out where the partition will lie, so
            // the start sector and the geometry for the boot sector are given by hand.
            MakeFileSystem(image, bench.Folder(), 2048, 129024, "mkfs.ntfs -q -F -f -p 2048 -H 255 -S 63");
            break;
        case Layout::Fat32:
            Shell("truncate -s 64M " + Quoted(image));
            Shell("printf 'label: dos\\n,,c\\n' | sfdisk -q " + Quoted(image));
            // -h writes the partition's start as the count of hidden sectors, which the loose file
            // cannot tell the tool.
            MakeFileSystem(image, bench.Folder(), 2048, 129024, "mkfs.fat -F 32 -h 2048");
            break;
    }
    return image;
}

void ChangeByte(const fs::path& image, uint64_t lba, size_t offset) {
    Bytes sector = ReadImageSector(image, lba);
    // XOR with a value other than zero alters the byte whatever it was, and a second call with the
    // same arguments restores it.
    sector[offset] ^= 0x5A;
    WriteImageSector(image, lba, sector);
}

struct ChangeCase {
    const char* name;
    Layout layout;
    // The sector changed, from the disk as made.
    uint64_t (*lba)(const fs::path& image);
    // Counted within the sector, 0 to 511; the line on standard error must show this same number.
    size_t offset;
    const char* region;  // the start of the region's row that must say "changed"
    const char* named;   // the region as its line on standard error names it
};

// The core image starts at LBA 1 on an MBR disk, so LBA 3 is its third sector.
uint64_t CoreImageSector(const fs::path&) { return 3; }
uint64_t GptEntriesSector(const fs::path&) { return 2; }
// The backup header takes the disk's last sector: 131072 - 1 = 131071 for 64 MiB.
uint64_t BackupGptHeader(const fs::path& image) { return fs::file_size(image) / 512 - 1; }
uint64_t SecondEbr(const fs::path& image) {
    // 446 + 16 + 8 is the start field of the table's second entry. In sector 0 that entry is the
    // extended partition.
    const uint64_t extended = Le32(ReadImageSector(image, 0), 446 + 16 + 8);
    // In an EBR the second entry links to the next EBR, and its start counts from the beginning of
    // the extended partition, not from the disk's, hence the sum.
    return extended + Le32(ReadImageSector(image, extended), 446 + 16 + 8);
}
// The last of the eight sectors from the partition's start; a change here is missed by a check
// that reads the boot sector alone.
uint64_t NtfsEighthSector(const fs::path&) { return 2048 + 7; }
// mkfs.fat keeps the copy of the boot sector in the partition's sector 6 by default.
uint64_t Fat32BackupBootSector(const fs::path&) { return 2048 + 6; }
uint64_t BiosBootCore(const fs::path&) { return BiosBootStart + 2; }

// Offsets fall in places that are easy to overlook. Byte 200 of the GPT entries' first sector lies
// in the second entry of 128 bytes, and byte 100 of the backup header's sector lies past the 92
// bytes that its CRC covers. Byte 100 of an EBR lies ahead of its table. The whole sector counts,
// so all of these must be reported.
const ChangeCase ChangeCases[] = {
    {"GrubCoreImageOnMbr", Layout::GrubMbr, CoreImageSector, 300, "After sector 0", "sectors after sector 0"},
    {"GrubCoreImageOnGpt", Layout::GrubGpt, BiosBootCore, 300, "BIOS boot partition", "BIOS boot partition"},
    {"GptEntries", Layout::GrubGpt, GptEntriesSector, 200, "GPT entries", "GPT entries"},
    {"BackupGptHeader", Layout::GrubGpt, BackupGptHeader, 100, "Backup GPT header", "backup GPT header"},
    {"ExtendedBootRecord", Layout::Logical, SecondEbr, 100, "EBR of partition 6", "EBR of partition 6"},
    {"NtfsBootCodeEighthSector", Layout::Ntfs, NtfsEighthSector, 100, "Boot of partition 1",
     "boot code of partition 1"},
    {"Fat32BackupBootSector", Layout::Fat32, Fat32BackupBootSector, 100, "Boot of partition 1",
     "boot code of partition 1"},
};

class ChangedRegion : public testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedRegion, IsNamedByTheCheckAfterASaveThatPassed) {
    // NTFS and FAT32 disks are made without GRUB, so those cases run even where its images are
    // missing.
    const ChangeCase& change = GetParam();
    if ((change.layout == Layout::GrubMbr || change.layout == Layout::GrubGpt ||
         change.layout == Layout::Logical) &&
        !HaveGrubImages())
        GTEST_SKIP()
            << "GRUB's images are missing (grub-pc-bin, grub2-common): scripts/install-deps installs them";
    PathBench bench;
    const fs::path disk = MakeDisk(bench, change.layout);
    const std::string machine = HardDisk(disk, "[keyboard]\nkeys = [\"Enter\"]\n");
    const ToolRun saved = bench.Run({"/S", "C:", "DISK.PTH"}, machine);
    // The remaining steps need the saved file, so a failed save ends the test here.
    ASSERT_EQ(saved.exitCode, 0) << Rows(saved) << saved.standardError;
    // A check of the untouched disk comes first; without it a region that reads as changed every
    // time would pass for a detected change.
    const ToolRun same = bench.Run({"C:", "DISK.PTH"}, machine);
    ASSERT_EQ(same.exitCode, 0) << Rows(same);
    EXPECT_TRUE(HasRow(same, "OK.", "")) << Rows(same);
    EXPECT_TRUE(HasRow(same, change.region, "... OK.")) << Rows(same);

    // The sector is worked out again for the messages below. That gives the same LBA, because
    // SecondEbr reads sector 0 and the first EBR, and the byte changed is in the second.
    ChangeByte(disk, change.lba(disk), change.offset);
    const ToolRun changed = bench.Run({"C:", "DISK.PTH"}, machine);
    EXPECT_EQ(changed.exitCode, 255) << Rows(changed);
    EXPECT_TRUE(HasRow(changed, change.region, "... changed")) << Rows(changed);
    EXPECT_TRUE(HasRow(changed, "The boot path differs from the saved one.", "")) << Rows(changed);
    // The two leading blanks tell the detail row from the region's own row, which starts with the
    // same name.
    EXPECT_TRUE(HasRow(changed, std::string("  ") + change.region,
                       "1 sector, 1 byte changed, the first at LBA " + std::to_string(change.lba(disk))))
        << Rows(changed);
    // The line names the changed sector and its byte, counted in that sector.
    EXPECT_NE(changed.standardError.find("secpath: the " + std::string(change.named) + " of drive C: (" +
                                         disk.string() + ") at LBA " + std::to_string(change.lba(disk)) +
                                         " differs in bytes " + std::to_string(change.offset) + "\n"),
              std::string::npos)
        << changed.standardError;
}

INSTANTIATE_TEST_SUITE_P(Disks, ChangedRegion, testing::ValuesIn(ChangeCases),
                         [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

TEST(BootPath, GrubOnGptListedWithItsRegionsAndTheCoreImageRecognised) {
    if (!HaveGrubImages()) GTEST_SKIP() << "GRUB's images are missing (grub-pc-bin, grub2-common)";
    PathBench bench;
    const fs::path disk = MakeDisk(bench, Layout::GrubGpt);
    const ToolRun listed = bench.Run({"C:"}, HardDisk(disk));
    ASSERT_EQ(listed.exitCode, 0) << Rows(listed);
    // 64 MiB divided by 512 is 131072 sectors, so the last LBA is 131071.
    EXPECT_EQ(listed.TrimmedRow(2), "The boot path of harddisk 0, 131072 sectors:");
    EXPECT_TRUE(HasRow(listed, "Sector 0 ", "LBA         0    1 sectors,    1 not zero  GRUB"))
        << Rows(listed);
    EXPECT_TRUE(HasRow(listed, "GPT header ", "LBA         1    1 sectors")) << Rows(listed);
    EXPECT_TRUE(HasRow(listed, "GPT entries ", "LBA         2   32 sectors")) << Rows(listed);
    EXPECT_TRUE(HasRow(listed, "Backup GPT header ", "LBA    131071    1 sectors")) << Rows(listed);
    // The backup entries lie just below the backup header: 131071 - 32 = 131039. 128 entries of
    // 128 bytes fill those 32 sectors.
    EXPECT_TRUE(HasRow(listed, "Backup GPT entries ", "LBA    131039   32 sectors")) << Rows(listed);
    EXPECT_TRUE(HasRow(listed, "BIOS boot partition ", "LBA      2048 2048 sectors")) << Rows(listed);
    EXPECT_TRUE(HasRow(listed, "BIOS boot partition ", "GRUB")) << Rows(listed);
}

TEST(BootPath, DamagedGptEntriesAreNamedAndNotFollowed) {
    if (!HaveGrubImages()) GTEST_SKIP() << "GRUB's images are missing (grub-pc-bin, grub2-common)";
    PathBench bench;
    const fs::path disk = MakeDisk(bench, Layout::GrubGpt);
    // Byte 40 of LBA 2 is the low byte of the first entry's last LBA. It turns 4095 (0FFFh) into
    // 4005 (0FA5h), which would give the BIOS boot partition 1958 sectors, so the 2048 expected
    // below shows that the damaged array was not used.
    ChangeByte(disk, 2, 40);
    const ToolRun listed = bench.Run({"C:"}, HardDisk(disk));
    EXPECT_TRUE(HasRow(listed, "GPT entries ", "damaged")) << Rows(listed);
    // The backup array, whose CRC holds, still leads to the BIOS boot partition.
    EXPECT_TRUE(HasRow(listed, "BIOS boot partition ", "2048 sectors")) << Rows(listed);
}

TEST(BootPath, StealthResidentDoesNotHideAChangedCoreImageFromTheCheck) {
    if (!HaveGrubImages()) GTEST_SKIP() << "GRUB's images are missing (grub-pc-bin, grub2-common)";
    PathBench bench;
    const fs::path disk = MakeDisk(bench, Layout::GrubMbr);
    // By CHS, as a BIOS without the extensions reads: the resident serves
    // reads of LBA 5 (cylinder 0, head 0, sector 6) from LBA 3000 (head 47,
    // sector 40), where the virus keeps the original.
    const std::string clean = HardDisk(disk, "heads = 255\nsectors = 63\n") + "disk_extensions = false\n";
    // disk_extensions belongs to the whole machine and so stands before the first table header.
    // The positions work out as 0 * 63 + 6 - 1 = 5 and 47 * 63 + 40 - 1 = 3000.
    const std::string infected =
        "disk_extensions = false\n" + HardDisk(disk, "heads = 255\nsectors = 63\n") +
        "[keyboard]\nkeys = [\"Enter\"]\n[[resident]]\nkind = \"stealth\"\ndrive = \"C\"\n"
        "hide = { cylinder = 0, head = 0, sector = 6 }\n"
        "from = { cylinder = 0, head = 47, sector = 40 }\n";
    // Saved without the resident, so MBR.PTH holds the true content to compare with.
    const ToolRun saved = bench.Run(
        {"/S", "C:", "MBR.PTH"}, "disk_extensions = false\n" + HardDisk(disk, "heads = 255\nsectors = 63\n"));
    ASSERT_EQ(saved.exitCode, 0) << Rows(saved) << saved.standardError;
    // The original has to be copied away before LBA 5 is changed; the resident then has something
    // genuine to show.
    const Bytes original = ReadImageSector(disk, 5);
    WriteImageSector(disk, 3000, original);
    ChangeByte(disk, 5, 10);

    const ToolRun checked = bench.Run({"C:", "MBR.PTH"}, infected);
    EXPECT_EQ(checked.exitCode, 255) << Rows(checked);
    EXPECT_TRUE(HasRow(checked, "After sector 0", "... changed")) << Rows(checked);
    const auto calls = checked.DiskCalls();
    // Each disk call went to the ROM's entry and past the hooked vector, which is why the check
    // saw the real sector 5.
    EXPECT_TRUE(
        std::all_of(calls.begin(), calls.end(), [](const DiskCall& call) { return call.entered == "rom"; }));

    // A save through the vector is shown the hidden original.
    const ToolRun fooled = bench.Run({"/S", "C:", "FOOLED.PTH"}, infected);
    ASSERT_EQ(fooled.exitCode, 0) << Rows(fooled);
    EXPECT_EQ(ReadBytes(bench / "FOOLED.PTH"), ReadBytes(bench / "MBR.PTH"));
}

TEST(BootPath, RegionBeyondCylinder1023WithoutTheExtensionsIsADiskReadErrorAndNothingIsSaved) {
    if (!HaveGrubImages()) GTEST_SKIP() << "GRUB's images are missing (grub-pc-bin, grub2-common)";
    PathBench bench;
    // 64 MiB by 16 heads and 63 sectors: CHS reaches 130 cylinders, 131040
    // sectors; the backup GPT header lies in the 32 sectors past them.
    const fs::path disk = MakeDisk(bench, Layout::GrubGpt);
    // A file already there makes the save ask before it overwrites; the key "y" below agrees. Its
    // three bytes must still be there afterwards, which shows that the disk is read before the old
    // file is given up.
    WriteBytes(bench / "GPT.PTH", Bytes{7, 7, 7});
    const ToolRun run = bench.Run({"/S", "C:", "GPT.PTH"}, "disk_extensions = false\n" +
                                                               HardDisk(disk, "heads = 16\nsectors = 63\n") +
                                                               "[keyboard]\nkeys = [\"y\"]\n");
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_TRUE(HasRow(run, "Disk read error", "")) << Rows(run);
    EXPECT_EQ(ReadBytes(bench / "GPT.PTH"), (Bytes{7, 7, 7}));
}

// A disk of no sectors has no sector 0 to read: the save and the listing
// end with the disk read error, and no file is made.
TEST(BootPath, DiskOfNoSectorsIsADiskReadErrorAndNothingIsSaved) {
    PathBench bench;
    const fs::path disk = bench / "empty.raw";
    WriteBytes(disk, {});
    // The save and the bare listing both have to read sector 0, so both are tried on the empty
    // image.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"/S", "C:", "E.PTH"}, std::vector<std::string>{"C:"}}) {
        const ToolRun run = bench.Run(arguments, HardDisk(disk));
        EXPECT_EQ(run.exitCode, 255) << Rows(run);
        EXPECT_TRUE(HasRow(run, "Disk read error", "")) << Rows(run);
    }
    EXPECT_FALSE(fs::exists(bench / "E.PTH"));
}

// A disk grown since its save: the size is the change, on the screen and in
// the line on standard error, which gives both sizes.
TEST(BootPath, DiskOfAnotherSizeIsReportedWithBothSizes) {
    // Without a GPT no backup has to move when the disk grows, so the size is the one thing that
    // differs.
    PathBench bench;
    const fs::path disk = bench / "disk.img";
    MakeHardDisk(disk, 64, "label: dos\n, , 83\n");
    const std::string machine = HardDisk(disk, "[keyboard]\nkeys = [\"Enter\"]\n");
    const ToolRun saved = bench.Run({"/S", "C:", "DISK.PTH"}, machine);
    ASSERT_EQ(saved.exitCode, 0) << Rows(saved) << saved.standardError;
    // 1 MiB adds 2048 sectors: 131072 + 2048 = 133120.
    fs::resize_file(disk, fs::file_size(disk) + 1024 * 1024);

    const ToolRun checked = bench.Run({"C:", "DISK.PTH"}, machine);
    EXPECT_EQ(checked.exitCode, 255) << Rows(checked);
    EXPECT_TRUE(HasRow(checked, "Disk size           133120 sectors ... changed", "")) << Rows(checked);
    EXPECT_TRUE(HasRow(checked, "  Disk size: differs from the saved one", "")) << Rows(checked);
    EXPECT_NE(checked.standardError.find("secpath: drive C: (" + disk.string() +
                                         ") has 133120 sectors; the file was saved from a disk of 131072\n"),
              std::string::npos)
        << checked.standardError;
}

TEST(BootPath, ExtendedChainThatLoopsIsNamedAndNotFollowed) {
    if (!HaveGrubImages()) GTEST_SKIP() << "GRUB's images are missing (grub-pc-bin, grub2-common)";
    PathBench bench;
    const fs::path disk = MakeDisk(bench, Layout::Logical);
    // The second EBR's link points back at the first.
    const uint64_t second = SecondEbr(disk);
    Bytes ebr = ReadImageSector(disk, second);
    // A start of 0 counts from the beginning of the extended partition, where the first EBR lies,
    // so the chain closes on itself.
    std::fill(ebr.begin() + 446 + 16 + 8, ebr.begin() + 446 + 16 + 12, 0);
    // Type 05h and a size other than zero make the entry a real link; an empty entry would simply
    // end the chain.
    ebr[446 + 16 + 4] = 0x05;
    ebr[446 + 16 + 12] = 1;
    WriteImageSector(disk, second, ebr);
    const ToolRun listed = bench.Run({"C:"}, HardDisk(disk));
    EXPECT_EQ(listed.exitCode, 0) << Rows(listed);
    EXPECT_TRUE(HasRow(listed, "EBR of partition 5", "1 sectors")) << Rows(listed);
    EXPECT_TRUE(HasRow(listed, "EBR of partition 6", "1 sectors")) << Rows(listed);
    // The link back gets a row of its own under the next number, but no sector is read for it.
    EXPECT_TRUE(HasRow(listed, "EBR of partition 7", "0 sectors,    0 not zero  loops")) << Rows(listed);
}

TEST(BootPath, FileIsTheSameWithAndWithoutTheExtensionsBelowCylinder1024) {
    if (!HaveGrubImages()) GTEST_SKIP() << "GRUB's images are missing (grub-pc-bin, grub2-common)";
    PathBench bench;
    const fs::path disk = bench / "disk.img";
    // 16 heads and 63 sectors, 130 cylinders exactly: the size CHS reaches.
    Shell("truncate -s " + std::to_string(130 * 16 * 63 * 512) + " " + Quoted(disk));
    Shell("printf 'label: dos\\n, , 83\\n' | sfdisk -q " + Quoted(disk));
    InstallGrub(disk, bench.Folder(), 1, "msdos");
    const std::string geometry = HardDisk(disk, "heads = 16\nsectors = 63\n");
    ASSERT_EQ(bench.Run({"/S", "C:", "LBA.PTH"}, geometry).exitCode, 0);
    // The key for the whole machine goes ahead of the geometry, which opens the drive's table.
    ASSERT_EQ(bench.Run({"/S", "C:", "CHS.PTH"}, "disk_extensions = false\n" + geometry).exitCode, 0);
    EXPECT_EQ(ReadBytes(bench / "LBA.PTH"), ReadBytes(bench / "CHS.PTH"));
}

// A BIOS that refuses a buffer crossing 64 KiB (status 09h), with the program
// loaded where its buffers run across the boundary at 10000h: each segment
// puts the boundary at another place in the run buffer (by LBA, 16 sectors
// a call) or in a sector (by CHS, one sector a call). The save and the check
// read the same as on the default machine.
TEST(BootPath, ReadsSplitAtA64KiBBoundaryWhereverTheProgramIsLoaded) {
    if (!HaveGrubImages()) GTEST_SKIP() << "GRUB's images are missing (grub-pc-bin, grub2-common)";
    PathBench bench;
    const fs::path disk = MakeDisk(bench, Layout::GrubMbr);
    const std::string geometry = HardDisk(disk, "heads = 255\nsectors = 63\n");
    for (const char* extensions : {"", "disk_extensions = false\n"}) {
        // A leftover file would bring up the overwrite question, and this machine has no keys
        // waiting.
        fs::remove(bench / "PLAIN.PTH");
        ASSERT_EQ(bench.Run({"/S", "C:", "PLAIN.PTH"}, std::string(extensions) + geometry).exitCode, 0);
        const Bytes plain = ReadBytes(bench / "PLAIN.PTH");
        // The boundary's offset within the program is 10000h less its load address: 8000h for
        // segment 0800h (loaded at 8000h), and 4100h for 0BF0h (loaded at BF00h). The steps get
        // finer towards the end, so the boundary moves by smaller amounts through the program.
        for (const char* segment : {"0x0800", "0x0900", "0x0A00", "0x0AF0", "0x0B48", "0x0B80", "0x0BB0",
                                    "0x0BC0", "0x0BD8", "0x0BF0"}) {
            SCOPED_TRACE(std::string(extensions) + "program_segment = " + segment);
            const std::string machine = std::string(extensions) +
                                        "dma_boundary = true\nprogram_segment = " + segment + "\n" + geometry;
            fs::remove(bench / "MOVED.PTH");
            const ToolRun saved = bench.Run({"/S", "C:", "MOVED.PTH"}, machine);
            ASSERT_EQ(saved.exitCode, 0) << Rows(saved) << saved.standardError;
            EXPECT_EQ(ReadBytes(bench / "MOVED.PTH"), plain);
            const ToolRun checked = bench.Run({"C:", "MOVED.PTH"}, machine);
            EXPECT_EQ(checked.exitCode, 0) << Rows(checked) << checked.standardError;
            EXPECT_TRUE(HasRow(checked, "OK.", "")) << Rows(checked);
            // Status 09h must not come up even once: the reads have to be split beforehand, not
            // repeated after a refusal.
            for (const ToolRun* run : {&saved, &checked})
                for (const DiskCall& call : run->DiskCalls()) EXPECT_NE(call.status, 0x09);
        }
    }
}

// The usual reflected CRC-32, bit by bit: it starts from all ones, takes the lowest bit first and
// inverts the result, so a length of 0 gives 0. GPT headers and the saved file both use it.
uint32_t Crc32(const Bytes& bytes, size_t length) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t index = 0; index < length; ++index) {
        crc ^= bytes[index];
        for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (crc & 1 ? 0xEDB88320u : 0u);
    }
    return ~crc;
}

// The file's last four bytes are the CRC of all that precedes them, lowest byte first. Damage made
// with a fresh CRC passes that test and has to be caught by the ones behind it. The file must have
// at least four bytes.
void Reseal(Bytes& file) {
    const uint32_t crc = Crc32(file, file.size() - 4);
    for (int index = 0; index < 4; ++index)
        file[file.size() - 4 + index] = static_cast<uint8_t>(crc >> (8 * index));
}

// LBAs of ten digits keep a blank after "LBA"; a table's position past the
// disk is shown as the table gives it, past 32 bits too: here the backup GPT
// header of a 600 GiB disk and an entry array the primary header puts at
// 2^32 + 2.
TEST(BootPath, LbasOfTenDigitsAndPast32BitsAreShownTruly) {
    PathBench bench;
    const fs::path disk = bench / "large.img";
    // truncate makes a sparse file, so 600 GiB take almost no room. They are 1258291200 sectors,
    // which puts the backup header at LBA 1258291199.
    Shell("truncate -s 600G " + Quoted(disk));
    Shell("printf 'label: gpt\\n, 1M, L\\n' | sfdisk -q " + Quoted(disk));
    Bytes header = ReadImageSector(disk, 1);
    // The entry array's LBA is a 64-bit field at byte 72. Setting its fifth byte to 1 adds 2^32 to
    // the 2 already there: 4294967298.
    header[72 + 4] = 1;
    // The header's CRC is computed over its 92 bytes with the CRC field itself, bytes 16 to 19,
    // set to zero. The new value makes the header valid again, so its position for the entries is
    // taken at its word.
    std::fill(header.begin() + 16, header.begin() + 20, 0);
    const uint32_t crc = Crc32(header, 92);
    for (int index = 0; index < 4; ++index) header[16 + index] = static_cast<uint8_t>(crc >> (8 * index));
    WriteImageSector(disk, 1, header);
    const ToolRun listed = bench.Run({"C:"}, HardDisk(disk));
    EXPECT_EQ(listed.exitCode, 0) << Rows(listed);
    EXPECT_TRUE(HasRow(listed, "Backup GPT header ", "LBA 1258291199    1 sectors")) << Rows(listed);
    EXPECT_TRUE(HasRow(listed, "GPT entries ", "LBA 4294967298    0 sectors")) << Rows(listed);
    EXPECT_TRUE(HasRow(listed, "GPT entries ", "outside the disk")) << Rows(listed);
}

// Disks of more than 2^32 sectors, as BIOS-booted disks above 2 TiB are:
// GPT with a BIOS boot partition (GRUB's core image in it where GRUB's images
// are here). The disk of 3 TiB has a third partition past 2^32 whose first
// sector is signed 55h AAh; the other is one sector above 2^32, its backup
// header at LBA 2^32 and its backup entries just below.
struct LargeDiskCase {
    const char* name;
    uint64_t sectors;
    const char* table;              // sfdisk's script
    // For the 3 TiB disk the third partition starts after 2048 + 2048 sectors and 2200 GiB: 4096 +
    // 4613734400 = 4613738496.
    uint64_t signedPartitionStart;  // 0 for none
};

// 3 TiB are 6442450944 sectors. The smaller disk has 2^32 + 1, so its last LBA is 2^32 itself, the
// first number that 32 bits cannot hold.
const LargeDiskCase LargeDiskCases[] = {
    {"ThreeTiB", 6442450944,
     "label: gpt\\n, 1M, 21686148-6449-6E6F-744E-656564454649\\n, 2200G, L\\n, , L\\n", 4613738496},
    {"OneSectorAbove2To32", 4294967297, "label: gpt\\n, 1M, 21686148-6449-6E6F-744E-656564454649\\n, , L\\n",
     0},
};

class LargeDisk : public testing::TestWithParam<LargeDiskCase> {};

TEST_P(LargeDisk, IsListedSavedAndGuardedAtItsRealLbas) {
    const LargeDiskCase& large = GetParam();
    PathBench bench;
    const fs::path disk = bench / "large.img";
    ASSERT_TRUE(Shell("truncate -s " + std::to_string(large.sectors * 512) + " " + Quoted(disk)));
    ASSERT_TRUE(Shell(std::string("printf '") + large.table + "' | sfdisk -q " + Quoted(disk)));
    // GRUB is optional here: without it the BIOS boot partition is empty, and its row must say
    // that no sector is other than zero.
    const bool grub = HaveGrubImages();
    if (grub) InstallGrub(disk, bench.Folder(), BiosBootStart, "gpt");
    // The signature alone is enough for one sector of the two in the region to count as not zero.
    if (large.signedPartitionStart != 0) {
        Bytes boot(512, 0);
        boot[510] = 0x55;
        boot[511] = 0xAA;
        WriteImageSector(disk, large.signedPartitionStart, boot);
    }
    const uint64_t last = large.sectors - 1;
    const std::string machine = HardDisk(disk, "[keyboard]\nkeys = [\"Enter\"]\n");

    const ToolRun listed = bench.Run({"C:"}, machine);
    EXPECT_EQ(listed.exitCode, 0) << Rows(listed);
    EXPECT_TRUE(
        HasRow(listed, "The boot path of harddisk 0, " + std::to_string(large.sectors) + " sectors:", ""))
        << Rows(listed);
    // One sector holds four entries, so the two or three partitions fill no more than the first of
    // the 32.
    EXPECT_TRUE(HasRow(listed, "GPT entries         LBA         2   32 sectors,    1 not zero", ""))
        << Rows(listed);
    EXPECT_EQ(listed.TrimmedRow(6),
              "Backup GPT header   LBA " + std::to_string(last) + "    1 sectors,    1 not zero")
        << Rows(listed);
    EXPECT_EQ(listed.TrimmedRow(7),
              "Backup GPT entries  LBA " + std::to_string(last - 32) + "   32 sectors,    1 not zero")
        << Rows(listed);
    EXPECT_TRUE(
        HasRow(listed, "BIOS boot partition LBA      2048 2048 sectors", grub ? "GRUB" : " 0 not zero"))
        << Rows(listed);
    if (large.signedPartitionStart != 0)
        EXPECT_TRUE(HasRow(listed,
                           "Boot of partition 3 LBA " + std::to_string(large.signedPartitionStart) +
                               "    2 sectors,    1 not zero",
                           ""))
            << Rows(listed);
    // Position arithmetic cut to 32 bits would put regions in the wrong place and could bring up
    // one of these notes.
    for (const char* note : {"outside the disk", "damaged", "overlaps", "too many"})
        EXPECT_EQ(Rows(listed).find(note), std::string::npos) << Rows(listed);

    const ToolRun saved = bench.Run({"/S", "C:", "LARGE.PTH"}, machine);
    ASSERT_EQ(saved.exitCode, 0) << Rows(saved) << saved.standardError;
    const Bytes file = ReadBytes(bench / "LARGE.PTH");
    uint64_t size = 0;
    // The size is the eight bytes from byte 24 on, lowest first; going from index 7 down to 0 puts
    // the highest byte in first.
    for (int index = 7; index >= 0; --index) size = size << 8 | file[24 + index];
    EXPECT_EQ(size, large.sectors) << "the file holds the disk's size in 64 bits";
    const ToolRun same = bench.Run({"C:", "LARGE.PTH"}, machine);
    ASSERT_EQ(same.exitCode, 0) << Rows(same) << same.standardError;
    EXPECT_TRUE(HasRow(same, "Backup GPT header   LBA " + std::to_string(last), "... OK.")) << Rows(same);

    struct Changed {
        uint64_t lba;
        const char* region;
        const char* named;
    };
    // The first sector of the backup entries is last - 32, because the 32 sectors end just below
    // the header.
    std::vector<Changed> changes = {{last, "Backup GPT header", "backup GPT header"},
                                    {last - 32, "Backup GPT entries", "backup GPT entries"}};
    if (large.signedPartitionStart != 0)
        changes.push_back(
            {large.signedPartitionStart + 1, "Boot of partition 3", "boot code of partition 3"});
    for (const Changed& change : changes) {
        SCOPED_TRACE(change.region);
        ChangeByte(disk, change.lba, 100);
        const ToolRun changed = bench.Run({"C:", "LARGE.PTH"}, machine);
        // Undone before anything is judged, so the next round again finds a single change on the
        // disk.
        ChangeByte(disk, change.lba, 100);
        EXPECT_EQ(changed.exitCode, 255) << Rows(changed);
        EXPECT_TRUE(HasRow(changed, change.region, "... changed")) << Rows(changed);
        EXPECT_TRUE(HasRow(changed, std::string("  ") + change.region,
                           "1 sector, 1 byte changed, the first at LBA " + std::to_string(change.lba)))
            << Rows(changed);
        EXPECT_NE(changed.standardError.find("secpath: the " + std::string(change.named) + " of drive C: (" +
                                             disk.string() + ") at LBA " + std::to_string(change.lba) +
                                             " differs in bytes 100\n"),
                  std::string::npos)
            << changed.standardError;
    }
}

INSTANTIATE_TEST_SUITE_P(PastTwoTo32Sectors, LargeDisk, testing::ValuesIn(LargeDiskCases),
                         [](const testing::TestParamInfo<LargeDiskCase>& info) { return info.param.name; });

// A damaged primary GPT on a disk of 3 TiB: the backup header is looked for
// in the disk's last sector, past 2^32, and its entries lead the way on to
// the BIOS boot partition.
TEST(BootPath, BackupGptPast2To32SectorsLeadsWhereThePrimaryIsDamaged) {
    PathBench bench;
    const fs::path disk = bench / "large.img";
    ASSERT_TRUE(Shell("truncate -s 3T " + Quoted(disk)));
    ASSERT_TRUE(
        Shell("printf 'label: gpt\\n, 1M, 21686148-6449-6E6F-744E-656564454649\\n, , L\\n' | sfdisk -q " +
              Quoted(disk)));
    // The byte is in the header's field for the first usable LBA. The CRC no longer holds, and no
    // row for the primary entries follows: row 5 is already the backup header.
    ChangeByte(disk, 1, 40);  // inside the header's CRC-32
    const ToolRun listed = bench.Run({"C:"}, HardDisk(disk));
    EXPECT_EQ(listed.exitCode, 0) << Rows(listed);
    EXPECT_EQ(listed.TrimmedRow(4), "GPT header          LBA         1    1 sectors,    1 not zero  damaged")
        << Rows(listed);
    EXPECT_EQ(listed.TrimmedRow(5), "Backup GPT header   LBA 6442450943    1 sectors,    1 not zero")
        << Rows(listed);
    EXPECT_EQ(listed.TrimmedRow(6), "Backup GPT entries  LBA 6442450911   32 sectors,    1 not zero")
        << Rows(listed);
    // GRUB is not installed on this disk, so the partition is found but holds zeros.
    EXPECT_EQ(listed.TrimmedRow(7), "BIOS boot partition LBA      2048 2048 sectors,    0 not zero")
        << Rows(listed);
}

// MBR entries on a disk of 3 TiB, written as a partitioning program may
// (sfdisk leaves the space past 2^32 free): one that ends past 2^32 lies
// inside the disk and its boot code is read; one that overlaps an entry
// ending at 2^32 exactly, whose end 32 bits would wrap to 0, is named.
struct MbrEntriesCase {
    const char* name;
    uint32_t firstStart, firstSectors, secondStart, secondSectors;
    const char* row;  // the listing's row for the second, or for sector 0
    const char* holds;
};

// First case: the second entry ends at 4294967000 + 1000000 = 4295967000, past 2^32 = 4294967296
// but well inside 6442450944 sectors. Second case: the first entry ends at 2048 + 4294965248 =
// 4294967296 exactly, and the second starts 1296 sectors before that.
const MbrEntriesCase MbrEntriesCases[] = {
    {"EndingPast2To32IsFollowed", 2048, 4294960000, 4294967000, 1000000, "Boot of partition 2",
     "LBA 4294967000    2 sectors,    1 not zero"},
    {"OverlapAcross2To32IsNamed", 2048, 4294965248, 4294966000, 1000000, "Sector 0", "overlaps"},
};

class MbrOnLargeDisk : public testing::TestWithParam<MbrEntriesCase> {};

TEST_P(MbrOnLargeDisk, EntriesAreTakenInAll33BitsOfTheirEnds) {
    const MbrEntriesCase& entries = GetParam();
    PathBench bench;
    const fs::path disk = bench / "large.img";
    ASSERT_TRUE(Shell("truncate -s 3T " + Quoted(disk)));
    Bytes table(512, 0);
    // Table fields are stored lowest byte first; start and size are 32 bits wide, and only their
    // sum needs the 33rd.
    const auto put = [&table](size_t at, uint32_t value) {
        for (int index = 0; index < 4; ++index)
            table[at + index] = static_cast<uint8_t>(value >> (8 * index));
    };
    for (const auto& [entry, active, start, sectors] :
         {std::tuple{0, 0x00, entries.firstStart, entries.firstSectors},
          std::tuple{1, 0x80, entries.secondStart, entries.secondSectors}}) {
        // Entries of 16 bytes start at byte 446, so the second is at 462. It is also the one
        // marked active with 80h.
        const size_t at = 446 + 16 * entry;
        table[at] = static_cast<uint8_t>(active);
        table[at + 4] = 0x83;
        put(at + 8, start);
        put(at + 12, sectors);
    }
    table[510] = 0x55;
    table[511] = 0xAA;
    WriteImageSector(disk, 0, table);
    Bytes boot(512, 0);
    // One byte other than zero, without the 55h AAh signature, is enough for the row to count one
    // sector.
    boot[0] = 0xEB;
    WriteImageSector(disk, entries.secondStart, boot);
    const ToolRun listed = bench.Run({"C:"}, HardDisk(disk));
    EXPECT_EQ(listed.exitCode, 0) << Rows(listed);
    EXPECT_TRUE(HasRow(listed, entries.row, entries.holds)) << Rows(listed);
}

INSTANTIATE_TEST_SUITE_P(Entries, MbrOnLargeDisk, testing::ValuesIn(MbrEntriesCases),
                         [](const testing::TestParamInfo<MbrEntriesCase>& info) { return info.param.name; });

struct DamageCase {
    const char* name;
    void (*damage)(Bytes& file);
    const char* message;
};

// The cases also fix the order of the tests. A wrong version or region count is named although the
// CRC is stale, so both are looked at before the CRC; the cases that reseal the file must get past
// it. The region records are 16 bytes each from byte 48 on, with the first sector at their start
// and the kind at byte 12.
const DamageCase DamageCases[] = {
    {"NotOne", [](Bytes& file) { file[0] = 'X'; }, " is not a boot path file"},
    {"TooShortForAHeader", [](Bytes& file) { file.resize(10); }, " is not a boot path file"},
    {"CutShort", [](Bytes& file) { file.resize(file.size() - 512); }, " is cut short"},
    {"CutInsideABlock", [](Bytes& file) { file.resize(file.size() - 3); }, " is cut short"},
    {"RunsOn", [](Bytes& file) { file.resize(file.size() + 512); }, " runs on past its end"},
    {"LaterVersion", [](Bytes& file) { file[16] = 2; }, " is of a format version not known here"},
    {"FailsItsCrc", [](Bytes& file) { file[700] ^= 1; }, " fails its CRC-32 check"},
    {"RegionOutsideTheDisk",
     [](Bytes& file) {
         // The fourth byte of the number: 7F000000h sectors is far beyond the 131072 of this disk.
         file[48 + 16 + 3] = 0x7F;  // the second region's first sector, far past the end
         Reseal(file);
     },
     " names a region outside the disk"},
    {"RegionOutsideTheDiskBy2To32",
     [](Bytes& file) {
         // The low half stays a valid sector, so a comparison of 32 bits alone would accept the
         // region.
         file[48 + 16 + 4] = 1;  // the second region's first sector plus 2^32, in its high doubleword
         Reseal(file);
     },
     " names a region outside the disk"},
    {"UnknownRegionKind",
     [](Bytes& file) {
         file[48 + 12] = 0;
         Reseal(file);
     },
     " does not add up"},
    {"TooManyRegions",
     [](Bytes& file) {
         // A count of 65535 regions has to be refused before anything is read by it. The CRC is
         // left stale on purpose.
         file[18] = 0xFF;
         file[19] = 0xFF;
     },
     " does not add up"},
};

class DamagedFile : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFile, IsRefusedWithItsOwnMessageBeforeAnythingIsCompared) {
    if (!HaveGrubImages()) GTEST_SKIP() << "GRUB's images are missing (grub-pc-bin, grub2-common)";
    PathBench bench;
    const fs::path disk = MakeDisk(bench, Layout::GrubMbr);
    ASSERT_EQ(bench.Run({"/S", "C:", "MBR.PTH"}, HardDisk(disk)).exitCode, 0);
    Bytes file = ReadBytes(bench / "MBR.PTH");
    GetParam().damage(file);
    WriteBytes(bench / "MBR.PTH", file);
    const ToolRun checked = bench.Run({"C:", "MBR.PTH"}, HardDisk(disk));
    EXPECT_EQ(checked.exitCode, 255);
    EXPECT_TRUE(HasRow(checked, std::string("The file MBR.PTH") + GetParam().message, "")) << Rows(checked);
    // Function 42h is the extended read; its absence shows that the file was judged before any of
    // the disk was read that way.
    for (const DiskCall& call : checked.DiskCalls()) EXPECT_NE(call.function, 0x42) << "the disk was read";
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedFile, testing::ValuesIn(DamageCases),
                         [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

struct CommandCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* row;
};

// "/s" and "/S" both count as the save switch. Two names without a drive, or a third argument
// without the switch, give the message about wrong parameters and not the one about their number.
const CommandCase CommandCases[] = {
    {"Diskette",
     {"A:", "X.PTH"},
     "A diskette's boot path is its boot sector: SECSTORE and SECWATCH guard it."},
    {"OtherLetter", {"/S", "E:", "X.PTH"}, "SECPATH reads the hard disks C: and D: only."},
    {"None", {}, "Not enough parameters specified."},
    {"SaveWithoutFile", {"/s", "C:"}, "Not enough parameters specified."},
    {"ThreeWithoutSave", {"C:", "X.PTH", "Y.PTH"}, "Wrong parameters specified"},
    {"TooMany", {"/S", "C:", "X", "Y"}, "Too many parameters specified."},
    {"NoDrive", {"X.PTH", "Y.PTH"}, "Wrong parameters specified"},
};

class CommandLine : public testing::TestWithParam<CommandCase> {};

TEST_P(CommandLine, IsRefusedWithTheUsageLine) {
    PathBench bench;
    // The machine text is empty, so the refusals do not depend on a drive being there.
    const ToolRun run = bench.Run(GetParam().arguments, "");
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_TRUE(HasRow(run, GetParam().row, "")) << Rows(run);
    EXPECT_TRUE(HasRow(run, "Call: SECPATH [/S] [drive] [filename]  - see manual", "")) << Rows(run);
}

INSTANTIATE_TEST_SUITE_P(Refusals, CommandLine, testing::ValuesIn(CommandCases),
                         [](const testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

TEST(BootPath, CheckOfAProgramNeverInstalledIsRefused) {
    // A bare folder is used in place of PathBench, whose constructor would install the program.
    TempDir folder;
    fs::copy_file(ToolPath("secpath"), folder / "secpath");
    RunOptions options;
    options.workDir = folder.Path();
    const ToolRun run = RunTool((folder / "secpath").string(), {"C:", "X.PTH"}, options);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_TRUE(HasRow(run, "SECPATH is probably not installed for this computer.", "")) << Rows(run);
}

TEST(BootPath, DriveAndFileInEitherOrderAndTheSaveSwitchAnywhere) {
    if (!HaveGrubImages()) GTEST_SKIP() << "GRUB's images are missing (grub-pc-bin, grub2-common)";
    PathBench bench;
    const fs::path disk = MakeDisk(bench, Layout::GrubMbr);
    // Covers lower case, file before drive and the switch in last place; the file must equal the
    // one saved in the usual order.
    ASSERT_EQ(bench.Run({"ONE.PTH", "c:", "/s"}, HardDisk(disk)).exitCode, 0);
    ASSERT_EQ(bench.Run({"/S", "C:", "TWO.PTH"}, HardDisk(disk)).exitCode, 0);
    EXPECT_EQ(ReadBytes(bench / "ONE.PTH"), ReadBytes(bench / "TWO.PTH"));
    EXPECT_EQ(bench.Run({"ONE.PTH", "C:"}, HardDisk(disk)).exitCode, 0);
}

TEST(BootPath, ExistingFileIsKeptWhenTheAnswerIsNo) {
    if (!HaveGrubImages()) GTEST_SKIP() << "GRUB's images are missing (grub-pc-bin, grub2-common)";
    PathBench bench;
    const fs::path disk = MakeDisk(bench, Layout::GrubMbr);
    WriteBytes(bench / "KEEP.PTH", Bytes{1, 2, 3});
    // The answer "n" ends the run with 255, as an error would, and the old bytes stay.
    const ToolRun run = bench.Run({"/S", "C:", "KEEP.PTH"}, HardDisk(disk, "[keyboard]\nkeys = [\"n\"]\n"));
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_TRUE(HasRow(run, "SECPATH not executed", "")) << Rows(run);
    EXPECT_EQ(ReadBytes(bench / "KEEP.PTH"), (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace bootward::test
