// SPDX-License-Identifier: MIT
// DOS: file calls on host paths with DOS error codes, critical errors through
// int 24h and Ctrl-C through int 23h, as DOS raises them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/dos_files.h"
#include "platform/host/bios/bios.h"
#include "platform/host/dos/install_tree.h"
#include "platform/host/machine/machine.h"

namespace bootward::vpc {
namespace {

using platform::AccessMode;
using platform::CountResult;
using platform::FileHandle;
using platform::OpenResult;
using platform::SizeResult;

using platform::AccessDenied;
using platform::FailOnInt24;
using platform::FileNotFound;
using platform::InvalidHandle;
using platform::PathNotFound;
using platform::TooManyOpenFiles;

constexpr uint32_t LargestDosSize = 0xFFFFFFFF;

// How long a create or a first write waits for another run writing the
// same file to close it.
constexpr std::chrono::seconds LockPatience{10};

constexpr FileHandle FirstFileHandle = 5;  // 0-4 belong to the standard devices
constexpr FileHandle HandleLimit = 20;     // a DOS process's handle table

// int 24h answers; Ignore (0) and Retry (1) let the call go on.
constexpr uint8_t ActionAbort = 2;
constexpr uint8_t ActionFail = 3;

constexpr uint8_t WriteProtectedDisk = 0;  // critical error 0

enum class CallOutcome : uint8_t { Proceed, Failed };

struct FaultOutcome {
    CallOutcome outcome;
    uint16_t error;
    const FaultConfig* fault;
};

// int 24h as DOS raises it: DI low byte the error, AL the answer.
uint8_t RaiseCriticalError(uint8_t number) {
    platform::RegisterBlock registers{};
    registers.ax = 0x1A00;  // a disk error while writing data, all answers allowed
    registers.di = number;
    platform::RaiseInterrupt(platform::CriticalErrorInterrupt, registers);
    return platform::LowByte(registers.ax);
}

// A write to a write-protected disk, as DOS fails it: critical error 0
// through int 24h; Abort ends the run, and no other answer can make the
// write happen, so the call fails as after Fail.
uint16_t WriteProtectFailure() {
    if (RaiseCriticalError(WriteProtectedDisk) == ActionAbort) FinishRun(255);
    return FailOnInt24;
}

void RaiseCtrlC() {
    platform::RegisterBlock registers{};
    platform::RaiseInterrupt(platform::SystemBreakInterrupt, registers);
}

// What an injected fault does to one file call before the call itself runs.
FaultOutcome ApplyFileFault(OperationKind kind) {
    const FaultConfig* fault = CountOperation(kind);
    if (fault == nullptr) return {CallOutcome::Proceed, 0, nullptr};
    if (fault->pressBreak) PressBreak();
    if (fault->ctrlC) RaiseCtrlC();
    if (fault->dosError) return {CallOutcome::Failed, *fault->dosError, fault};
    if (fault->critical) {
        const uint8_t action = RaiseCriticalError(*fault->critical);
        if (action == ActionAbort) FinishRun(255);
        if (action == ActionFail) return {CallOutcome::Failed, FailOnInt24, fault};
    }
    return {CallOutcome::Proceed, 0, fault};
}

// A failed call, kept for the line after a runtime error; returns `error`.
uint16_t Failed(uint16_t error, std::string_view action, const std::string& path, const std::string& reason) {
    DosFiles().failure = std::string(action) + " " + path + " failed: " + reason;
    return error;
}

std::string InjectedFault(uint16_t error) {
    return "a fault the machine file injects (DOS error " + std::to_string(error) + ")";
}

uint16_t ErrorOfErrno(int error, const std::string& path) {
    switch (error) {
        case ENOENT: {
            const auto slash = path.find_last_of('/');
            if (slash == std::string::npos) return FileNotFound;
            struct stat folder {};
            const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
            return stat(parent.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) ? FileNotFound
                                                                                 : PathNotFound;
        }
        case ENOTDIR:
        case ENAMETOOLONG: return PathNotFound;
        case EMFILE:
        case ENFILE: return TooManyOpenFiles;
        default: return AccessDenied;
    }
}

std::optional<FileHandle> FreeHandle() {
    for (FileHandle handle = FirstFileHandle; handle < HandleLimit; ++handle)
        if (!DosFiles().open.contains(handle)) return handle;
    return std::nullopt;
}

bool ValidName(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

// A file is written by one run at a time: a create, or the first write
// through a handle, takes the file for this run until the handle is closed,
// so two runs saving into one file never mix their sectors. An open that
// never writes takes nothing: the tools keep their images open across
// their questions.
bool TakeForWriting(int fd) {
    const auto giveUp = std::chrono::steady_clock::now() + LockPatience;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= giveUp) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

// A program file of an install tree, by any name, is never written:
// installed files are never changed by running them. The refused file is
// kept for the line that says so at the end.
bool RefusedAsInstalled(int fd, const struct stat& status) {
    const auto installed = InstalledProgramFile(fd, status);
    if (installed) DosFiles().installedSibling = *installed;
    return installed.has_value();
}

// Opened without waiting (a pipe put in the file's place after the look
// at it must not hang the open) and checked again on the open file. A
// create of an installed program file is refused (a file this create made
// there is taken away again).
OpenResult OpenHostFile(const std::string& path, int flags, AccessMode mode) {
    const std::string_view action = (flags & O_CREAT) != 0 ? "creating" : "opening";
    const auto handle = FreeHandle();
    if (!handle) return {0, Failed(TooManyOpenFiles, action, path, "too many files are open")};
    const bool writing = mode != AccessMode::Read;
    // One look at the name before it is opened.
    struct stat named {};
    const bool there = stat(path.c_str(), &named) == 0;
    if (writing && there && IsReadOnlyFile(named))
        return {
            0, Failed(AccessDenied, action, path, "its permission bits allow no writing (a read-only file)")};
    if (writing && path == DosFiles().installedSibling)
        return {0, Failed(AccessDenied, action, path, "it is an installed program file, never changed")};
    // Only regular files are DOS files: a folder, a pipe or a device (one
    // that never ends, one that waits for a writer) is refused as DOS
    // refuses a directory's name.
    if (there && !S_ISREG(named.st_mode))
        return {0,
                Failed(AccessDenied, action, path, "it is no regular file (a folder, a pipe or a device)")};
    const bool truncate = (flags & O_TRUNC) != 0;
    // The name a create makes: through a symlink, its target, there or not.
    std::optional<std::filesystem::path> made = path;
    if ((flags & O_CREAT) != 0 && !(made = NameCreated(path)))
        return {0, Failed(ErrorOfErrno(ELOOP, path), action, path, FileProblem(ELOOP))};
    struct stat before {};
    const bool created = (flags & O_CREAT) != 0 && lstat(made->c_str(), &before) != 0 && errno == ENOENT;
    // A name the run holds before its file exists (a layer of the overlay a
    // disk is on) is never made: the file would change what the drive reads.
    if (created)
        if (const HeldFile* held = HeldNameOf(path, writing ? Writer::DosWrite : Writer::DosOpen))
            return {0, Failed(AccessDenied, action, path, "it is " + DescribeHeldFile(*held))};
    int fd = open(path.c_str(), (flags & ~O_TRUNC) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    // A read-only file system is a write-protected diskette: DOS opens a
    // file there for writing and fails only the write; a create is a write.
    bool writeProtectedMedium = false;
    if (fd < 0 && errno == EROFS && writing) {
        if ((flags & O_CREAT) != 0)
            return {0, Failed(WriteProtectFailure(), action, path, std::strerror(EROFS))};
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        writeProtectedMedium = fd >= 0;
    }
    if (fd < 0) {
        const int error = errno;
        return {0, Failed(ErrorOfErrno(error, path), action, path, FileProblem(error))};
    }
    // What the run holds is refused by any name, on the open file, before
    // anything is truncated.
    struct stat status {};
    const HeldFile* held = nullptr;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        (held = HeldFileAt(fd, status, writing ? Writer::DosWrite : Writer::DosOpen)) != nullptr) {
        close(fd);
        return {0, Failed(AccessDenied, action, path,
                          held != nullptr ? "it is " + DescribeHeldFile(*held)
                                          : std::string("it is no regular file"))};
    }
    // A create is checked here, before anything is truncated; an open for
    // writing at its first write (most never write: SECWATCH's image).
    if (truncate && RefusedAsInstalled(fd, status)) {
        if (created) unlink(made->c_str());
        close(fd);
        return {0, Failed(AccessDenied, action, path, "it is an installed program file, never changed")};
    }
    // Waits as a file does from here on: O_NONBLOCK is the only flag of the
    // open that F_SETFL changes, so clearing them all clears it alone.
    fcntl(fd, F_SETFL, 0);
    if (truncate && !TakeForWriting(fd)) {
        close(fd);
        return {0, Failed(AccessDenied, action, path, "another program went on writing it for 10 seconds")};
    }
    if (truncate && ftruncate(fd, 0) != 0) {
        const int error = errno;
        close(fd);
        return {0, Failed(AccessDenied, action, path, std::strerror(error))};
    }
    HoldOpenFile(fd, status, HeldRole::DosFile, path);
    DosFiles().openedPaths.push_back(path);
    DosFiles().open[*handle] = OpenFileEntry{fd, mode, truncate, writeProtectedMedium, path};
    return {*handle, 0};
}

// The host's file-size limit and a full quota are a full disk.
bool DiskFull(int error) { return error == ENOSPC || error == EFBIG || error == EDQUOT; }

int FlagsOf(AccessMode mode) {
    if (mode == AccessMode::Write) return O_WRONLY;
    if (mode == AccessMode::ReadWrite) return O_RDWR;
    return O_RDONLY;
}

OpenFileEntry* EntryOf(FileHandle handle) {
    const auto found = DosFiles().open.find(handle);
    return found == DosFiles().open.end() ? nullptr : &found->second;
}

void DefaultCtrlC(platform::RegisterBlock&) { FinishRun(255); }

void DefaultCriticalError(platform::RegisterBlock& registers) {
    registers.ax = platform::MakeWord(platform::HighByte(registers.ax), ActionFail);
}

}  // namespace

void InstallDos() {
    RegisterHandler(DosSystemBreakEntry, "dos", DefaultCtrlC);
    RegisterHandler(DosCriticalErrorEntry, "dos", DefaultCriticalError);
    constexpr uint8_t iret = 0xCF;
    WriteMemory(Linear(DosSystemBreakEntry), &iret, 1);
    WriteMemory(Linear(DosCriticalErrorEntry), &iret, 1);
    WriteVector(platform::SystemBreakInterrupt, DosSystemBreakEntry);
    WriteVector(platform::CriticalErrorInterrupt, DosCriticalErrorEntry);
}

void CloseAllFiles() {
    for (auto& [handle, entry] : DosFiles().open) close(entry.fd);
    DosFiles().open.clear();
}

}  // namespace bootward::vpc

namespace bootward::platform {

using namespace bootward::vpc;

OpenResult OpenFile(const char* name, uint16_t length, AccessMode mode) {
    // The fault first: a Ctrl-C it presses may end the program, and nothing
    // may be left on the heap then.
    const FaultOutcome fault = ApplyFileFault(OperationKind::FileOpen);
    const std::string path(name, length);
    if (fault.outcome == CallOutcome::Failed)
        return {0, Failed(fault.error, "opening", path, InjectedFault(fault.error))};
    if (!ValidName(path)) return {0, Failed(FileNotFound, "opening", path, "the name is empty")};
    return OpenHostFile(path, FlagsOf(mode), mode);
}

OpenResult CreateFile(const char* name, uint16_t length) {
    // The fault first: a Ctrl-C it presses may end the program, and nothing
    // may be left on the heap then.
    const FaultOutcome fault = ApplyFileFault(OperationKind::FileCreate);
    const std::string path(name, length);
    if (fault.outcome == CallOutcome::Failed)
        return {0, Failed(fault.error, "creating", path, InjectedFault(fault.error))};
    if (!ValidName(path)) return {0, Failed(PathNotFound, "creating", path, "the name is empty")};
    return OpenHostFile(path, O_RDWR | O_CREAT | O_TRUNC, AccessMode::ReadWrite);
}

CountResult ReadFile(FileHandle handle, void* buffer, uint16_t count) {
    const FaultOutcome fault = ApplyFileFault(OperationKind::FileRead);
    OpenFileEntry* entry = EntryOf(handle);
    if (fault.outcome == CallOutcome::Failed)
        return {0,
                Failed(fault.error, "reading", entry ? entry->path : "a file", InjectedFault(fault.error))};
    if (entry == nullptr) return {0, InvalidHandle};
    if (entry->mode == AccessMode::Write) return {0, AccessDenied};
    uint16_t done = 0;
    while (done < count) {
        const ssize_t got = read(entry->fd, static_cast<uint8_t*>(buffer) + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return {done, Failed(AccessDenied, "reading", entry->path, std::strerror(errno))};
        if (got == 0) break;
        done = static_cast<uint16_t>(done + got);
    }
    return {done, 0};
}

// A count of 0 cuts the file at the current position, as DOS does.
CountResult WriteFile(FileHandle handle, const void* buffer, uint16_t count) {
    const FaultOutcome fault = ApplyFileFault(OperationKind::FileWrite);
    OpenFileEntry* entry = EntryOf(handle);
    if (fault.outcome == CallOutcome::Failed)
        return {0,
                Failed(fault.error, "writing", entry ? entry->path : "a file", InjectedFault(fault.error))};
    if (entry == nullptr) return {0, InvalidHandle};
    if (entry->mode == AccessMode::Read) return {0, AccessDenied};
    if (entry->writeProtectedMedium)
        return {0, Failed(WriteProtectFailure(), "writing", entry->path, std::strerror(EROFS))};
    if (!entry->takenForWriting) {
        struct stat status {};
        if (fstat(entry->fd, &status) != 0 || RefusedAsInstalled(entry->fd, status))
            return {0, Failed(AccessDenied, "writing", entry->path,
                              "it is an installed program file, never changed")};
        if (!TakeForWriting(entry->fd))
            return {0, Failed(AccessDenied, "writing", entry->path,
                              "another program went on writing it for 10 seconds")};
    }
    entry->takenForWriting = true;
    if (count == 0) {
        const off_t here = lseek(entry->fd, 0, SEEK_CUR);
        if (here < 0 || ftruncate(entry->fd, here) != 0) return {0, AccessDenied};
        return {0, 0};
    }
    const uint16_t wanted =
        fault.fault && fault.fault->stored ? std::min<uint16_t>(*fault.fault->stored, count) : count;
    if (wanted < count)
        Failed(0, "writing", entry->path,
               "a fault the machine file injects (a write that stores " + std::to_string(wanted) + " bytes)");
    uint16_t done = 0;
    while (done < wanted) {
        const ssize_t put = write(entry->fd, static_cast<const uint8_t*>(buffer) + done, wanted - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && done == 0 && !DiskFull(errno))
            return {0, Failed(AccessDenied, "writing", entry->path, std::strerror(errno))};
        if (put <= 0) {
            // A full disk: DOS reports the bytes it stored.
            Failed(0, "writing", entry->path, put < 0 ? std::strerror(errno) : "the disk is full");
            break;
        }
        done = static_cast<uint16_t>(done + put);
    }
    return {done, 0};
}

SizeResult FileSize(FileHandle handle) {
    const FaultOutcome fault = ApplyFileFault(OperationKind::FileSize);
    OpenFileEntry* entry = EntryOf(handle);
    if (fault.outcome == CallOutcome::Failed)
        return {0, Failed(fault.error, "sizing", entry ? entry->path : "a file", InjectedFault(fault.error))};
    if (entry == nullptr) return {0, InvalidHandle};
    // A DOS file is a regular file (its open made sure): its size is what
    // fstat says, and the file position stays where it is.
    struct stat status {};
    if (fstat(entry->fd, &status) != 0) return {0, AccessDenied};
    // DOS counts sizes in 32 bits: a larger file is as large as it can say,
    // never its size wrapped to something small.
    if (static_cast<uint64_t>(status.st_size) > LargestDosSize) return {LargestDosSize, 0};
    return {static_cast<uint32_t>(status.st_size), 0};
}

uint16_t CloseFile(FileHandle handle) {
    const FaultOutcome fault = ApplyFileFault(OperationKind::FileClose);
    OpenFileEntry* entry = EntryOf(handle);
    if (fault.outcome == CallOutcome::Failed)
        return Failed(fault.error, "closing", entry ? entry->path : "a file", InjectedFault(fault.error));
    if (entry == nullptr) return InvalidHandle;
    const int fd = entry->fd;
    const std::string path = entry->path;
    DosFiles().open.erase(handle);
    return close(fd) == 0 ? 0 : Failed(AccessDenied, "closing", path, std::strerror(errno));
}

}  // namespace bootward::platform
