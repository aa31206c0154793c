// SPDX-License-Identifier: MIT
// The shared image-file calls: read-and-write opens, whole names, and the
// failure numbers they end with.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "tests/shared/probe.h"

namespace bootward::test {
namespace {

TEST(ImageFile, NameLongerThanSeventyNineCharactersOpensTheFileItNames) {
    ProbeRun probe;
    const std::string name = std::string(100, 'n') + ".IMG";
    // The first 79 characters of the 104-character name. A file of that name exists too, with
    // another size, so a shortened name would open without an error but show 1024 instead of 512.
    const std::string cut = name.substr(0, 79);
    WriteBytes(probe.Folder() / name, Bytes(512, 0x11));
    WriteBytes(probe.Folder() / cut, Bytes(1024, 0x22));
    const auto run = probe.Run("secback", {"open-file", name});
    EXPECT_EQ(run.exitCode, 0) << run.standardOutput;
    EXPECT_EQ(run.TrimmedRow(2), "size 512 read 512");
}

TEST(ImageFile, NameLongerThanSeventyNineCharactersCreatesTheFileItNames) {
    ProbeRun probe;
    const std::string name = std::string(90, 'c') + ".IMG";
    const auto run = probe.Run("secstore", {"write-file", name});
    EXPECT_EQ(run.exitCode, 0) << run.standardOutput;
    EXPECT_EQ(ReadBytes(probe.Folder() / name).size(), 512u);
    // A shortened name would have created this file instead of the one asked for.
    EXPECT_FALSE(std::filesystem::exists(probe.Folder() / name.substr(0, 79)));
}

TEST(ImageFile, CreatedFileHoldsTheBlockAsWritten) {
    ProbeRun probe;
    const auto run = probe.Run("secstore", {"write-file", "NEW.IMG"});
    EXPECT_EQ(run.exitCode, 0);
    Bytes expected(512);
    // The pattern the probe's WriteFile stores: the low eight bits of the offset, so 0 to 255
    // comes twice.
    for (int offset = 0; offset < 512; ++offset) expected[offset] = static_cast<uint8_t>(offset);
    EXPECT_EQ(ReadBytes(probe.Folder() / "NEW.IMG"), expected);
}

TEST(ImageFile, ShortReadAtTheEndIsNoFailure) {
    ProbeRun probe;
    WriteBytes(probe.Folder() / "SHORT.IMG", Bytes(100, 0x33));
    // The probe asks for 512 bytes. The 100 that exist must come back as a count, not end the
    // program.
    const auto run = probe.Run("secback", {"open-file", "SHORT.IMG"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.TrimmedRow(2), "size 100 read 100");
}

struct OpenCase {
    const char* name;
    // Used after the file is written, so it makes sense only together with exists.
    bool readOnly;
    bool exists;
    const char* row2;
};

void PrintTo(const OpenCase& value, std::ostream* out) { *out << value.name; }

class TryOpens : public testing::TestWithParam<OpenCase> {};

TEST_P(TryOpens, ReturnsTheErrorForTheToolToTest) {
    ProbeRun probe;
    const auto file = probe.Folder() / "BOOT.IMG";
    // The file must be written before its permissions are taken away, or this write itself would
    // be refused.
    if (GetParam().exists) WriteBytes(file, Bytes(512, 0));
    if (GetParam().readOnly)
        std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::group_read |
                                               std::filesystem::perms::others_read);
    // "try-open" shows the error number and ends with 0, unlike "open-file", which ends the
    // program with that number.
    const auto run = probe.Run("secwatch", {"try-open", "BOOT.IMG"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.TrimmedRow(2), GetParam().row2);
}

// The open asks for reading and writing, so a read-only file fails with DOS error 5, access
// denied, even though it could be read. Error 2 is file not found.
const OpenCase OpenCases[] = {
    {"Writable", false, true, "error 0"},
    {"ReadOnlyCannotBeOpened", true, true, "error 5"},
    {"Missing", false, false, "error 2"},
};
INSTANTIATE_TEST_SUITE_P(Files, TryOpens, testing::ValuesIn(OpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageFile, CriticalErrorOnATestedOpenIsReportedAs150PlusN) {
    ProbeRun probe;
    const auto run = probe.Run("secwatch", {"try-open", "BOOT.IMG"}, Fault("file-open", "critical = 2"));
    // 150 + 2. The offset keeps critical error 2 apart from DOS error 2, which a missing file
    // gives.
    EXPECT_EQ(run.TrimmedRow(2), "error 152");
}

struct FailureCase {
    const char* name;
    const char* action;
    std::string fault;
    int number;
};

void PrintTo(const FailureCase& value, std::ostream* out) { *out << value.name; }

class FileFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(FileFailures, EndsThroughUnexpectedFailure) {
    ProbeRun probe;
    // The "open-file" cases need an existing file to get past the open to the size or read that is
    // made to fail.
    WriteBytes(probe.Folder() / "BOOT.IMG", Bytes(512, 0));
    // A machine description with the fault makes one chosen file call fail; the calls before it
    // work normally.
    const auto run = probe.Run("secstore", {GetParam().action, "BOOT.IMG"}, GetParam().fault);
    EXPECT_EQ(run.exitCode, GetParam().number);
    char start[32];
    std::snprintf(start, sizeof start, "Runtime error %03d at ", GetParam().number);
    // The fixed part is 21 characters long: 14 for "Runtime error ", 3 digits and 4 for " at ".
    // The address after it is left out of the comparison.
    EXPECT_EQ(run.standardOutput.substr(0, 21), start);
    ExpectHooksRemoved(run);
}

// Three sources share one number range. A DOS error is passed on as it is, a critical error has
// 150 added, so 2 gives 152, and a write that stores fewer bytes than asked, here 100 of 512, is
// 101.
const FailureCase FailureCases[] = {
    {"ShortWriteIs101", "write-file", Fault("file-write", "stored = 100"), 101},
    {"CreateRefused", "write-file", Fault("file-create", "dos_error = 5"), 5},
    {"CreateOnDriveNotReady", "write-file", Fault("file-create", "critical = 2"), 152},
    {"WriteRefused", "write-file", Fault("file-write", "dos_error = 6"), 6},
    {"CloseRefused", "write-file", Fault("file-close", "dos_error = 6"), 6},
    {"OpenRefused", "open-file", Fault("file-open", "dos_error = 4"), 4},
    {"SizeRefused", "open-file", Fault("file-size", "dos_error = 6"), 6},
    {"ReadRefused", "open-file", Fault("file-read", "dos_error = 5"), 5},
    {"ReadOnDriveNotReady", "open-file", Fault("file-read", "critical = 2"), 152},
};
INSTANTIATE_TEST_SUITE_P(Failures, FileFailures, testing::ValuesIn(FailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bootward::test
