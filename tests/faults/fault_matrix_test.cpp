// SPDX-License-Identifier: MIT
// The fault matrix: each tool's main scenarios, rerun once for every
// occurrence of every operation with every fault that can strike there, and
// what each way out leaves behind: exit code, vectors, dump, stdout, disks
// and image files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos_files.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_tool.h"
#include "tests/support/screen_text.h"

namespace bootward::test {
namespace {

namespace fs = std::filesystem;

constexpr double RunTimeoutSeconds = 10.0;
// The reruns skip the sanitizer's leak scan at exit, the costliest part of
// a sanitized run; each scenario's clean run keeps it.
const std::vector<std::string> RerunEnvironment = {"ASAN_OPTIONS=detect_leaks=0"};
constexpr const char* ImageName = "SAVE.IMG";
constexpr uint8_t BreakExit = 255;
constexpr uint8_t ShortWriteExit = 101;
constexpr uint8_t DriveNotReady = 2;
constexpr uint8_t CriticalBase = 150;
constexpr uint16_t StoredBytes = 100;
constexpr size_t WindowByte = 100;  // inside the boot-sector compare window

enum class Tool : uint8_t { Secwatch, Secstore, Secback };

// What the image file holds before the run.
enum class Image : uint8_t {
    Absent,
    DisketteBoot,           // the diskette's boot sector, as saved
    HardDiskRecords,        // partition table and active boot sector, as saved
    ChangedBootSector,      // the diskette's boot sector with another name and one window byte
    ChangedPartitionTable,  // the hard disk's records with one partition-table byte changed
    Stale,                  // 512 bytes of an older save, unlike the disk
    SavedSector,            // a boot sector to put back, unlike the diskette's
};

struct Scenario {
    const char* name;
    Tool tool;
    std::vector<std::string> arguments;
    Image image;
    std::vector<std::string> keys;
    int cleanExit;
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

const Scenario Scenarios[] = {
    {"WatchDisketteMatches", Tool::Secwatch, {"A:", ImageName}, Image::DisketteBoot, {}, 0},
    {"WatchHardDiskMatches", Tool::Secwatch, {"C:", ImageName}, Image::HardDiskRecords, {}, 0},
    {"WatchBootSectorReport", Tool::Secwatch, {"A:", ImageName}, Image::ChangedBootSector, {"Enter"}, 255},
    {"WatchPartitionTableReport",
     Tool::Secwatch,
     {"C:", ImageName},
     Image::ChangedPartitionTable,
     {"Enter"},
     255},
    {"StoreDisketteAbsent", Tool::Secstore, {"A:", ImageName}, Image::Absent, {}, 0},
    {"StoreDisketteReplacedOnY", Tool::Secstore, {"A:", ImageName}, Image::Stale, {"y"}, 0},
    {"StoreDisketteKeptOnN", Tool::Secstore, {"A:", ImageName}, Image::Stale, {"n"}, 255},
    {"StoreHardDiskAbsent", Tool::Secstore, {"C:", ImageName}, Image::Absent, {}, 0},
    {"StoreHardDiskReplacedOnY", Tool::Secstore, {"C:", ImageName}, Image::Stale, {"y"}, 0},
    {"StoreHardDiskKeptOnN", Tool::Secstore, {"C:", ImageName}, Image::Stale, {"n"}, 255},
    {"BackWrittenOnY", Tool::Secback, {ImageName}, Image::SavedSector, {"y"}, 0},
    {"BackDeclinedOnN", Tool::Secback, {ImageName}, Image::SavedSector, {"n"}, 255},
};

enum class FaultType : uint8_t { Break, CtrlC, DosError, Critical, Status, Stored };

struct Fault {
    std::string on;
    uint32_t nth;
    FaultType type;
    uint16_t value;

    std::string Toml() const {
        std::string text = "\n[[fault]]\non = \"" + on + "\"\nnth = " + std::to_string(nth) + "\n";
        switch (type) {
            case FaultType::Break: return text + "break = true\n";
            case FaultType::CtrlC: return text + "ctrl_c = true\n";
            case FaultType::DosError: return text + "dos_error = " + std::to_string(value) + "\n";
            case FaultType::Critical: return text + "critical = " + std::to_string(value) + "\n";
            case FaultType::Status: return text + "status = " + std::to_string(value) + "\n";
            case FaultType::Stored: return text + "stored = " + std::to_string(value) + "\n";
        }
        return text;
    }

    std::string Describe() const {
        static const char* const names[] = {"break", "ctrl_c", "dos_error", "critical", "status", "stored"};
        std::string text = on + " #" + std::to_string(nth) + " " + names[static_cast<int>(type)];
        if (type != FaultType::Break && type != FaultType::CtrlC) text += "=" + std::to_string(value);
        return text;
    }
};

bool IsFileOperation(const std::string& kind) { return kind.rfind("file-", 0) == 0; }
bool IsDiskOperation(const std::string& kind) { return kind.rfind("disk-", 0) == 0; }

// Every fault that can strike one occurrence of an operation.
std::vector<Fault> FaultsFor(const std::string& kind, uint32_t nth) {
    std::vector<Fault> faults{{kind, nth, FaultType::Break, 0}};
    if (IsDiskOperation(kind)) {
        faults.push_back({kind, nth, FaultType::Status, 0x04});
        faults.push_back({kind, nth, FaultType::Status, 0x80});
    }
    if (IsFileOperation(kind)) {
        faults.push_back({kind, nth, FaultType::CtrlC, 0});
        faults.push_back({kind, nth, FaultType::DosError, platform::AccessDenied});
        faults.push_back({kind, nth, FaultType::Critical, DriveNotReady});
    }
    if (kind == "file-write") faults.push_back({kind, nth, FaultType::Stored, StoredBytes});
    return faults;
}

// How a tool takes a failing file call: tested by the tool itself (a
// message and 255), tolerated (the run goes on), ignored (inside FatalExit)
// or untested (UnexpectedFailure with the failure's number).
enum class Handling : uint8_t { Tested, Tolerated, Ignored, Untested };

Handling HandlingOf(const Scenario& scenario, const std::string& kind) {
    if (kind == "file-open") {
        return scenario.tool == Tool::Secstore ? Handling::Tolerated : Handling::Tested;
    }
    // The compare tool's reports end through FatalExit, whose close is not tested.
    if (kind == "file-close" && scenario.tool == Tool::Secwatch && scenario.cleanExit != 0)
        return Handling::Ignored;
    return Handling::Untested;
}

std::set<int> AllowedExits(const Scenario& scenario, const Fault& fault) {
    switch (fault.type) {
        case FaultType::Break:
        case FaultType::CtrlC:
        case FaultType::Status: return {BreakExit};
        case FaultType::Stored: return {ShortWriteExit};
        case FaultType::DosError:
        case FaultType::Critical: break;
    }
    const int number = fault.type == FaultType::Critical ? CriticalBase + fault.value : fault.value;
    switch (HandlingOf(scenario, fault.on)) {
        case Handling::Tested:
        case Handling::Ignored: return {BreakExit};
        case Handling::Tolerated: return {0};
        case Handling::Untested: return {number};
    }
    return {};
}

// A whole file in one read: thousands of runs each read back two disks.
std::optional<Bytes> ReadWhole(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return std::nullopt;
    Bytes bytes(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
    const ssize_t got = pread(fd, bytes.data(), bytes.size(), 0);
    close(fd);
    if (got != static_cast<ssize_t>(bytes.size())) return std::nullopt;
    return bytes;
}

// A disk image and the blocks of it that hold anything, so a fresh copy of
// a mostly empty disk costs a few writes.
struct DiskImage {
    static constexpr size_t Block = 4096;
    Bytes bytes;
    std::vector<size_t> usedBlocks;

    explicit DiskImage(Bytes content) : bytes(std::move(content)) {
        for (size_t at = 0; at < bytes.size(); at += Block) {
            const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(at);
            const auto end = begin + static_cast<std::ptrdiff_t>(std::min(Block, bytes.size() - at));
            if (std::any_of(begin, end, [](uint8_t byte) { return byte != 0; })) usedBlocks.push_back(at);
        }
    }

    void WriteTo(const fs::path& path) const {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << path;
        for (const size_t at : usedBlocks) {
            const size_t length = std::min(Block, bytes.size() - at);
            ASSERT_EQ(pwrite(fd, bytes.data() + at, length, static_cast<off_t>(at)),
                      static_cast<ssize_t>(length));
        }
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
        close(fd);
    }
};

// The disks and files every run of one scenario starts from.
struct Fixture {
    TempDir folder;
    DiskImage diskette{{}};
    DiskImage hardDisk{{}};
    std::optional<Bytes> image;
    Bytes savedDiskette;  // the diskette's image after a successful put
    Bytes storedImage;    // what a successful save writes
    fs::path program;
};

Bytes WithByte(Bytes bytes, size_t offset, uint8_t value) {
    bytes.at(offset) = value;
    return bytes;
}

Bytes WithName(Bytes sector, const std::string& name) {
    std::copy(name.begin(), name.end(), sector.begin() + 3);
    return sector;
}

Bytes Joined(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A stealth resident loaded after installation: it hooks int 13h, so the
// compare tool's redirection of the vector shows in the vector table, and a
// read through the hooked vector would see an empty partition table.
constexpr const char* StealthResident =
    "[[resident]]\nkind = \"stealth\"\ndrive = \"C\"\n"
    "hide = { cylinder = 0, head = 0, sector = 1 }\nfrom = { cylinder = 0, head = 0, sector = 2 }\n";

enum class Resident : uint8_t { None, Stealth };

std::string MachineText(const std::vector<std::string>& keys, Resident resident) {
    std::string text =
        "bios = \"at\"\n"
        "[drives.A]\nimage = \"floppy.img\"\n"
        "[drives.C]\nimage = \"hard.img\"\nheads = 255\nsectors = 63\n"
        "[keyboard]\nkeys = [";
    for (size_t index = 0; index < keys.size(); ++index)
        text += (index == 0 ? "\"" : ", \"") + keys[index] + "\"";
    text += "]\n";
    return resident == Resident::Stealth ? text + StealthResident : text;
}

void LayOut(const Fixture& fixture, const fs::path& folder, const std::string& machine) {
    fs::create_directories(folder);
    fixture.diskette.WriteTo(folder / "floppy.img");
    fixture.hardDisk.WriteTo(folder / "hard.img");
    if (fixture.image) WriteBytes(folder / ImageName, *fixture.image);
    WriteBytes(folder / "machine.toml", Bytes(machine.begin(), machine.end()));
}

std::unique_ptr<Fixture> MakeFixture(const Scenario& scenario) {
    auto fixture = std::make_unique<Fixture>();
    const fs::path& base = fixture->folder.Path();
    MakeFloppy(base / "floppy.img", 360);
    MakeHardDisk(base / "hard.img", 1, "start=63, type=1, bootable\n");
    fixture->diskette = DiskImage(*ReadWhole(base / "floppy.img"));
    fixture->hardDisk = DiskImage(*ReadWhole(base / "hard.img"));
    const Bytes disketteBoot = ReadImageSector(base / "floppy.img", 0);
    const Bytes partitionTable = ReadImageSector(base / "hard.img", 0);
    const Bytes hardDiskBoot = ReadImageSector(base / "hard.img", 63);
    const Bytes hardDiskRecords = Joined(partitionTable, hardDiskBoot);
    const Bytes savedSector = WithByte(WithName(disketteBoot, "SAVEDSYS"), 200, 0x5A);

    switch (scenario.image) {
        case Image::Absent: break;
        case Image::DisketteBoot: fixture->image = disketteBoot; break;
        case Image::HardDiskRecords: fixture->image = hardDiskRecords; break;
        case Image::ChangedBootSector:
            fixture->image =
                WithByte(WithName(disketteBoot, "OTHERSYS"), WindowByte, disketteBoot[WindowByte] ^ 0xFF);
            break;
        case Image::ChangedPartitionTable:
            fixture->image = WithByte(hardDiskRecords, 0x1BE + 4, hardDiskRecords[0x1BE + 4] ^ 0x0F);
            break;
        case Image::Stale: fixture->image = Bytes(512, 0xA5); break;
        case Image::SavedSector: fixture->image = savedSector; break;
    }
    fixture->savedDiskette = fixture->diskette.bytes;
    std::copy(savedSector.begin(), savedSector.end(), fixture->savedDiskette.begin());
    const bool hardDisk = scenario.arguments.front() == "C:";
    fixture->storedImage = hardDisk ? hardDiskRecords : disketteBoot;

    if (scenario.tool != Tool::Secwatch) {
        fixture->program = ToolPath(scenario.tool == Tool::Secstore ? "secstore" : "secback");
        return fixture;
    }
    // The compare tool runs only where it was installed: a copy of it,
    // installed on this very machine.
    fixture->program = base / "secwatch";
    fs::copy_file(ToolPath("secwatch"), fixture->program);
    const fs::path installFolder = base / "install";
    LayOut(*fixture, installFolder, MachineText({}, Resident::None));
    const ToolRun installed =
        RunProgram(ToolPath("secinst"), {fixture->program.string()}, installFolder, RunTimeoutSeconds);
    EXPECT_EQ(installed.exitCode, 0) << installed.standardError;
    return fixture;
}

// What a run is checked against.
struct Expectation {
    std::set<int> exits;
    std::optional<Fault> fault;
};

bool Same(const fs::path& path, const Bytes& bytes) { return ReadWhole(path) == bytes; }

bool ImageAsFound(const Fixture& fixture, const fs::path& folder) {
    if (!fixture.image) return !fs::exists(folder / ImageName);
    return Same(folder / ImageName, *fixture.image);
}

// Where a failure of the save tool must leave the image file as it found it.
bool SaveMustKeepImage(const Scenario& scenario, const std::optional<Fault>& fault) {
    if (scenario.tool != Tool::Secstore || !fault) return false;
    if (fault->on == "disk-read" && fault->type == FaultType::Status) return true;
    // A failed existence test counts the file as absent, so the question is
    // never asked; any other fault leaves the answer N standing.
    return scenario.cleanExit != 0 && fault->on != "file-open";
}

void CheckImageFile(const Scenario& scenario, const Fixture& fixture, const fs::path& folder,
                    const ToolRun& run, const std::optional<Fault>& fault,
                    std::vector<std::string>& problems) {
    if (scenario.tool != Tool::Secstore) {
        if (!ImageAsFound(fixture, folder)) problems.push_back("the image file was changed");
        return;
    }
    if (SaveMustKeepImage(scenario, fault) && !ImageAsFound(fixture, folder))
        problems.push_back("the saved image was not left as it was");
    if (run.exitCode == 0 && !Same(folder / ImageName, fixture.storedImage))
        problems.push_back("exit 0, but the image file does not hold the boot records");
}

void CheckDisks(const Scenario& scenario, const Fixture& fixture, const fs::path& folder, const ToolRun& run,
                std::vector<std::string>& problems) {
    if (!Same(folder / "hard.img", fixture.hardDisk.bytes)) problems.push_back("the hard disk was changed");
    const Bytes diskette = ReadWhole(folder / "floppy.img").value_or(Bytes());
    if (diskette == fixture.diskette.bytes) {
        if (scenario.tool == Tool::Secback && scenario.cleanExit == 0 && run.exitCode == 0)
            problems.push_back("exit 0, but the diskette's boot sector was not written");
        return;
    }
    const bool putAllowed = scenario.tool == Tool::Secback && scenario.cleanExit == 0;
    if (!putAllowed) {
        problems.push_back("the diskette was changed");
        return;
    }
    if (diskette != fixture.savedDiskette)
        problems.push_back("the diskette holds something other than the saved sector");
}

// "Runtime error NNN at SSSS:OOOO." and CR LF; the number, or -1 when the
// text is not one such report.
int FailureReportNumber(const std::string& text) {
    constexpr std::string_view Head = "Runtime error ";
    const auto digitsAt = [&](size_t at, size_t count, bool hex) {
        for (size_t index = at; index < at + count; ++index) {
            const char character = text[index];
            const bool digit = character >= '0' && character <= '9';
            if (!digit && !(hex && character >= 'A' && character <= 'F')) return false;
        }
        return true;
    };
    if (text.size() != Head.size() + 3 + 4 + 9 + 3 || !text.starts_with(Head)) return -1;
    const size_t at = Head.size();
    if (!digitsAt(at, 3, false) || text.compare(at + 3, 4, " at ") != 0) return -1;
    if (!digitsAt(at + 7, 4, true) || text[at + 11] != ':' || !digitsAt(at + 12, 4, true)) return -1;
    if (text.compare(at + 16, 3, ".\r\n") != 0) return -1;
    return std::stoi(text.substr(at, 3));
}

void CheckStandardOutput(const ToolRun& run, std::vector<std::string>& problems) {
    const bool unexpectedFailure = run.exitCode != 0 && run.exitCode != BreakExit;
    if (!unexpectedFailure) {
        if (!run.standardOutput.empty()) problems.push_back("stdout not empty: " + run.standardOutput);
        return;
    }
    const int number = FailureReportNumber(run.standardOutput);
    if (number < 0) {
        problems.push_back("stdout is not one failure report: \"" + run.standardOutput + "\"");
        return;
    }
    if (number != run.exitCode) problems.push_back("the failure report names " + std::to_string(number));
}

// The break exit ends with "^C" as the last text (read across the rows, as
// it may wrap); the system break writes nothing of the program's own.
void CheckBreakEcho(const ToolRun& run, const std::optional<Fault>& fault,
                    std::vector<std::string>& problems) {
    if (!fault) return;
    std::string screen;
    for (int row = 1; row <= run.dump.value("rows", 0); ++row) screen += run.Row(row);
    screen = TrimmedRowText(screen);
    const bool echoed = screen.ends_with("^C");
    if (fault->type == FaultType::Break && !echoed) problems.push_back("a break exit without \"^C\"");
    if (fault->type == FaultType::CtrlC && echoed) problems.push_back("the system break wrote \"^C\"");
}

std::string ExitText(const std::set<int>& exits) {
    std::string text;
    for (const int code : exits) text += (text.empty() ? "" : " or ") + std::to_string(code);
    return text;
}

std::vector<std::string> Check(const Scenario& scenario, const Fixture& fixture, const fs::path& folder,
                               const ToolRun& run, const Expectation& expected) {
    std::vector<std::string> problems;
    if (run.timedOut) return {"the run hung"};
    if (!expected.exits.contains(run.exitCode))
        problems.push_back("exit " + std::to_string(run.exitCode) + ", expected " + ExitText(expected.exits));
    if (run.dump.is_null()) {
        problems.push_back("no screen dump");
    } else {
        if (run.dump.value("exit_code", -1) != run.exitCode)
            problems.push_back("the dump's exit code differs");
        const auto vectors = run.dump.value("vectors", nlohmann::json());
        const auto vectorsAtStart = run.dump.value("vectors_at_start", nlohmann::json());
        if (vectors.empty() || vectors != vectorsAtStart)
            problems.push_back("vectors " + vectors.dump() + " at start " + vectorsAtStart.dump());
    }
    CheckStandardOutput(run, problems);
    CheckBreakEcho(run, expected.fault, problems);
    CheckDisks(scenario, fixture, folder, run, problems);
    CheckImageFile(scenario, fixture, folder, run, expected.fault, problems);
    return problems;
}

struct Outcome {
    std::string fault;
    std::vector<std::string> problems;
    std::string screen;
};

class FaultMatrix : public testing::TestWithParam<Scenario> {};

TEST_P(FaultMatrix, EveryWayOutLeavesMachineDisksAndFilesSound) {
    const Scenario& scenario = GetParam();
    const auto fixture = MakeFixture(scenario);
    const std::string machine =
        MachineText(scenario.keys, scenario.tool == Tool::Secwatch ? Resident::Stealth : Resident::None);

    const fs::path cleanFolder = fixture->folder / "clean";
    LayOut(*fixture, cleanFolder, machine);
    const ToolRun clean = RunProgram(fixture->program, scenario.arguments, cleanFolder, RunTimeoutSeconds);
    const auto cleanProblems = Check(scenario, *fixture, cleanFolder, clean, {{scenario.cleanExit}, {}});
    ASSERT_TRUE(cleanProblems.empty()) << "clean run: " << cleanProblems.front() << "\n"
                                       << clean.ScreenText() << "\n"
                                       << clean.standardError;
    ASSERT_TRUE(clean.dump.contains("operations"));

    std::vector<Fault> faults;
    for (const auto& [kind, count] : clean.dump["operations"].items())
        for (uint32_t nth = 1; nth <= count.get<uint32_t>(); ++nth)
            for (const Fault& fault : FaultsFor(kind, nth)) faults.push_back(fault);

    std::vector<Outcome> outcomes(faults.size());
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t index = next++; index < faults.size(); index = next++) {
            const Fault& fault = faults[index];
            const fs::path folder = fixture->folder / ("run-" + std::to_string(index));
            LayOut(*fixture, folder, machine + fault.Toml());
            const ToolRun run =
                RunProgram(fixture->program, scenario.arguments, folder, RunTimeoutSeconds, RerunEnvironment);
            outcomes[index] = {fault.Describe(),
                               Check(scenario, *fixture, folder, run, {AllowedExits(scenario, fault), fault}),
                               run.ScreenText()};
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    };
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 16u);
    std::vector<std::thread> pool;
    for (unsigned count = 0; count < threads; ++count) pool.emplace_back(worker);
    for (auto& thread : pool) thread.join();

    size_t held = 0;
    for (const Outcome& outcome : outcomes) {
        if (outcome.problems.empty()) {
            ++held;
            continue;
        }
        std::string text;
        for (const auto& problem : outcome.problems) text += "\n  " + problem;
        ADD_FAILURE() << scenario.name << ", " << outcome.fault << ":" << text << "\n  screen:\n"
                      << outcome.screen;
    }
    std::cout << "[  matrix  ] " << scenario.name << ": " << faults.size() << " runs, " << held << " held\n";
}

INSTANTIATE_TEST_SUITE_P(Tools, FaultMatrix, testing::ValuesIn(Scenarios),
                         [](const testing::TestParamInfo<Scenario>& info) { return info.param.name; });

// The host process a scenario runs in: standard streams closed at start,
// output into pipes nobody reads, a file-size limit.
// With a short write as well, the save tool's failure report meets the
// closed stream.
struct Environment {
    const char* name;
    Surroundings surroundings;
    bool shortWrite = false;  // the first file write stores StoredBytes
};

constexpr long long LimitInsideSecondBlock = 700;

const Environment Environments[] = {
    {"stdin closed", {{0}, false, -1}},
    {"stdout closed", {{1}, false, -1}},
    {"stderr closed", {{2}, false, -1}},
    {"all streams closed", {{0, 1, 2}, false, -1}},
    {"stdout closed, a short write", {{1}, false, -1}, true},
    {"all streams closed, a short write", {{0, 1, 2}, false, -1}, true},
    {"broken pipes", {{}, true, -1}},
    {"broken pipes, a short write", {{}, true, -1}, true},
    {"no file may grow", {{}, false, 0}},
    {"file-size limit inside the second block", {{}, false, LimitInsideSecondBlock}},
};

// What a save stores at most before it fails.
size_t StoredAtMost(const Environment& environment) {
    if (environment.shortWrite) return StoredBytes;
    return static_cast<size_t>(environment.surroundings.fileSizeLimit);
}

bool StdoutCaptured(const Environment& environment) {
    const auto& closed = environment.surroundings.closedStreams;
    return !environment.surroundings.brokenPipes &&
           std::find(closed.begin(), closed.end(), 1) == closed.end();
}

bool Limited(const Environment& environment) { return environment.surroundings.fileSizeLimit >= 0; }

// A limit lets a write store what fits below it: the save tool ends with
// 101 when its image does not fit, the put tool's disk write fails whole
// (nothing transferred) when the boot sector does not.
int ExitIn(const Scenario& scenario, const Fixture& fixture, const Environment& environment) {
    const long long limit = environment.surroundings.fileSizeLimit;
    if (environment.shortWrite && scenario.tool == Tool::Secstore && scenario.cleanExit == 0)
        return ShortWriteExit;
    if (limit < 0 || scenario.cleanExit != 0) return scenario.cleanExit;
    if (scenario.tool == Tool::Secstore && limit < static_cast<long long>(fixture.storedImage.size()))
        return ShortWriteExit;
    if (scenario.tool == Tool::Secback && limit < 512) return BreakExit;
    return scenario.cleanExit;
}

std::vector<std::string> CheckIn(const Scenario& scenario, const Fixture& fixture, const fs::path& folder,
                                 const ToolRun& run, const Environment& environment) {
    if (run.timedOut) return {"the run hung"};
    std::vector<std::string> problems;
    if (run.signal != 0) problems.push_back(std::string("killed by ") + sigabbrev_np(run.signal));
    const int expected = ExitIn(scenario, fixture, environment);
    if (run.exitCode != expected)
        problems.push_back("exit " + std::to_string(run.exitCode) + ", expected " + std::to_string(expected));
    // Under a limit the dump cannot be written; stderr, a file here too,
    // takes the line that says so when the limit leaves room for it.
    if (Limited(environment)) {
        const bool said = run.standardError.starts_with("bootward: screen dump ") &&
                          run.standardError.find("File too large") != std::string::npos;
        if (environment.surroundings.fileSizeLimit > 0 && !said)
            problems.push_back("no line on stderr says the dump could not be written");
    } else if (run.dump.is_null()) {
        problems.push_back("no screen dump");
    } else {
        if (run.dump.value("exit_code", -1) != run.exitCode)
            problems.push_back("the dump's exit code differs");
        if (run.dump["vectors"] != run.dump["vectors_at_start"]) problems.push_back("vectors not put back");
    }
    if (StdoutCaptured(environment) && environment.surroundings.fileSizeLimit != 0)
        CheckStandardOutput(run, problems);
    if (environment.surroundings.fileSizeLimit == 0 && !run.standardOutput.empty())
        problems.push_back("stdout grew past a limit of 0");
    CheckDisks(scenario, fixture, folder, run, problems);
    CheckImageFile(scenario, fixture, folder, run, std::nullopt, problems);
    if (run.exitCode == ShortWriteExit) {
        const Bytes& stored = fixture.storedImage;
        const size_t kept = std::min(StoredAtMost(environment), stored.size());
        const Bytes fitted(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(kept));
        if (!Same(folder / ImageName, fitted)) problems.push_back("the image does not hold what fitted");
    }
    return problems;
}

class HostEnvironment : public testing::TestWithParam<Scenario> {};

TEST_P(HostEnvironment, LostOutputAndFullDisksNeverTouchDisksOrChangeTheEnd) {
    const Scenario& scenario = GetParam();
    const auto fixture = MakeFixture(scenario);
    const std::string machine =
        MachineText(scenario.keys, scenario.tool == Tool::Secwatch ? Resident::Stealth : Resident::None);
    std::vector<Outcome> outcomes(std::size(Environments));
    std::vector<std::thread> pool;
    for (size_t index = 0; index < std::size(Environments); ++index)
        pool.emplace_back([&, index] {
            const Environment& environment = Environments[index];
            const fs::path folder = fixture->folder / ("environment-" + std::to_string(index));
            const Fault shortWrite{"file-write", 1, FaultType::Stored, StoredBytes};
            LayOut(*fixture, folder, environment.shortWrite ? machine + shortWrite.Toml() : machine);
            const ToolRun run = RunProgram(fixture->program, scenario.arguments, folder, RunTimeoutSeconds,
                                           RerunEnvironment, environment.surroundings);
            outcomes[index] = {environment.name, CheckIn(scenario, *fixture, folder, run, environment),
                               run.ScreenText() + "\n  stderr: " + run.standardError};
        });
    for (auto& thread : pool) thread.join();
    for (const Outcome& outcome : outcomes) {
        std::string text;
        for (const auto& problem : outcome.problems) text += "\n  " + problem;
        EXPECT_TRUE(outcome.problems.empty())
            << scenario.name << ", " << outcome.fault << ":" << text << "\n  screen:\n"
            << outcome.screen;
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, HostEnvironment, testing::ValuesIn(Scenarios),
                         [](const testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
}  // namespace bootward::test
