// SPDX-License-Identifier: MIT
// Boots of a real BIOS into the test loader, which runs the genuine DOS
// programs over files it keeps in memory.
//
// One boot runs a list of programs; after each the loader sends its exit
// code, the screen and the vectors, and every file it created or changed.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/dos/dos_session.h"
#include "tests/support/fixtures.h"

namespace bootward::test {

enum class Bios : uint8_t { SeaBios, Bochs };

// "SeaBIOS in QEMU", "the Bochs BIOS in Bochs".
std::string BiosName(Bios bios);

struct BiosStep {
    std::string command;  // the program's file, then its command tail: "SECSTORE.COM A: FD.SAV"
    std::vector<std::string> keys = {};  // typed ahead, as the host's keys: "y", "x", "F1"
    // The program is loaded raise * 256 bytes above the loader's usual
    // segment (6000h for the first program), where its buffers run across
    // the 64 KiB boundary at 70000h as raise goes from C0h to FFh.
    uint8_t raise = 0;
};

struct BiosRun {
    bool reported = false;  // false: the loader never got past this run
    int exitCode = -1;
    int ending = -1;    // 0 int 21h 4Ch, 1 int 21h 31h (resident), 2 int 20h, 3 int 23h
    DosScreen screen;   // with int13 and int1B after the run
    std::string int23;  // "SSSS:OOOO" after the run
    std::string int24;
    std::vector<uint16_t> refusedCalls;  // AX of every int 21h call the loader does not give
};

// What the loader found when the BIOS started it.
struct BootState {
    bool reported = false;
    std::string int13;  // "SSSS:OOOO"
    std::string int40;
    Bytes record;  // the twelve bytes SECINST records: int 40h, int 13h, the entry's first four bytes
    int bootDrive = -1;
};

class BiosSession {
public:
    BiosSession(Bios bios, std::filesystem::path folder);

    // Why this BIOS cannot be booted here (a missing emulator, image tool or
    // loader); empty when it can.
    std::string Missing() const;

    // A built program (SECWATCH.COM, ..., or a test helper) among the loader's files.
    void AddProgram(const std::string& name);
    void AddFile(const std::string& name, const Bytes& bytes);
    // Diskette A (write-protected in the drive, if so), and the first hard disk, of `cylinders` x 16 heads x
    // 63 sectors as the drive reports it (the BIOS translates).
    void SetFloppy(const std::filesystem::path& image, bool writeProtected = false);
    void SetHardDisk(const std::filesystem::path& image, uint64_t cylinders);

    // One boot running the steps in order, the files kept between them.
    std::vector<BiosRun> Run(const std::vector<BiosStep>& steps);

    const BootState& Boot() const { return boot_; }
    // A file of the loader's as the last boot left it; empty when there is none.
    Bytes File(const std::string& name) const;
    bool HasFile(const std::string& name) const;
    // The emulator's own messages of the last boot, for a failure's report.
    std::string EmulatorLog() const;
    const std::filesystem::path& Folder() const { return folder_; }

private:
    void MakeBootImage(const std::vector<BiosStep>& steps);
    std::string QemuCommand() const;
    std::string BochsCommand() const;
    void ReadRecords(const Bytes& stream, std::vector<BiosRun>& runs);

    Bios bios_;
    std::filesystem::path folder_;
    std::map<std::string, Bytes> files_;
    std::filesystem::path floppy_;
    bool floppyWriteProtected_ = false;
    std::filesystem::path hardDisk_;
    uint64_t cylinders_ = 0;
    BootState boot_;
};

}  // namespace bootward::test
