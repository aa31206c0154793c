// SPDX-License-Identifier: MIT
// SECPATH.COM in DOSBox on a GRUB disk below cylinder 1024: DOSBox has no
// int 13h extensions, so every sector is read by CHS; the file it saves is
// the host build's byte for byte, and the screens are the host build's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "secpath/profile.h"
#include "tests/dos/dos_session.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_tool.h"

namespace bootward::test {
namespace {

namespace fs = std::filesystem;

constexpr int Cylinders = 130;  // 16 heads, 63 sectors: 64 MiB less a little, all of it by CHS
constexpr const char* GrubDirectory = "/usr/lib/grub/i386-pc";

DosStep Step(const std::string& command, std::vector<std::string> keys = {}) {
    return DosStep{command, std::move(keys), 0, true};
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// An MBR disk as sfdisk makes it, GRUB's boot image over sector 0's code
// and its core image from sector 1, as grub-install writes them.
void MakeGrubDisk(const fs::path& image, const fs::path& folder) {
    Shell("truncate -s " + std::to_string(Cylinders * 16 * 63 * 512) + " " + Quoted(image));
    Shell("printf 'label: dos\\n, , 83\\n' | sfdisk -q " + Quoted(image));
    const fs::path core = folder / "core.img";
    Shell("grub-mkimage -O i386-pc -o " + Quoted(core) +
          " -p '(hd0,msdos1)/boot/grub' biosdisk part_msdos ext2");
    Shell("dd if=" + std::string(GrubDirectory) + "/boot.img of=" + Quoted(image) +
          " bs=440 count=1 conv=notrunc status=none");
    Shell("dd if=" + Quoted(core) + " of=" + Quoted(image) + " bs=512 seek=1 conv=notrunc status=none");
}

class DosPath : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(fs::path(GrubDirectory) / "boot.img") ||
            std::system("command -v grub-mkimage >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "GRUB's images are missing (grub-pc-bin, grub2-common): scripts/install-deps "
                            "installs them";
        MakeGrubDisk(session / "HD.IMG", temp.Path());
        session.MountHardDisk("HD.IMG", Cylinders);
        for (const char* program : {"SECPATH.COM", "SECINST.COM"}) session.AddProgram(program);
        fs::create_directories(temp / "host");
    }

    std::string HostMachine(const std::string& keys = "") const {
        return "[drives.C]\nimage = " + TomlPath(session / "HD.IMG") +
               "\nformat = \"raw\"\nheads = 16\nsectors = 63\n" +
               (keys.empty() ? "" : "[keyboard]\nkeys = ['" + keys + "']\n");
    }

    // The host program in its own folder; a check's copy installed there first.
    ToolRun RunOnHost(const std::vector<std::string>& arguments, const std::string& keys = "") {
        const fs::path folder = temp / "host";
        const fs::path program = folder / "secpath";
        if (!fs::exists(program)) {
            fs::copy_file(ToolPath("secpath"), program);
            const ToolRun installed =
                RunTool("secinst", {program.string()}, RunOptions{folder, HostMachine(), 10.0, {}});
            EXPECT_EQ(installed.exitCode, 0) << installed.standardError;
        }
        return RunTool(program.string(), arguments, RunOptions{folder, HostMachine(keys), 10.0, {}});
    }

    TempDir temp;
    DosSession session{temp.Path() / "c"};
};

TEST_F(DosPath, SavesTheHostBuildsFileAndChecksItWithTheHostBuildsScreens) {
    const auto results = session.Run({Step("SECPATH.COM /S C: DOS.PTH"), Step("SECPATH.COM C:"),
                                      Step("SECINST.COM SECPATH.COM"), Step("SECPATH.COM DOS.PTH C:")});
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].exitCode, 0) << results[0].screen.Text();
    EXPECT_EQ(results[0].screen.TrimmedRow(1), SecpathProfile.banner);
    const ToolRun saved = RunOnHost({"/S", "C:", "DOS.PTH"});
    ASSERT_EQ(saved.exitCode, 0) << saved.standardError;
    EXPECT_EQ(ReadBytes(session / "DOS.PTH"), ReadBytes(temp / "host" / "DOS.PTH"));
    ExpectSameScreen(results[0].screen, saved);

    EXPECT_EQ(results[1].exitCode, 0) << results[1].screen.Text();
    ExpectSameScreen(results[1].screen, RunOnHost({"C:"}));

    EXPECT_EQ(results[2].exitCode, 0) << results[2].screen.Text();
    EXPECT_EQ(results[3].exitCode, 0) << results[3].screen.Text();
    EXPECT_EQ(results[3].screen.TrimmedRow(5), "OK.") << results[3].screen.Text();
    ExpectSameScreen(results[3].screen, RunOnHost({"DOS.PTH", "C:"}));
}

TEST_F(DosPath, ChangedCoreImageGivesTheHostBuildsReport) {
    ASSERT_EQ(RunOnHost({"/S", "C:", "HOST.PTH"}).exitCode, 0);
    fs::copy_file(temp / "host" / "HOST.PTH", session / "HOST.PTH");
    Bytes core = ReadImageSector(session / "HD.IMG", 4);
    core[77] ^= 0x20;
    WriteImageSector(session / "HD.IMG", 4, core);
    const auto results =
        session.Run({Step("SECINST.COM SECPATH.COM"), Step("SECPATH.COM C: HOST.PTH", {"x"})});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].exitCode, 255) << results[1].screen.Text();
    ExpectSameScreen(results[1].screen, RunOnHost({"C:", "HOST.PTH"}, "x"));
}

}  // namespace
}  // namespace bootward::test
