// The Debian package as dpkg sees it: its files, its computed Depends, and
// its programs run from where `dpkg-deb -x` put them. `make dist` builds the
// package and then runs these tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>

#include "tests/support/fixtures.h"
#include "tests/support/run_tool.h"

namespace bootward::test {
namespace {

const std::filesystem::path Package = BOOTWARD_DEB;

class DebianPackage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(Package)) << Package << " is missing: make dist builds it";
    }
};

TEST_F(DebianPackage, HoldsTheProgramsManPagesDocsAndDosPrograms) {
    std::istringstream listing(ShellOutput("dpkg-deb --fsys-tarfile '" + Package.string() +
                                      "' | tar -t"));
    std::set<std::string> files;
    for (std::string line; std::getline(listing, line);) {
        if (line.rfind("./", 0) == 0) line.erase(0, 1);
        if (!line.empty() && line.back() != '/') files.insert(line);
    }
    std::vector<std::string> expected = {
        "/usr/share/man/man5/bootward.toml.5.gz",
        "/usr/share/doc/bootward/copyright",
        "/usr/share/doc/bootward/changelog.Debian.gz",
        "/usr/share/doc/bootward/MANUAL.md",
        "/usr/share/doc/bootward/README.md",
        "/usr/share/doc/bootward/screen-dump.schema.json",
    };
    for (const std::string_view tool : Tools) {
        expected.push_back("/usr/bin/" + std::string(tool));
        expected.push_back("/usr/share/man/man1/" + std::string(tool) + ".1.gz");
        expected.push_back("/usr/share/bootward/dos/" + DosProgramName(tool));
    }
    for (const std::string& file : expected) EXPECT_TRUE(files.count(file)) << "no " << file;
    for (const auto& file : files)
        EXPECT_TRUE(file.rfind("/usr/", 0) == 0) << file << " lies outside /usr";
}

// Every shared library a packaged program needs comes from a package that
// Depends names.
TEST_F(DebianPackage, DependsOnTheLibrariesItsProgramsLink) {
    const std::string depends = ShellOutput("dpkg-deb -f '" + Package.string() + "' Depends");
    EXPECT_NE(depends.find("libc6 (>="), std::string::npos) << depends;
    TempDir temp;
    ASSERT_TRUE(Shell("dpkg-deb -x '" + Package.string() + "' '" + temp.Path().string() + "'"));
    // Each library the programs name (readelf), where the loader finds it (ldd).
    std::istringstream needed(ShellOutput(
        "cd '" + temp.Path().string() + "' && for program in usr/bin/*; do"
        " for library in $(readelf -d \"$program\" | sed -n 's/.*Shared library: \\[\\(.*\\)\\]/\\1/p'); do"
        " ldd \"$program\" | awk -v name=\"$library\" '$1 == name { print $3 }'; done; done | sort -u"));
    int libraries = 0;
    for (std::string library; std::getline(needed, library);) {
        ++libraries;
        std::string owner = ShellOutput("dpkg-query -S '" + library + "' | cut -d: -f1");
        while (!owner.empty() && owner.back() == '\n') owner.pop_back();
        EXPECT_NE(depends.find(owner + " "), std::string::npos)
            << library << " comes from " << owner << ", which Depends does not name: " << depends;
    }
    EXPECT_GT(libraries, 0) << "the programs link libc at least";
    EXPECT_EQ(ShellOutput("dpkg-deb -f '" + Package.string() + "' Package Version"),
              std::string("Package: bootward\nVersion: ") + BOOTWARD_VERSION + "-1\n");
}

TEST_F(DebianPackage, ItsProgramsRunAfterExtraction) {
    TempDir temp;
    const auto root = temp / "root";
    ASSERT_TRUE(Shell("dpkg-deb -x '" + Package.string() + "' '" + root.string() + "'"));
    for (const std::string_view tool : Tools) {
        const std::string program = DosProgramName(tool);
        EXPECT_EQ(ReadBytes(root / "usr/share/bootward/dos" / program),
                  ReadBytes(std::filesystem::path(BOOTWARD_DOS_DIR) / program))
            << program;
    }

    const auto work = temp / "work";
    std::filesystem::create_directories(work);
    MakeFloppy(work / "floppy.dsk", 1440);
    const RunOptions options{work, "[drives.A]\nimage = 'floppy.dsk'\n", 10.0, {}};
    const ToolRun save = RunTool((root / "usr/bin/secstore").string(), {"A:", "BOOT.IMG"}, options);
    EXPECT_EQ(save.exitCode, 0) << save.standardError;
    EXPECT_EQ(ReadBytes(work / "BOOT.IMG"), ReadImageSector(work / "floppy.dsk", 0));

    // The packaged compare tool, installed on a copy, finds the diskette unchanged.
    std::filesystem::copy_file(root / "usr/bin/secwatch", work / "secwatch");
    const ToolRun install = RunTool((root / "usr/bin/secinst").string(),
                                    {(work / "secwatch").string()}, options);
    EXPECT_EQ(install.exitCode, 0) << install.standardError;
    const ToolRun watch = RunTool((work / "secwatch").string(), {"A:", "BOOT.IMG"}, options);
    EXPECT_EQ(watch.exitCode, 0) << watch.standardError;
    EXPECT_EQ(watch.TrimmedRow(3), "Bootsector ...OK.") << watch.ScreenText();
}

}  // namespace
}  // namespace bootward::test
