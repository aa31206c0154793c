// SPDX-License-Identifier: MIT
// The DOS release as a user unpacks it: the zip and the diskette image hold
// the programs exactly as built and the two texts, under DOS names, and the
// texts are fit for a DOS screen and hold all of the manual.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "tests/support/fixtures.h"
#include "tests/support/run_tool.h"

namespace bootward::test {
namespace {

const std::filesystem::path Zip = BOOTWARD_DOS_ZIP;
const std::filesystem::path Diskette = BOOTWARD_DOS_DISKETTE;
const std::filesystem::path DosDir = BOOTWARD_DOS_DIR;
const std::filesystem::path SourceDir = BOOTWARD_SOURCE_DIR;

const std::vector<std::string> Programs = [] {
    std::vector<std::string> programs;
    for (const std::string_view tool : Tools) programs.push_back(DosProgramName(tool));
    return programs;
}();
const char* const Texts[] = {"README.TXT", "MANUAL.TXT", "LICENSE.TXT"};
const std::set<std::string> ReleaseFiles = [] {
    std::set<std::string> files(Programs.begin(), Programs.end());
    files.insert(std::begin(Texts), std::end(Texts));
    return files;
}();

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes FromZip(const std::string& name) {
    return AsBytes(ShellOutput("unzip -p '" + Zip.string() + "' " + name));
}

Bytes FromDiskette(const std::string& name) {
    return AsBytes(ShellOutput("MTOOLS_SKIP_CHECK=1 mtype -i '" + Diskette.string() + "' ::" + name));
}

unsigned Word(const Bytes& bytes, size_t at) { return bytes[at] | bytes[at + 1] << 8; }

struct DirectoryEntry {
    std::string name;  // "NAME.EXT", or the label as written
    uint8_t attributes;
};

// The root folder's entries in use, read from the image's own boot sector.
std::vector<DirectoryEntry> RootEntries(const Bytes& image) {
    const unsigned bytesPerSector = Word(image, 11);
    const unsigned reserved = Word(image, 14);
    const unsigned fats = image[16];
    const unsigned rootEntries = Word(image, 17);
    const unsigned sectorsPerFat = Word(image, 22);
    const size_t root = size_t(reserved + fats * sectorsPerFat) * bytesPerSector;
    std::vector<DirectoryEntry> entries;
    for (unsigned index = 0; index < rootEntries; ++index) {
        const size_t at = root + index * 32;
        if (image[at] == 0x00) break;
        if (image[at] == 0xE5) continue;
        std::string base(image.begin() + at, image.begin() + at + 8);
        std::string extension(image.begin() + at + 8, image.begin() + at + 11);
        const uint8_t attributes = image[at + 11];
        if (attributes & 0x08) {
            entries.push_back({base + extension, attributes});
            continue;
        }
        while (!base.empty() && base.back() == ' ') base.pop_back();
        while (!extension.empty() && extension.back() == ' ') extension.pop_back();
        entries.push_back({extension.empty() ? base : base + "." + extension, attributes});
    }
    return entries;
}

TEST(DosRelease, ZipHoldsTheProgramsAsBuiltUnderDosNames) {
    std::istringstream listing(ShellOutput("unzip -Z1 '" + Zip.string() + "'"));
    std::set<std::string> names;
    for (std::string name; std::getline(listing, name);) names.insert(name);
    EXPECT_EQ(names, ReleaseFiles);
    for (const std::string& program : Programs)
        EXPECT_EQ(FromZip(program), ReadBytes(DosDir / program)) << program;
}

TEST(DosRelease, DisketteIsAFormattedDisketteLabelledBootward) {
    const Bytes image = ReadBytes(Diskette);
    ASSERT_EQ(image.size(), 1474560u);
    EXPECT_EQ(Word(image, 11), 512u);
    EXPECT_EQ(Word(image, 19), 2880u) << "sectors";
    EXPECT_EQ(image[21], 0xF0) << "the media byte of a 1.44 MB diskette";
    EXPECT_EQ(std::string(image.begin() + 43, image.begin() + 54), "BOOTWARD   ");
    EXPECT_EQ(std::string(image.begin() + 54, image.begin() + 62), "FAT12   ");
    EXPECT_EQ(Word(image, 510), 0xAA55u);

    std::set<std::string> files;
    std::vector<std::string> labels;
    for (const auto& entry : RootEntries(image)) {
        EXPECT_NE(entry.attributes & 0x0F, 0x0F) << "a long-name entry: " << entry.name;
        if (entry.attributes & 0x08) labels.push_back(entry.name);
        else files.insert(entry.name);
    }
    EXPECT_EQ(labels, std::vector<std::string>{"BOOTWARD   "});
    EXPECT_EQ(files, ReleaseFiles);
    for (const std::string& program : Programs)
        EXPECT_EQ(FromDiskette(program), ReadBytes(DosDir / program)) << program;
    for (const char* text : Texts) EXPECT_EQ(FromDiskette(text), FromZip(text)) << text;
}

// Lines end CR LF, hold no control characters and fit 79 columns, so that
// TYPE on an 80-column screen never wraps one.
void ExpectDosText(const Bytes& text, const std::string& name) {
    ASSERT_FALSE(text.empty()) << name;
    ASSERT_EQ(text.back(), '\n') << name;
    size_t column = 0;
    int line = 1;
    for (size_t index = 0; index < text.size(); ++index) {
        const uint8_t byte = text[index];
        if (byte == '\r') {
            ASSERT_TRUE(index + 1 < text.size() && text[index + 1] == '\n')
                << name << " line " << line << ": a CR without LF";
            ++index;
            ++line;
            column = 0;
            continue;
        }
        ASSERT_NE(byte, '\n') << name << " line " << line << ": an LF without CR";
        ASSERT_GE(byte, 0x20) << name << " line " << line << ": control character " << int(byte);
        ASSERT_LE(++column, 79u) << name << " line " << line << " is too long";
    }
}

// The release's names and package carry the project's version; the
// programs' banners, texts of their own, must show the same.
TEST(DosRelease, ProgramsShowTheReleasesVersion) {
    EXPECT_EQ(Zip.filename().string(), std::string("bootward-") + BOOTWARD_VERSION + "-dos.zip");
    for (const char* program : {"SECWATCH", "SECSTORE", "SECBACK"}) {
        const Bytes bytes = ReadBytes(DosDir / (std::string(program) + ".COM"));
        const std::string banner = std::string(program) + " " + BOOTWARD_VERSION + " -  ";
        EXPECT_NE(std::search(bytes.begin(), bytes.end(), banner.begin(), banner.end()), bytes.end())
            << program << ".COM shows no banner \"" << banner << "\"";
    }
    const Bytes readme = FromZip("README.TXT");
    const std::string title = std::string("BOOTWARD ") + BOOTWARD_VERSION + " FOR DOS";
    EXPECT_NE(std::search(readme.begin(), readme.end(), title.begin(), title.end()), readme.end());
}

TEST(DosRelease, TextsAreForADosScreen) {
    for (const char* text : Texts) ExpectDosText(FromZip(text), text);
}

// The licence on DOS is the source's LICENSE, line for line, with CR LF.
TEST(DosRelease, CarriesTheLicence) {
    std::string licence;
    for (const uint8_t byte : ReadBytes(SourceDir / "LICENSE")) {
        if (byte == '\n') licence += '\r';
        licence += static_cast<char>(byte);
    }
    EXPECT_EQ(FromZip("LICENSE.TXT"), AsBytes(licence));
}

// Every word of the manual, its marks taken away, in MANUAL.TXT (read back
// from code page 437) as often as in the manual: the rendering loses
// nothing and adds nothing.
std::map<std::string, int> Words(const std::string& text, bool markdown) {
    std::map<std::string, int> words;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (markdown) {
            // Table bars, backticks, and the stars of emphasis (outside code) go.
            const bool tableRow = line.rfind('|', 0) == 0;
            bool code = false;
            std::string plain;
            for (const char character : line) {
                if (character == '|' && tableRow) {
                    plain += ' ';
                } else if (character == '`') {
                    code = !code;
                } else if (character != '*' || code) {
                    plain += character;
                }
            }
            line = plain;
        }
        std::istringstream tokens(line);
        for (std::string word; tokens >> word;) {
            if (std::all_of(word.begin(), word.end(),
                            [](char c) { return c == '-' || c == '=' || c == '#'; }))
                continue;  // rules, underlines and heading marks
            for (char& character : word) character = static_cast<char>(std::tolower(character));
            ++words[word];
        }
    }
    return words;
}

TEST(DosRelease, ManualTextHoldsEveryWordOfTheManual) {
    const Bytes source = ReadBytes(SourceDir / "docs" / "MANUAL.md");
    const Bytes rendered =
        AsBytes(ShellOutput("unzip -p '" + Zip.string() + "' MANUAL.TXT | iconv -f CP437 -t UTF-8"));
    const auto expected = Words(std::string(source.begin(), source.end()), true);
    const auto got = Words(std::string(rendered.begin(), rendered.end()), false);
    for (const auto& [word, count] : expected) {
        const auto found = got.find(word);
        EXPECT_EQ(found == got.end() ? 0 : found->second, count) << "the word " << word;
    }
    for (const auto& [word, count] : got)
        EXPECT_TRUE(expected.count(word)) << "MANUAL.TXT adds the word " << word;
}

}  // namespace
}  // namespace bootward::test
