// SPDX-License-Identifier: MIT
// One virtual computer: its memory mapped, assembled from its
// configuration, counting its operations and injected faults; the hints a
// run ends with.
#include "platform/host/machine/machine.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/host/base/identity.h"
#include "platform/host/base/tool_help.h"
#include "platform/host/base/write_all.h"

namespace bootward::vpc {

namespace {

void CloseDisks() {
    for (Disk& disk : CurrentMachine->disks.drives) disk.image.reset();
}

}  // namespace

namespace {

// The drive the DOS command line names, as typed ("D:", "2:"); empty when
// none is there (SECBACK's, which always means A).
std::string DosDriveArgument() {
    const std::string& tail = Run().commandTail;
    size_t start = 0;
    while (start < tail.size()) {
        while (start < tail.size() && (tail[start] == ' ' || tail[start] == '\t')) ++start;
        size_t end = start;
        while (end < tail.size() && tail[end] != ' ' && tail[end] != '\t') ++end;
        if (end - start == 2 && tail[start + 1] == ':') return tail.substr(start, 2);
        start = end;
    }
    return {};
}

// A hard disk the program addressed has no disk while the other hard disk
// has one: most likely the disk was given to the drive that the DOS letter
// seems to say (D: is the first hard disk, not drive D). The line says
// which --drive the DOS command line needs.
std::string MisplacedHardDiskHint(uint8_t drive) {
    const Machine& pc = Pc();
    const size_t other = drive == 0x80 ? 3 : 2;
    if (!pc.disks.drives[other].image || !pc.config.drives[other].image) return {};
    const std::string image = pc.config.drives[other].image->string();
    const std::string typed = DosDriveArgument();
    const std::string named = typed.empty() ? std::string(drive == 0x80 ? "C:" : "2:") : typed;
    const std::string tool = HostTool.name;
    if (drive == 0x80)
        return tool + ": drive C: has no disk; " + named +
               " on the DOS command line is the first hard disk (as are C:, 1: and every letter after B:): "
               "give "
               "it with --drive C=" +
               image + " or --drive 1=" + image + " (--drive D= is the second hard disk, 2:)";
    return tool + ": drive D: has no disk; " + named +
           " on the DOS command line is the second hard disk: give it with --drive D=" + image +
           " or --drive 2=" + image + " (--drive C= is the first hard disk, C: or 1:)";
}

}  // namespace

// A host that cannot map the machine's memory cannot start the run at all:
// one line says so, and the run ends as a host that cannot give the program
// its standard streams does, before anything of the machine is used.
AddressSpace::AddressSpace() {
    void* mapped = mmap(nullptr, MemorySize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        const std::string problem = std::strerror(errno);
        WriteAll(2, "bootward: the machine's 1 MiB of memory cannot be mapped: " + problem + "\n");
        std::exit(StandardStreamsMissing);
    }
    bytes_ = static_cast<uint8_t*>(mapped);
}

AddressSpace::~AddressSpace() { munmap(bytes_, MemorySize); }

void WriteNoDiskHint() {
    const DiskState& disks = Disks();
    const RunState& run = Run();
    if (!disks.driveWithoutDisk) return;
    const uint8_t drive = *disks.driveWithoutDisk;
    std::string line = drive >= 0x80 ? MisplacedHardDiskHint(drive) : std::string();
    if (line.empty() && !run.builtInMachine) return;
    if (line.empty()) {
        const char letter = DriveLetter(*DriveIndexOfNumber(drive));
        const std::string example = drive < 0x80 ? "floppy.img" : "harddisk.img";
        line = std::string(HostTool.name) + ": drive " + letter +
               ": has no disk (no machine file gives one); give one with --drive " + letter + "=" + example;
    }
    WriteAll(2, line + "\n");
}

// The installer says how to install a copy; another program only that the
// file was left alone.
void WriteInstalledSiblingHint() {
    const std::string& path = DosFiles().installedSibling;
    if (path.empty()) return;
    const std::string name = std::filesystem::path(path).filename().string();
    std::string line =
        std::string(HostTool.name) + ": " + path + " is an installed file and is never changed";
    if (*HostTool.installs != '\0')
        line += "; copy " + name + " and install the copy: cp " + path + " ~/" + name + " && " +
                HostTool.name + " ~/" + name;
    WriteAll(2, line + "\n");
}

// Made by the first build (or the first use), never at static
// initialisation: a run builds its machine once. It is never taken apart
// at the end of the process: its disks and files are written through at
// once, so the kernel's reclaiming them at exit loses nothing, and the
// teardown would only cost the run time.
Machine* CurrentMachine = nullptr;

Machine& BareMachine() {
    CurrentMachine = new Machine;
    return *CurrentMachine;
}

Refusable<void> BuildMachine(const MachineConfig& config, const std::function<void()>& beforeDisks) {
    if (CurrentMachine) {
        CloseAllFiles();
        CloseDisks();
        delete CurrentMachine;
    }
    CurrentMachine = new Machine;
    Machine& pc = *CurrentMachine;
    pc.config = config;
    pc.run.faultMatches.assign(config.faults.size(), 0);
    InstallRom(config.bios);
    InstallDos();
    if (beforeDisks) beforeDisks();
    if (Refusable<void> disks = InstallDisks(config); disks.Refused()) return disks;
    InstallScreen(config.screen);
    if (Refusable<void> residents = InstallResidents(config); residents.Refused()) return residents;
    pc.run.vectorsAtStart = ReadEveryVector();
    return {};
}

const FaultConfig* CountOperation(OperationKind kind, std::optional<uint8_t> drive) {
    Machine& pc = Pc();
    ++pc.run.operations[static_cast<size_t>(kind)];
    const FaultConfig* striking = nullptr;
    for (size_t index = 0; index < pc.config.faults.size(); ++index) {
        const FaultConfig& fault = pc.config.faults[index];
        if (fault.on != kind) continue;
        if (fault.drive && fault.drive != drive) continue;
        if (++pc.run.faultMatches[index] == fault.nth && striking == nullptr) striking = &fault;
    }
    return striking;
}

}  // namespace bootward::vpc
