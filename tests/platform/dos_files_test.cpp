// SPDX-License-Identifier: MIT
// DOS file calls on host paths: error codes, read-only files, critical
// errors through int 24h and Ctrl-C through int 23h, injected faults.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/dos_files.h"
#include "platform/hooks.h"
#include "platform/host/run/virtual_pc.h"
#include "platform/process.h"
#include "tests/platform/vpc_test.h"

namespace bootward::test {
namespace {

using platform::AccessMode;

// The name goes over as a pointer and a 16-bit length, as a DOS-side caller holds it, so a name of
// more than 65535 bytes would lose its upper length bits in the cast. The mode defaults to
// ReadWrite, so a test that only reads still needs a writable file unless it says otherwise.
platform::OpenResult Open(const std::string& name, AccessMode mode = AccessMode::ReadWrite) {
    return platform::OpenFile(name.data(), static_cast<uint16_t>(name.size()), mode);
}

platform::OpenResult Create(const std::string& name) {
    return platform::CreateFile(name.data(), static_cast<uint16_t>(name.size()));
}

// The tests below count on the two files SetUp makes. The 700 bytes of rw.img are not a multiple
// of 512 on purpose of the read test: a second 512-byte read has to come up short. Changing that
// size changes the counts expected further down.
class DosFiles : public VirtualPcTest {
protected:
    void SetUp() override {
        Machine("");
        WriteBytes(File("ro.img"), Bytes(512, 0x11));
        // The write permission is taken away only after the content is in place; the other way
        // round an ordinary user could not fill the file.
        chmod(File("ro.img").c_str(), 0444);
        WriteBytes(File("rw.img"), Bytes(700, 0x22));
    }

    // The name is taken relative to the test's folder, and an expected error of 0 means that the
    // open must succeed. Handles opened that way are not closed here.
    void ExpectOpenError(const std::string& name, AccessMode mode, uint16_t error) {
        EXPECT_EQ(Open(File(name).string(), mode).error, error) << name;
    }
};

// The numbers are DOS's own: 2 is file not found, 3 path not found and 5 access denied. A missing
// last part and a missing folder must stay apart, and a read-only file is refused for Write as
// well as for ReadWrite, while Read still opens it.
TEST_F(DosFiles, OpenReportsDosErrors) {
    ExpectOpenError("missing.img", AccessMode::ReadWrite, 2);
    ExpectOpenError("nofolder/x.img", AccessMode::ReadWrite, 3);
    ExpectOpenError("ro.img", AccessMode::ReadWrite, 5);
    ExpectOpenError("ro.img", AccessMode::Write, 5);
    ExpectOpenError("ro.img", AccessMode::Read, 0);
    ExpectOpenError("", AccessMode::Read, 5);  // the folder itself
}

// Only regular files are DOS files: a pipe (whose open or read would wait
// for the other end), a device that never ends and a folder are refused in
// every access mode, and nothing is created over them.
TEST_F(DosFiles, WhatIsNoRegularFileIsDenied) {
    ASSERT_EQ(mkfifo(File("pipe.img").c_str(), 0644), 0);
    // The endless device is reached through a symbolic link in the test folder, which needs no
    // right to create device nodes.
    std::filesystem::create_symlink("/dev/zero", File("zero.img"));
    std::filesystem::create_directory(File("folder.img"));
    for (const char* name : {"pipe.img", "zero.img", "folder.img"}) {
        for (const AccessMode mode : {AccessMode::Read, AccessMode::Write, AccessMode::ReadWrite})
            ExpectOpenError(name, mode, 5);
        EXPECT_EQ(Create(File(name).string()).error, 5) << name;
    }
    // The error code alone would not show that the refused create left the entry in place, so the
    // kinds are looked up again afterwards.
    EXPECT_TRUE(std::filesystem::is_fifo(File("pipe.img")));
    EXPECT_TRUE(std::filesystem::is_directory(File("folder.img")));
}

struct HugeSizeCase {
    uint64_t hostSize;
    uint32_t dosSize;
};

// GoogleTest finds this by its name and argument type; without it a failing case would be shown as
// the raw bytes of the structure.
void PrintTo(const HugeSizeCase& sizeCase, std::ostream* out) { *out << sizeCase.hostSize; }

// DOS's size is 32 bits: the largest it can say stands for every larger
// file, so no size wraps round to one a reader would take.
const HugeSizeCase HugeSizeCases[] = {
    {0xFFFFFFFEull, 0xFFFFFFFE},        {0xFFFFFFFFull, 0xFFFFFFFF},         {0x100000000ull, 0xFFFFFFFF},
    {0x100000000ull + 100, 0xFFFFFFFF}, {0x100000000ull + 1024, 0xFFFFFFFF}, {0x300000200ull, 0xFFFFFFFF},
};

class HugeFile : public DosFiles, public testing::WithParamInterface<HugeSizeCase> {};

// Cut to 32 bits, 0x100000000 + 100 would read as 100, 0x100000000 + 1024 as 1024 and 0x300000200
// as 512, all believable small sizes. Each has to come back as 0xFFFFFFFF instead, and without an
// error.
TEST_P(HugeFile, SizeNeverWraps) {
    // Growing the file this way writes no data, so on a file system with sparse files the
    // multi-gigabyte cases take hardly any space.
    std::filesystem::resize_file(File("rw.img"), GetParam().hostSize);
    const auto opened = Open(File("rw.img").string());
    ASSERT_EQ(opened.error, 0);
    const auto size = platform::FileSize(opened.handle);
    EXPECT_EQ(size.error, 0);
    EXPECT_EQ(size.size, GetParam().dosSize);
    uint8_t buffer[512];
    // A size found by seeking to the end has to seek back: a position left at the end would make
    // this read return 0 bytes.
    EXPECT_EQ(platform::ReadFile(opened.handle, buffer, 512).count, 512)
        << "the size query moved the position";
    EXPECT_EQ(platform::CloseFile(opened.handle), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HugeFile, testing::ValuesIn(HugeSizeCases));

// Comparing the content shows that the refusal came before any truncation. In a folder that does
// not exist the answer is 3, not 5.
TEST_F(DosFiles, CreateOverReadOnlyFileIsDenied) {
    EXPECT_EQ(Create(File("ro.img").string()).error, 5);
    EXPECT_EQ(ReadBytes(File("ro.img")), Bytes(512, 0x11));
    EXPECT_EQ(Create(File("nofolder/new.img").string()).error, 3);
}

// The file starts with 700 bytes, so a size of 0 proves the truncation. It is read back through
// the host while the handle is still open, so written bytes may not wait for CloseFile.
TEST_F(DosFiles, CreateTruncatesAndWritesReachTheFile) {
    const auto created = Create(File("rw.img").string());
    ASSERT_EQ(created.error, 0);
    EXPECT_EQ(platform::FileSize(created.handle).size, 0u);
    const Bytes block(512, 0x33);
    const auto written = platform::WriteFile(created.handle, block.data(), 512);
    EXPECT_EQ(written.count, 512);
    EXPECT_EQ(ReadBytes(File("rw.img")), block);
    EXPECT_EQ(platform::CloseFile(created.handle), 0);
}

// The size is asked between two reads: 512 bytes, then the remaining 700 - 512 = 188. A short
// count at the end of the file comes with error 0, so callers must look at the count.
TEST_F(DosFiles, ReadGivesFewerBytesAtTheEndAndSizeKeepsThePosition) {
    const auto opened = Open(File("rw.img").string());
    ASSERT_EQ(opened.error, 0);
    uint8_t buffer[512];
    EXPECT_EQ(platform::ReadFile(opened.handle, buffer, 512).count, 512);
    EXPECT_EQ(platform::FileSize(opened.handle).size, 700u);
    const auto rest = platform::ReadFile(opened.handle, buffer, 512);
    EXPECT_EQ(rest.count, 188);
    EXPECT_EQ(rest.error, 0);
    EXPECT_EQ(platform::CloseFile(opened.handle), 0);
}

// Error 6 is DOS's invalid handle. A second close must report it too, and 99 is a number that was
// never handed out here.
TEST_F(DosFiles, ClosedOrUnknownHandleIsInvalid) {
    const auto opened = Open(File("rw.img").string());
    ASSERT_EQ(platform::CloseFile(opened.handle), 0);
    uint8_t buffer[4];
    EXPECT_EQ(platform::CloseFile(opened.handle), 6);
    EXPECT_EQ(platform::ReadFile(opened.handle, buffer, 4).error, 6);
    EXPECT_EQ(platform::FileSize(99).error, 6);
}

// The handles are deliberately left open. The loop stops at the first error, and the bound of 20
// makes the test fail rather than run on if the table never fills; 4 is DOS's too many open files.
TEST_F(DosFiles, HandleTableRunsOutWithError4) {
    uint16_t error = 0;
    for (int count = 0; count < 20 && error == 0; ++count) error = Open(File("rw.img").string()).error;
    EXPECT_EQ(error, 4);
}

// The fault text is the body of one [[fault]] table, error is what the open must return, and
// critical is the code that TakeCriticalError must hand over, -1 for none.
struct FaultCase {
    const char* name;
    const char* fault;
    uint16_t error;
    int16_t critical;
};

// A plain DOS error passes through without a critical error. A critical error answered with Fail
// returns 83 to the caller and leaves its code, here 2, for the program. With nth = 2 the single
// open of the test is the first occurrence and succeeds.
const FaultCase FaultCases[] = {
    {"DosError", "on = 'file-open'\ndos_error = 4\n", 4, -1},
    {"CriticalAnsweredFail", "on = 'file-open'\ncritical = 2\n", 83, 2},
    {"SecondOccurrenceOnly", "on = 'file-open'\nnth = 2\ndos_error = 5\n", 0, -1},
};

class FileFault : public VirtualPcTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(FileFault, FailsTheCallAsDosWould) {
    const FaultCase& fault = GetParam();
    WriteBytes(File("rw.img"), Bytes(10, 0));
    Machine(std::string("[[fault]]\n") + fault.fault);
    // The hook goes in after Machine, so that it belongs to the machine that carries the fault,
    // and before the open that sets the fault off.
    platform::InstallCriticalErrorHook();
    EXPECT_EQ(Open(File("rw.img").string()).error, fault.error);
    EXPECT_EQ(platform::TakeCriticalError(), fault.critical);
    // Taking the code also clears it; a second call must not report the same critical error again.
    EXPECT_EQ(platform::TakeCriticalError(), -1);
}

INSTANTIATE_TEST_SUITE_P(Faults, FileFault, testing::ValuesIn(FaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The call fails with the same 83 as under the hook, but nothing records the code, so
// TakeCriticalError stays at -1. The failed create must leave no file behind.
TEST_F(DosFiles, CriticalErrorWithoutTheHookIsAnsweredByDos) {
    Machine("[[fault]]\non = 'file-create'\ncritical = 0\n");
    EXPECT_EQ(Create(File("new.img").string()).error, 83);
    EXPECT_EQ(platform::TakeCriticalError(), -1);
    EXPECT_FALSE(std::filesystem::exists(File("new.img")));
}

// As on a full DOS disk, a write that stores only part of the block reports no error: 100 of 512
// bytes come back as count 100 with error 0. A caller has to compare the count with what it asked
// for.
TEST_F(DosFiles, StoredFaultKeepsOnlyThatManyBytes) {
    Machine("[[fault]]\non = 'file-write'\nstored = 100\n");
    const auto created = Create(File("short.img").string());
    const Bytes block(512, 0x44);
    const auto written = platform::WriteFile(created.handle, block.data(), 512);
    EXPECT_EQ(written.count, 100);
    EXPECT_EQ(written.error, 0);
    EXPECT_EQ(ReadBytes(File("short.img")), Bytes(100, 0x44));
}

// 77 differs from the 0 of a normal end and from the 255 of a Ctrl-C without a hook, so the exit
// code tells which way the program ended.
void EndOnSystemBreak() { platform::ExitProgram(77); }

// RunProgram is given functions without arguments or captures, so the name travels through this
// global, which has to be set before the run.
std::string CtrlCFile;

void CreateUnderCtrlC() {
    platform::InstallSystemBreakHook(EndOnSystemBreak);
    Create(CtrlCFile);
    // Reached only if Create returns; an exit code of 77 therefore proves that the hook ended the
    // program within the call.
    platform::ExitProgram(0);
}

TEST_F(DosFiles, CtrlCDuringAFileCallRaisesInt23h) {
    Machine("[[fault]]\non = 'file-create'\nctrl_c = true\n");
    CtrlCFile = File("new.img").string();
    EXPECT_EQ(vpc::RunProgram(CreateUnderCtrlC), 77);
    EXPECT_EQ(Dump()["vectors"]["23"], "1000:0110");
}

// Nothing is hooked here, so the default answer to Ctrl-C ends the program, with 255.
TEST_F(DosFiles, CtrlCWithoutTheHookEndsTheProgram) {
    Machine("[[fault]]\non = 'file-open'\nctrl_c = true\n");
    CtrlCFile = File("new.img").string();
    EXPECT_EQ(vpc::RunProgram([] { Open(CtrlCFile); }), 255);
}

// The break hook writes this flag outside the normal flow of the test, so volatile keeps the
// compiler from assuming its value is unchanged.
volatile uint8_t BreakSeen = 0;

// Unlike the Ctrl-C faults, a break does not end the call: the size is still right, and only the
// flag shows the key. The flag is cleared before the hook is installed, so a 1 can only come from
// this run.
TEST_F(DosFiles, BreakFaultPressesCtrlBreakDuringTheCall) {
    Machine("[[fault]]\non = 'file-size'\nbreak = true\n");
    BreakSeen = 0;
    platform::InstallBreakHook(&BreakSeen);
    const auto opened = Open(File("rw.img").string());
    EXPECT_EQ(platform::FileSize(opened.handle).size, 700u);
    EXPECT_EQ(BreakSeen, 1);
}

// The two reads show that calls are added up by kind; a kind that was not used must show 0.
TEST_F(DosFiles, OperationsAreCountedByKind) {
    const auto opened = Open(File("rw.img").string());
    uint8_t buffer[16];
    platform::ReadFile(opened.handle, buffer, 16);
    platform::ReadFile(opened.handle, buffer, 16);
    platform::FileSize(opened.handle);
    platform::CloseFile(opened.handle);
    const auto operations = Dump()["operations"];
    EXPECT_EQ(operations["file-open"], 1);
    EXPECT_EQ(operations["file-read"], 2);
    EXPECT_EQ(operations["file-size"], 1);
    EXPECT_EQ(operations["file-close"], 1);
    EXPECT_EQ(operations["file-write"], 0);
}

// The DOS-style capital name becomes a lower-case file in the folder of the running test program.
// The result is taken by its length, without relying on a closing zero, and a buffer of 3 bytes,
// too small for the path, gives length 0.
TEST(SiblingProgram, LivesBesideTheRunningProgram) {
    char name[4096];
    const uint16_t length = platform::SiblingProgramName("SECWATCH", name, sizeof name);
    ASSERT_GT(length, 0);
    const std::filesystem::path path(std::string(name, length));
    EXPECT_EQ(path.filename(), "secwatch");
    EXPECT_TRUE(std::filesystem::exists(path.parent_path() / "platform_tests"));
    EXPECT_EQ(platform::SiblingProgramName("SECWATCH", name, 3), 0);
}

}  // namespace
}  // namespace bootward::test
