// SPDX-License-Identifier: MIT
// The machine file: what it refuses (one line naming file and key, status
// 78, nothing else), and a run's start and end as a process: the command
// tail and the screen dump's shape.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/host/disks/disk_formats.h"
#include "platform/host/machine/machine_config.h"
#include "tests/platform/vpc_test.h"
#include "tests/support/dump_schema.h"
#include "tests/support/run_tool.h"

namespace bootward::test {
namespace {

namespace fs = std::filesystem;

struct RefusalCase {
    // Becomes the test's name suffix, so it may hold letters, digits and underscores only and must
    // be unique in the table.
    const char* name;
    const char* machine;
    const char* key;      // named in the refusal line
    const char* problem;  // part of its wording
};

// Keys are written as dotted paths, and repeated tables count from 1, so the first fault is
// fault[1]. A syntax error has no key and names its line instead. Many range rows sit one step
// outside the limit, such as 1025 cylinders, sector 64 or 512 stored bytes, so moving a limit
// means changing both the value and the wording here.
const RefusalCase RefusalCases[] = {
    {"SyntaxError", "bios = \n", "line 1", "syntax error"},
    {"UnknownKey", "colour = 1\n", "colour", "unknown key"},
    {"UnknownScreenKey", "[screen]\nrows = 50\n", "screen.rows", "unknown key"},
    {"UnknownProfile", "bios = 'ps2'\n", "bios", "unknown BIOS profile 'ps2'"},
    {"ProfileOfWrongType", "bios = 3\n", "bios", "must be a string"},
    {"DiskExtensionsNotBoolean", "disk_extensions = 0\n", "disk_extensions", "true or false"},
    {"BadDriveLetter", "[drives.E]\n", "drives.E", "no drive"},
    {"LowerCaseDriveLetter", "[drives.a]\n", "drives.a", "no drive"},
    {"MissingImage", "[drives.A]\nimage = 'nothere.img'\n", "drives.A.image", "no such file"},
    {"WriteProtectedNotBoolean", "[drives.A]\nwrite_protected = 'yes'\n", "drives.A.write_protected",
     "true or false"},
    {"FormatUnknown", "[drives.C]\nformat = 'qcow3'\n", "drives.C.format", "unknown format 'qcow3'"},
    {"FormatNotString", "[drives.C]\nformat = 1\n", "drives.C.format", "must be a string"},
    {"TooManyCylinders", "[drives.C]\ncylinders = 1025\n", "drives.C.cylinders", "from 1 to 1024"},
    {"SectorsPastSixtyThree", "[drives.C]\nsectors = 64\n", "drives.C.sectors", "from 1 to 63"},
    {"CursorOffScreen", "[screen]\ncursor = [1, 26]\n", "screen.cursor", "from 1 to 25"},
    {"UnknownKeyName", "[keyboard]\nkeys = ['y', 'Enterr']\n", "keyboard.keys", "'Enterr' is no key name"},
    {"KeysNotAnArray", "[keyboard]\nkeys = 'y'\n", "keyboard.keys", "array"},
    {"UnknownResident", "[[resident]]\nkind = 'boot'\n", "resident[1].kind", "unknown resident"},
    {"ResidentSectorZero", "[[resident]]\nkind = 'stealth'\nhide = { cylinder = 0, head = 0, sector = 0 }\n",
     "resident[1].hide.sector", "from 1 to 63"},
    {"UnknownFaultKind", "[[fault]]\non = 'disk-format'\nstatus = 1\n", "fault[1].on", "unknown operation"},
    {"FaultWithoutOn", "[[fault]]\nstatus = 1\n", "fault[1].on", "missing"},
    {"StatusOnAFileFault", "[[fault]]\non = 'file-open'\nstatus = 1\n", "fault[1].status", "unknown key"},
    {"StoredOnARead", "[[fault]]\non = 'file-read'\nstored = 1\n", "fault[1].stored", "unknown key"},
    {"FaultNthZero", "[[fault]]\non = 'key-read'\nnth = 0\nbreak = true\n", "fault[1].nth", "from 1"},
    {"FaultWithoutEffect", "[[fault]]\non = 'disk-read'\n", "fault[1]", "no effect"},
    {"FaultBadDrive", "[[fault]]\non = 'disk-read'\ndrive = 'Z'\nstatus = 1\n", "fault[1].drive", "no drive"},
    {"CriticalPastDosCodes", "[[fault]]\non = 'file-write'\ncritical = 16\n", "fault[1].critical",
     "from 0 to 15"},
    {"CriticalThatWouldWrapTheFailureNumber", "[[fault]]\non = 'file-write'\ncritical = 106\n",
     "fault[1].critical", "from 0 to 15, not 106"},
    {"CriticalNegative", "[[fault]]\non = 'file-open'\ncritical = -1\n", "fault[1].critical", "from 0 to 15"},
    {"DosErrorZero", "[[fault]]\non = 'file-open'\ndos_error = 0\n", "fault[1].dos_error", "from 1 to 255"},
    {"DosErrorPastAByte", "[[fault]]\non = 'file-open'\ndos_error = 256\n", "fault[1].dos_error",
     "from 1 to 255"},
    {"StoredTheWholeBlock", "[[fault]]\non = 'file-write'\nstored = 512\n", "fault[1].stored",
     "from 0 to 511"},
    {"StoredNegative", "[[fault]]\non = 'file-write'\nstored = -1\n", "fault[1].stored", "from 0 to 511"},
    {"FaultNthNegative", "[[fault]]\non = 'key-read'\nnth = -3\nbreak = true\n", "fault[1].nth", "from 1"},
    {"StatusZero", "[[fault]]\non = 'disk-read'\nstatus = 0\n", "fault[1].status", "from 1 to 255"},
    {"StatusPastAByte", "[[fault]]\non = 'disk-write'\nstatus = 0x100\n", "fault[1].status", "from 1 to 255"},
    {"EmptyImageName", "[drives.A]\nimage = ''\n", "drives.A.image", "must name an image file"},
    {"FolderAsImage", "[drives.A]\nimage = '.'\n", "drives.A.image",
     "neither a regular file nor a block device"},
    {"FolderAsWriteProtectedImage", "[drives.C]\nimage = '.'\nwrite_protected = true\n", "drives.C.image",
     "neither a regular file nor a block device"},
    {"PipeAsImage", "[drives.A]\nimage = 'pipe.img'\n", "drives.A.image", "neither a regular file"},
    {"PipeAsWriteProtectedImage", "[drives.B]\nimage = 'pipe.img'\nwrite_protected = true\n",
     "drives.B.image", "neither a regular file"},
    {"CharacterDeviceAsImage", "[drives.A]\nimage = '/dev/zero'\nwrite_protected = true\n", "drives.A.image",
     "neither a regular file"},
};

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, NamesTheFileTheKeyAndTheProblem) {
    const RefusalCase& refusal = GetParam();
    TempDir folder;
    // Made for all rows, though only the pipe rows name it. The parser has to refuse it from its
    // type, since opening a pipe for reading waits for a writer.
    ASSERT_EQ(mkfifo((folder / "pipe.img").c_str(), 0644), 0);
    // The text is passed in directly. "pc.toml" is just the name the message should carry; no such
    // file is written.
    const vpc::ParseResult result = vpc::ParseMachineFile(refusal.machine, "pc.toml", folder.Path());
    ASSERT_TRUE(result.Refused());
    EXPECT_NE(result.Why().find("pc.toml"), std::string::npos) << result.Why();
    // The colon ties the match to the end of the key: "fault[1]:" is not found in a message about
    // "fault[1].on:".
    EXPECT_NE(result.Why().find(std::string(refusal.key) + ":"), std::string::npos) << result.Why();
    EXPECT_NE(result.Why().find(refusal.problem), std::string::npos) << result.Why();
    EXPECT_EQ(result.Why().find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(MachineFile, Refusal, testing::ValuesIn(RefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MachineFile, EveryKeyOfTheExampleIsTaken) {
    TempDir folder;
    // The image has to agree with the geometry given below: 40 cylinders * 2 heads * 9 sectors *
    // 512 bytes = 368640, which is 360 KiB.
    MakeFloppy(folder / "floppy.img", 360);
    const auto result = vpc::ParseMachineFile(
        "bios = 'xt-hdc'\ndisk_extensions = false\n[screen]\nmode = 4\ncolumns = 40\nattribute = "
        "0x1F\ncursor = [3, 5]\n"
        "[drives.A]\nimage = 'floppy.img'\nwrite_protected = true\ncylinders = 40\nheads = 2\nsectors = 9\n"
        "[keyboard]\nkeys = ['x', 'n']\n"
        "[[resident]]\nkind = 'stealth'\ndrive = 'C'\nhide = { cylinder = 0, head = 0, sector = 1 }\n"
        "from = { cylinder = 0, head = 0, sector = 7 }\n"
        "[[fault]]\non = 'disk-read'\nnth = 1\ndrive = 'A'\nstatus = 0x80\n",
        "pc.toml", folder.Path());
    ASSERT_FALSE(result.Refused()) << result.Why();
    EXPECT_EQ(result.Value().bios, vpc::BiosProfile::XtHdc);
    EXPECT_FALSE(result.Value().diskExtensions);
    EXPECT_EQ(result.Value().screen.columns, 40);
    // A relative image name is resolved against the folder passed to the parser, not the test's
    // current directory.
    EXPECT_EQ(result.Value().drives[0].image, folder.Path() / "floppy.img");
    EXPECT_EQ(result.Value().keyWords, (std::vector<uint16_t>{0x2D78, 0x316E}));
    EXPECT_EQ(result.Value().residents.at(0).from.sector, 7);
    // Drive letters become indexes from 0, so 'A' is 0 here and 'C' is drives[2] in the next test.
    EXPECT_EQ(result.Value().faults.at(0).drive, 0);
}

// Every name of the formats' table, and qemu-img's, names its format; auto
// names none.
TEST(MachineFile, FormatTakesEveryNameOfTheFormatsTable) {
    // "vpc" and "vhd" are two names for one format. "auto" parses without complaint but leaves the
    // format empty.
    const std::pair<const char*, std::optional<vpc::ImageFormat>> names[] = {
        {"raw", vpc::ImageFormat::Raw},   {"vhd", vpc::ImageFormat::Vhd},
        {"vpc", vpc::ImageFormat::Vhd},   {"vhdx", vpc::ImageFormat::Vhdx},
        {"qcow", vpc::ImageFormat::Qcow}, {"qcow2", vpc::ImageFormat::Qcow2},
        {"vmdk", vpc::ImageFormat::Vmdk}, {"vdi", vpc::ImageFormat::Vdi},
        {"qed", vpc::ImageFormat::Qed},   {"parallels", vpc::ImageFormat::Parallels},
        {"auto", std::nullopt},
    };
    for (const auto& [name, format] : names) {
        const auto result =
            vpc::ParseMachineFile("[drives.C]\nformat = '" + std::string(name) + "'\n", "pc.toml", ".");
        ASSERT_FALSE(result.Refused()) << result.Why() << name;
        EXPECT_EQ(result.Value().drives[2].format, format) << name;
    }
    for (const std::string name : {"raw", "vpc", "qcow2", "vdi"})
        EXPECT_NE(vpc::FormatNames(", ").find(name), std::string::npos) << vpc::FormatNames(", ");
}

class ProbeRun : public testing::Test {
protected:
    // Runs vpc_probe as a process of its own inside the test's folder. The probe's first argument
    // is the status it exits with, so a run given "5" that ends with 78 was stopped before the
    // program could finish. The timeout turns a hang into a failed check.
    ToolRun Probe(const std::vector<std::string>& arguments, const std::string& machine = "",
                  double timeoutSeconds = 10.0) {
        RunOptions options;
        options.workDir = folder_.Path();
        options.machine = machine;
        options.timeoutSeconds = timeoutSeconds;
        return RunTool("vpc_probe", arguments, options);
    }

    TempDir folder_;
};

struct ProcessRefusalCase {
    const char* name;
    const char* machine;
    const char* key;
};

// These go through the whole process, which also meets faults found outside the parser's own
// table, such as a diskette image of odd size. The last row's empty machine text stands for a
// generated one, 512 residents long.
const ProcessRefusalCase ProcessRefusalCases[] = {
    {"SyntaxError", "[drives.A\n", "line 1"},
    {"UnknownProfile", "bios = 'ps2'\n", "bios"},
    {"BadDriveLetter", "[drives.Q]\n", "drives.Q"},
    {"MissingImage", "[drives.C]\nimage = 'hd.img'\n", "drives.C.image"},
    {"OddSizedDiskette", "[drives.A]\nimage = 'odd.img'\n", "drives.A.image"},
    {"PipeAsWriteProtectedImage", "[drives.A]\nimage = 'pipe.img'\nwrite_protected = true\n",
     "drives.A.image"},
    {"FolderAsWriteProtectedImage", "[drives.C]\nimage = '.'\nwrite_protected = true\n", "drives.C.image"},
    {"EmptyImageName", "[drives.A]\nimage = ''\nwrite_protected = true\n", "drives.A.image"},
    {"DeviceAsImage", "[drives.A]\nimage = '/dev/zero'\n", "drives.A.image"},
    {"ResidentPastConventionalMemory", "", "resident[512]"},
};

// 512 stealth residents: one more than fit between the program and A000h.
std::string Residents(size_t count) {
    std::string text;
    for (size_t index = 0; index < count; ++index) text += "[[resident]]\nkind = 'stealth'\n";
    return text;
}

// ProbeRun already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class ProcessRefusal : public ProbeRun, public testing::WithParamInterface<ProcessRefusalCase> {};

TEST_P(ProcessRefusal, StopsBeforeTheStartWith78AndOneLine) {
    // 1000 bytes is one 512-byte sector and 488 bytes over, so it can't be a whole number of
    // sectors.
    WriteBytes(folder_ / "odd.img", Bytes(1000, 0));
    ASSERT_EQ(mkfifo((folder_ / "pipe.img").c_str(), 0644), 0);
    // An empty text in the table picks the long resident list.
    const std::string machine = *GetParam().machine != '\0' ? GetParam().machine : Residents(512);
    const ToolRun run = Probe({"5"}, machine, 5.0);
    // Checked first because a pipe that was opened, or a device read to its end, would show up as
    // a timeout and not as a wrong status.
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 78);
    // No dump and no standard output together show that the refusal came before any run whose
    // screen could be recorded.
    EXPECT_TRUE(run.dump.is_null());
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_EQ(std::count(run.standardError.begin(), run.standardError.end(), '\n'), 1) << run.standardError;
    EXPECT_NE(run.standardError.find("machine.toml"), std::string::npos) << run.standardError;
    EXPECT_NE(run.standardError.find(std::string(GetParam().key) + ":"), std::string::npos)
        << run.standardError;
}

INSTANTIATE_TEST_SUITE_P(MachineFile, ProcessRefusal, testing::ValuesIn(ProcessRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProbeRun, UnreadableMachineFileIsRefused) {
    RunOptions options;
    options.workDir = folder_.Path();
    options.machine = "bios = 'at'\n";  // overridden below
    // BOOTWARD_PC names the machine file to use and wins over the text in options, so the message
    // must name absent.toml.
    options.extraEnvironment = {"BOOTWARD_PC=" + (folder_ / "absent.toml").string()};
    const ToolRun run = RunTool("vpc_probe", {"5"}, options);
    EXPECT_EQ(run.exitCode, 78);
    EXPECT_NE(run.standardError.find("absent.toml"), std::string::npos);
    EXPECT_TRUE(run.dump.is_null());
}

// What is named as the machine file but is no file of a few lines: a
// pipe (its open would wait for a writer), a device that never ends, a
// folder, a regular file past 1 MiB. Each is refused at once.
struct NoMachineFileCase {
    const char* name;
    // Creates the offending object at the given path. The path doesn't exist yet when it is
    // called.
    void (*prepare)(const fs::path& path);
    const char* problem;
};

void MakePipe(const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }
void MakeZeroDevice(const fs::path& path) { fs::create_symlink("/dev/zero", path); }
void MakeFolder(const fs::path& path) { fs::create_directory(path); }
void MakeOverlong(const fs::path& path) {
    // The stream is a temporary and closes at the end of this statement, so the text is on disk
    // before the file is resized.
    std::ofstream(path) << "bios = 'at'\n";
    // One byte past the limit: 1048576 + 1 = 1048577, the figure the expected message quotes. The
    // file begins with a valid line, so its size is the reason for the refusal.
    fs::resize_file(path, (1u << 20) + 1);
}

const NoMachineFileCase NoMachineFileCases[] = {
    {"Pipe", MakePipe, "is not a regular file"},
    {"DeviceThatNeverEnds", MakeZeroDevice, "is not a regular file"},
    {"Folder", MakeFolder, "is not a regular file"},
    {"PastOneMebibyte", MakeOverlong, "is 1048577 bytes long; a machine file has at most 1048576"},
};

class NoMachineFile : public ProbeRun, public testing::WithParamInterface<NoMachineFileCase> {};

TEST_P(NoMachineFile, IsRefusedAtOnceWith78AndOneLine) {
    const fs::path path = folder_ / "pc.toml";
    GetParam().prepare(path);
    RunOptions options;
    options.workDir = folder_.Path();
    options.timeoutSeconds = 5.0;
    // The path goes in through the environment, because options.machine can supply text but not a
    // pipe, a folder or a device.
    options.extraEnvironment = {"BOOTWARD_PC=" + path.string()};
    const ToolRun run = RunTool("vpc_probe", {"5"}, options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 78);
    EXPECT_TRUE(run.dump.is_null());
    // Compared whole, not searched, so any extra output or change of wording fails here.
    EXPECT_EQ(run.standardError,
              "bootward: machine file " + path.string() + ": " + GetParam().problem + "\n");
}

INSTANTIATE_TEST_SUITE_P(MachineFile, NoMachineFile, testing::ValuesIn(NoMachineFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk named on the command line is checked as one named in the machine
// file: a pipe, a folder or a device that never ends is refused at once.
TEST_F(ProbeRun, DriveOptionTakesNoPipeFolderOrEndlessDevice) {
    ASSERT_EQ(mkfifo((folder_ / "pipe.img").c_str(), 0644), 0);
    // The names are relative to the probe's working directory, which is folder_. There "." is the
    // folder itself and pipe.img the pipe made above.
    for (const std::string image : {"pipe.img", ".", "/dev/zero"}) {
        const ToolRun run = Probe({"--drive", "A=" + image, "5"}, "", 5.0);
        EXPECT_FALSE(run.timedOut) << image;
        EXPECT_EQ(run.exitCode, 78) << image;
        // The message starts with the option as it was typed, since no machine file is at fault.
        EXPECT_TRUE(run.standardError.starts_with("bootward: --drive A=" + image + ": "))
            << run.standardError;
        EXPECT_EQ(std::count(run.standardError.begin(), run.standardError.end(), '\n'), 1)
            << run.standardError;
    }
}

TEST_F(ProbeRun, MachineFileOfExactlyOneMebibyteIsTaken) {
    std::string text = "bios = 'xt-hdc'\n";
    // The first line is 16 bytes, so 1048576 - 16 - 1 = 1048559 '#' characters and a newline bring
    // the text to the limit exactly. The filler is one TOML comment, which leaves the settings
    // unchanged.
    text += std::string((1u << 20) - text.size() - 1, '#') + "\n";
    const ToolRun run = Probe({"0"}, text);
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    // The xt-hdc vector proves that the file was read and applied: the default machine would show
    // F000:2E8A.
    EXPECT_EQ(run.Vector("13"), "C800:07A3");
}

// Residents fill conventional memory from A000h down; the lowest that fits
// lies just above the program's own segment, and its hook is the one int 13h
// reaches first.
TEST_F(ProbeRun, AsManyResidentsAsFitBelowA000hAreLoaded) {
    // One resident fewer than the 512 refused in ProcessRefusal, so the two tests pin the limit
    // from both sides. A change to a resident's size or to the program's segment moves both
    // numbers.
    const ToolRun run = Probe({"0"}, Residents(511));
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_EQ(run.VectorAtStart("13"), "2000:0100");
}

TEST_F(ProbeRun, MachineFileInTheCurrentFolderIsFound) {
    // No machine text is passed to Probe, so the xt-hdc vector can only come from the
    // bootward.toml in the working directory.
    std::ofstream(folder_ / "bootward.toml") << "bios = 'xt-hdc'\n";
    const ToolRun run = Probe({"0"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.Vector("13"), "C800:07A3");
}

// Pins the defaults that the other tests lean on when they pass an empty machine text.
TEST_F(ProbeRun, DefaultMachineIsAnAtWithAColourScreen) {
    const ToolRun run = Probe({"0"});
    EXPECT_EQ(run.Vector("13"), "F000:2E8A");
    EXPECT_EQ(run.Vector("40"), "F000:EC59");
    EXPECT_EQ(run.dump["mode"], 3);
    EXPECT_EQ(run.dump["columns"], 80);
    EXPECT_EQ(run.dump["rows"], 25);
}

TEST_F(ProbeRun, ArgumentsAreJoinedBySingleBlanks) {
    const ToolRun run = Probe({"3", "C:", "HD.IMG"});
    EXPECT_EQ(run.exitCode, 3);
    // The probe shows its whole tail on the screen, its status argument included, so the joining
    // can be read back from a row.
    EXPECT_EQ(run.TrimmedRow(1), "3 C: HD.IMG");
    EXPECT_NE(run.standardError.find("3 C: HD.IMG"), std::string::npos);  // the screen at the end
}

TEST_F(ProbeRun, TailOf127IsTakenWhole) {
    // "0", one blank and 125 characters make 1 + 1 + 125 = 127, the longest tail accepted.
    const ToolRun run = Probe({"0", std::string(125, 'x')});
    EXPECT_EQ(run.exitCode, 0);
}

TEST_F(ProbeRun, LongerTailIsRefusedNeverCut) {
    // One character more makes 128. The fault is in the command line and not in the machine, so
    // the status is 64 and not 78.
    const ToolRun run = Probe({"0", std::string(126, 'x')});
    EXPECT_EQ(run.exitCode, 64);
    EXPECT_TRUE(run.dump.is_null());
    EXPECT_NE(run.standardError.find("127"), std::string::npos);
}

// Its keys are the schema's (docs/screen-dump.schema.json), which every dump
// a test reads is checked against.
TEST_F(ProbeRun, DumpHasTheSchemasShapeAndTheRunsValues) {
    // The cursor is given as column and row, counted from 1, so it starts at column 2 of row 3.
    const ToolRun run = Probe({"7"}, "[screen]\nattribute = 0x1E\ncursor = [2, 3]\n");
    ASSERT_FALSE(run.dump.is_null());
    EXPECT_EQ(run.dump["exit_code"], 7);
    // A fatal check, because row 2 is indexed below.
    ASSERT_EQ(run.dump["text"].size(), 25u);
    // Each cell takes two hex digits: 80 columns * 2 = 160 characters a row.
    for (const auto& row : run.dump["chars"]) EXPECT_EQ(row.get<std::string>().size(), 160u);
    for (const auto& row : run.dump["attrs"]) EXPECT_EQ(row.get<std::string>().size(), 160u);
    EXPECT_EQ(run.Row(2).size(), 80u);
    // Rows and cells count from 0 here. attrs[2] is the third row, and two digits from position 2
    // are its second cell, the one under the starting cursor, which must carry the attribute 0x1E.
    EXPECT_EQ(run.dump["attrs"][2].get<std::string>().substr(2, 2), "1E");
    std::vector<std::string> operations;
    for (const auto& [key, value] : run.dump["operations"].items()) operations.push_back(key);
    // Operations that did not happen are listed as well, so the number of keys equals the size of
    // the table whatever the program did.
    EXPECT_EQ(operations.size(), vpc::OperationKindCount);
    EXPECT_EQ(run.dump["operations"]["console-write"], 1);
    for (const char* vector : {"13", "1B", "23", "24", "40"}) {
        EXPECT_TRUE(run.dump["vectors"].contains(vector));
        EXPECT_TRUE(run.dump["vectors_at_start"].contains(vector));
    }
}

// The schema is closed and complete: a dump with a key it does not name, or
// without one it requires, or a disk call of a shape it does not give, does
// not fit it.
TEST_F(ProbeRun, DumpSchemaRefusesOtherShapes) {
    const ToolRun run = Probe({"7"});
    ASSERT_FALSE(run.dump.is_null());
    // The unchanged dump has to fit first. The copies below differ from it in one respect, so a
    // fault reported for them comes from that change.
    EXPECT_TRUE(DumpSchemaFaults(run.dump).empty());
    nlohmann::json extra = run.dump;
    extra["extra"] = 1;
    EXPECT_FALSE(DumpSchemaFaults(extra).empty());
    nlohmann::json missing = run.dump;
    missing.erase("bells");
    EXPECT_FALSE(DumpSchemaFaults(missing).empty());
    nlohmann::json call = run.dump;
    // The braces build an array holding one object. It replaces the dump's list with a well-formed
    // call, which must be accepted before the extra "lba" key is tried on it.
    call["disk_calls"] = {{{"function", 2},
                           {"drive", 0},
                           {"cylinder", 0},
                           {"head", 0},
                           {"sector", 1},
                           {"entered", "rom"},
                           {"carry", false},
                           {"status", 0}}};
    EXPECT_TRUE(DumpSchemaFaults(call).empty());
    call["disk_calls"][0]["lba"] = 0;
    EXPECT_FALSE(DumpSchemaFaults(call).empty());
    nlohmann::json operation = run.dump;
    // An operation name that is not in the schema is refused, even with a count of 0.
    operation["operations"]["disk-seek"] = 0;
    EXPECT_FALSE(DumpSchemaFaults(operation).empty());
}

// The operations the schema names are the fault kinds' table.
TEST(DumpSchema, NamesEveryOperationOfTheTable) {
    std::ifstream file(std::string(BOOTWARD_SOURCE_DIR) + "/docs/screen-dump.schema.json");
    const nlohmann::json schema = nlohmann::json::parse(file);
    std::vector<std::string> named = schema["properties"]["operations"]["required"];
    std::vector<std::string> kinds;
    for (const vpc::Operation& operation : vpc::Operations) kinds.emplace_back(operation.name);
    // Vectors compare in order, so the schema's "required" list must follow the sequence of
    // vpc::Operations as well as its names. Adding or moving an operation means editing both.
    EXPECT_EQ(named, kinds);
}

}  // namespace
}  // namespace bootward::test
