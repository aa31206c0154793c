// SPDX-License-Identifier: MIT
// The Debian package as dpkg sees it: its files, its computed Depends, and
// its programs run from where `dpkg-deb -x` put them. `make dist` builds the
// package and then runs these tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/run_tool.h"

namespace bootward::test {
namespace {

const std::filesystem::path Package = BOOTWARD_DEB;

class DebianPackage : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes googletest skip the test body, so a missing package gives
        // this one message instead of a string of dpkg-deb errors.
        ASSERT_TRUE(std::filesystem::exists(Package)) << Package << " is missing: make dist builds it";
    }
};

TEST_F(DebianPackage, HoldsTheProgramsManPagesDocsAndDosPrograms) {
    std::istringstream listing(ShellOutput("dpkg-deb --fsys-tarfile '" + Package.string() + "' | tar -t"));
    std::set<std::string> files;
    for (std::string line; std::getline(listing, line);) {
        // tar lists names as ./usr/bin/secstore; dropping only the dot leaves the absolute path
        // /usr/bin/secstore that the expected list uses.
        if (line.rfind("./", 0) == 0) line.erase(0, 1);
        // Directories are listed with a trailing slash and are left out, the root entry among
        // them, so the set holds files alone.
        if (!line.empty() && line.back() != '/') files.insert(line);
    }
    std::vector<std::string> expected = {
        "/usr/share/man/man5/bootward.toml.5.gz",
        "/usr/share/man/man5/bootward-path.5.gz",
        "/usr/share/doc/bootward/copyright",
        "/usr/share/doc/bootward/changelog.Debian.gz",
        "/usr/share/doc/bootward/MANUAL.md",
        "/usr/share/doc/bootward/README.md",
        "/usr/share/doc/bootward/screen-dump.schema.json",
        "/usr/lib/systemd/system/bootward-check@.service",
        "/usr/lib/systemd/system/bootward-check@.timer",
        "/usr/lib/systemd/system/bootward-path@.service",
        "/usr/lib/systemd/system/bootward-path@.timer",
    };
    for (const std::string_view tool : Tools) {
        // The macro is joined to its neighbours as a string literal, so it must expand to one, and
        // to a directory relative to /usr.
        expected.push_back("/usr/" BOOTWARD_COMPLETIONS_DIR "/" + std::string(tool));
        expected.push_back("/usr/bin/" + std::string(tool));
        expected.push_back("/usr/share/man/man1/" + std::string(tool) + ".1.gz");
        expected.push_back("/usr/share/bootward/dos/" + DosProgramName(tool));
    }
    // The check runs one way: a file missing from the package fails, while an extra one passes as
    // long as it lies under /usr.
    for (const std::string& file : expected) EXPECT_TRUE(files.count(file)) << "no " << file;
    for (const auto& file : files) EXPECT_TRUE(file.rfind("/usr/", 0) == 0) << file << " lies outside /usr";
}

// Every shared library a packaged program needs comes from a package that
// Depends names.
TEST_F(DebianPackage, DependsOnTheLibrariesItsProgramsLink) {
    // Asked for a single field, dpkg-deb prints the bare value without the field's name.
    const std::string depends = ShellOutput("dpkg-deb -f '" + Package.string() + "' Depends");
    EXPECT_NE(depends.find("libc6 (>="), std::string::npos) << depends;
    TempDir temp;
    ASSERT_TRUE(Shell("dpkg-deb -x '" + Package.string() + "' '" + temp.Path().string() + "'"));
    // Each library the programs name (readelf), where the loader finds it (ldd).
    std::istringstream needed(ShellOutput(
        "cd '" + temp.Path().string() +
        "' && for program in usr/bin/*; do"
        " for library in $(readelf -d \"$program\" | sed -n 's/.*Shared library: \\[\\(.*\\)\\]/\\1/p'); do"
        " ldd \"$program\" | awk -v name=\"$library\" '$1 == name { print $3 }'; done; done | sort -u"));
    // Counted because an empty pipeline result would skip the loop and leave nothing checked; the
    // expectation after the loop turns that into a failure.
    int libraries = 0;
    for (std::string library; std::getline(needed, library);) {
        ++libraries;
        // dpkg-query answers in the form "libc6:amd64: /path", so cutting at the first colon
        // leaves the package name, with or without an architecture.
        std::string owner = ShellOutput("dpkg-query -S '" + library + "' | cut -d: -f1");
        while (!owner.empty() && owner.back() == '\n') owner.pop_back();
        // The space ends the name, so libz1 is not found in "libz1g (>= 1)". It also means the
        // entry must carry a version: a name followed directly by a comma does not match.
        EXPECT_NE(depends.find(owner + " "), std::string::npos)
            << library << " comes from " << owner << ", which Depends does not name: " << depends;
    }
    EXPECT_GT(libraries, 0) << "the programs link libc at least";
    // With two fields asked for, dpkg-deb prints each with its name, hence the labels here. The -1
    // is the Debian revision after the upstream version.
    EXPECT_EQ(ShellOutput("dpkg-deb -f '" + Package.string() + "' Package Version"),
              std::string("Package: bootward\nVersion: ") + BOOTWARD_VERSION + "-1\n");
}

// The copyright file in Debian's machine-readable format: a header, then a
// paragraph of Files, Copyright and License for bootward and for each
// library compiled or linked into the programs, and the text of every
// licence that a paragraph names only by its short name.
TEST_F(DebianPackage, CopyrightFileIsMachineReadableAndNamesEachLibrarysLicence) {
    TempDir temp;
    ASSERT_TRUE(Shell("dpkg-deb -x '" + Package.string() + "' '" + temp.Path().string() + "'"));
    std::istringstream text(
        ShellOutput("cat '" + (temp / "usr/share/doc/bootward/copyright").string() + "'"));
    // Starts with one empty paragraph so that back() is valid from the first line on.
    std::vector<std::map<std::string, std::string>> paragraphs(1);
    std::string field;
    for (std::string line; std::getline(text, line);) {
        if (line.empty()) {
            // Several blank lines in a row open one new paragraph, not a run of empty ones.
            if (!paragraphs.back().empty()) paragraphs.emplace_back();
            continue;
        }
        if (line[0] == ' ') {
            ASSERT_FALSE(field.empty()) << "a continuation line before any field: " << line;
            // Only the one leading space goes; the newline stays, and the licence check below
            // relies on it to tell a short name from a name with its text.
            paragraphs.back()[field] += "\n" + line.substr(1);
            continue;
        }
        const auto colon = line.find(':');
        ASSERT_NE(colon, std::string::npos) << "neither a field nor a continuation: " << line;
        field = line.substr(0, colon);
        ASSERT_FALSE(paragraphs.back().count(field)) << field << " twice in one paragraph";
        // A field may have nothing after its colon, as when its value starts on the next line; it
        // is then stored empty and the continuation lines are added to it.
        const auto value = line.find_first_not_of(' ', colon + 1);
        paragraphs.back()[field] = value == std::string::npos ? "" : line.substr(value);
    }
    // A blank line at the end of the file leaves an empty last paragraph. For an empty file this
    // removes the only one, and the size check below stops the test before paragraphs[0] is
    // touched.
    if (paragraphs.back().empty()) paragraphs.pop_back();
    ASSERT_GT(paragraphs.size(), 2u);
    EXPECT_EQ(paragraphs[0]["Format"], "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
    EXPECT_EQ(paragraphs[0]["Upstream-Name"], "bootward");

    std::map<std::string, std::string> licenceOf;  // a Files pattern's licence
    // Short names used by paragraphs with Files, and short names that come with their text; the
    // first set must lie within the second.
    std::set<std::string> named, written;
    // Paragraph 0 is the header and has no licence to collect.
    for (size_t index = 1; index < paragraphs.size(); ++index) {
        auto& paragraph = paragraphs[index];
        const std::string licence = paragraph["License"];
        // Without a newline find gives npos and substr takes the whole field, so both forms yield
        // the short name.
        const std::string name = licence.substr(0, licence.find('\n'));
        ASSERT_FALSE(name.empty()) << "paragraph " << index << " has no License";
        if (licence.find('\n') != std::string::npos) written.insert(name);
        // A paragraph without Files only supplies a licence text. The test uses count because
        // operator[] would add the field to the map.
        if (!paragraph.count("Files")) continue;
        EXPECT_FALSE(paragraph["Copyright"].empty()) << paragraph["Files"] << " has no Copyright";
        named.insert(name);
        std::istringstream patterns(paragraph["Files"]);
        // Patterns are separated by spaces or line breaks, and each gets its own entry; if a
        // pattern comes twice, the later paragraph's licence stands.
        for (std::string pattern; patterns >> pattern;) licenceOf[pattern] = name;
        // The libraries under the LGPL are linked in: how to relink them.
        if (name == "LGPL-3+") {
            // An absent Comment reads as an empty string through operator[], so it fails here with
            // the message like a wrong one.
            EXPECT_NE(paragraph["Comment"].find(std::string("bootward-") + BOOTWARD_VERSION + ".tar.gz"),
                      std::string::npos)
                << "the LGPL paragraph names no source tarball to relink with: " << paragraph["Comment"];
        }
    }
    for (const auto& name : named) EXPECT_TRUE(written.count(name)) << "no text of the licence " << name;

    const std::pair<const char*, const char*> expected[] = {
        {"*", "Expat"},  // bootward: MIT
        {"usr/include/toml++/*", "Expat"},
        {"usr/include/nlohmann/*", "Expat"},
        {"usr/lib/gcc/*/libstdc++.a", "GPL-3+ with GCC-exception-3.1"},
        {"usr/lib/gcc/*/libgcc.a", "GPL-3+ with GCC-exception-3.1"},
        {"usr/lib/*/libtinfo.a", "MIT/X11"},
        {"usr/lib/*/libz.a", "Zlib"},
        {"usr/lib/*/libzstd.a", "BSD-3-clause"},
    };
    for (const auto& [pattern, licence] : expected) EXPECT_EQ(licenceOf[pattern], licence) << pattern;
}

// The daily check's units as the package installs them: verified, their
// sandbox rated, and the check run in a sandbox of its kind with the
// package's programs.
TEST_F(DebianPackage, ItsUnitsVerifyAndTheirCheckRunsInTheSandbox) {
    TempDir temp;
    const auto root = temp / "root";
    ASSERT_TRUE(Shell("dpkg-deb -x '" + Package.string() + "' '" + root.string() + "'"));
    const std::string bin = (root / "usr/bin").string();
    // The script's exit status is echoed as the last line, so one string carries both its
    // messages, errors included, and the result that is checked below.
    const std::string output = ShellOutput("bash '" BOOTWARD_SOURCE_DIR "/tests/linux/units_test.sh' '" +
                                           (root / "usr/lib/systemd/system").string() + "' '" + bin +
                                           "/secwatch' '" + bin + "' 2>&1; echo \"status $?\"");
    EXPECT_NE(output.find("status 0\n"), std::string::npos) << output;
}

// The package's maintainer scripts, taken from it by dpkg-deb -e, with its
// units: removal and purge, as dpkg runs them on a root of its own, leave
// no check enabled and nothing dangling, and the user's files as they were.
TEST_F(DebianPackage, ItsRemovalLeavesNoCheckEnabledNorDangling) {
    TempDir temp;
    const auto root = temp / "root";
    const auto control = temp / "control";
    ASSERT_TRUE(Shell("dpkg-deb -x '" + Package.string() + "' '" + root.string() + "'"));
    // -x unpacks the files to be installed, -e the control files with the maintainer scripts; the
    // removal script needs both.
    ASSERT_TRUE(Shell("dpkg-deb -e '" + Package.string() + "' '" + control.string() + "'"));
    const std::string output =
        ShellOutput("bash '" BOOTWARD_SOURCE_DIR "/tests/linux/removal_test.sh' '" + control.string() +
                    "' '" + (root / "usr/lib/systemd/system").string() + "' 2>&1; echo \"status $?\"");
    EXPECT_NE(output.find("status 0\n"), std::string::npos) << output;
}

// The man pages and --help name the files where the package puts them.
TEST_F(DebianPackage, NamesThePathsItInstalls) {
    TempDir temp;
    const auto root = temp / "root";
    ASSERT_TRUE(Shell("dpkg-deb -x '" + Package.string() + "' '" + root.string() + "'"));
    std::vector<std::string> pages = {"man5/bootward.toml.5.gz", "man5/bootward-path.5.gz"};
    for (const std::string_view tool : Tools) pages.push_back("man1/" + std::string(tool) + ".1.gz");
    for (const std::string& page : pages) {
        const std::string text = ShellOutput("gzip -dc '" + (root / "usr/share/man" / page).string() + "'");
        EXPECT_EQ(text.find("/usr/local"), std::string::npos) << page;
        // Only the tools' own pages, such as man1/secstore.1.gz, must name the manual and the DOS
        // programs; the section 5 pages are held just to the /usr/local rule.
        if (page.find(".1.") != std::string::npos) {
            EXPECT_NE(text.find("/usr/share/doc/bootward/MANUAL."), std::string::npos) << page;
            EXPECT_NE(text.find("/usr/share/bootward/dos/"), std::string::npos) << page;
        }
    }
    for (const std::string_view tool : Tools) {
        const ToolRun help = RunTool((root / "usr/bin" / std::string(tool)).string(), {"--help"},
                                     RunOptions{temp.Path(), "", 10.0, {}});
        EXPECT_EQ(help.exitCode, 0);
        // The expected path starts with the extraction root, not with /usr: a program run from
        // root/usr/bin has to name the files beside it in that same tree.
        EXPECT_NE(help.standardOutput.find((root / "usr/share/doc/bootward/MANUAL.md").string()),
                  std::string::npos)
            << help.standardOutput;
        EXPECT_NE(help.standardOutput.find((root / "usr/share/bootward/dos/").string()), std::string::npos)
            << help.standardOutput;
        EXPECT_EQ(help.standardOutput.find("/usr/local"), std::string::npos) << help.standardOutput;
    }
}

TEST_F(DebianPackage, ItsProgramsRunAfterExtraction) {
    TempDir temp;
    const auto root = temp / "root";
    ASSERT_TRUE(Shell("dpkg-deb -x '" + Package.string() + "' '" + root.string() + "'"));
    for (const std::string_view tool : Tools) {
        const std::string program = DosProgramName(tool);
        // The packaged DOS programs must equal the build's own byte for byte.
        EXPECT_EQ(ReadBytes(root / "usr/share/bootward/dos" / program),
                  ReadBytes(std::filesystem::path(BOOTWARD_DOS_DIR) / program))
            << program;
    }

    const auto work = temp / "work";
    std::filesystem::create_directories(work);
    MakeFloppy(work / "floppy.dsk", 1440);
    // The image name is relative to the work folder, where the diskette was just made; the three
    // runs below share these options.
    const RunOptions options{work, "[drives.A]\nimage = 'floppy.dsk'\n", 10.0, {}};
    const ToolRun save = RunTool((root / "usr/bin/secstore").string(), {"A:", "BOOT.IMG"}, options);
    EXPECT_EQ(save.exitCode, 0) << save.standardError;
    // The saved file must equal sector 0 of the image. The compare run further down takes this
    // same file as its reference, so the save has to come first.
    EXPECT_EQ(ReadBytes(work / "BOOT.IMG"), ReadImageSector(work / "floppy.dsk", 0));

    // The packaged compare tool, installed on a copy, finds the diskette unchanged.
    std::filesystem::copy_file(root / "usr/bin/secwatch", work / "secwatch");
    const ToolRun install =
        RunTool((root / "usr/bin/secinst").string(), {(work / "secwatch").string()}, options);
    EXPECT_EQ(install.exitCode, 0) << install.standardError;
    const ToolRun watch = RunTool((work / "secwatch").string(), {"A:", "BOOT.IMG"}, options);
    EXPECT_EQ(watch.exitCode, 0) << watch.standardError;
    // Exit code 0 is not enough: the row on the screen must also report the boot sector as
    // matching.
    EXPECT_EQ(watch.TrimmedRow(3), "Bootsector ...OK.") << watch.ScreenText();
}

}  // namespace
}  // namespace bootward::test
