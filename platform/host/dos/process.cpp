// SPDX-License-Identifier: MIT
// The program as DOS starts and ends it: command tail, standard output and
// error, sibling program files, the exit.
#include "platform/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/host/base/identity.h"
#include "platform/host/dos/install_tree.h"
#include "platform/host/machine/machine.h"
#include "platform/host/terminal/terminal.h"

namespace bootward::platform {

using namespace bootward::vpc;

CommandTail GetCommandTail() {
    const std::string& tail = Run().commandTail;
    return {tail.data(), static_cast<uint16_t>(tail.size())};
}

namespace {

void WriteUnbuffered(int fd, char character) {
    if (TerminalHoldsOutput(fd, character)) return;
    while (write(fd, &character, 1) < 0 && errno == EINTR) {}
}

// A sibling in an install tree (the manual installed under the prefix that
// holds the program's folder), or one this user cannot write: installed
// files are never changed by running them.
bool InstalledOrUnwritable(const std::filesystem::path& self, const std::string& sibling) {
    if (InstallTreeOf(self.string())) return true;
    struct stat status {};
    if (stat(sibling.c_str(), &status) != 0) return false;
    return access(sibling.c_str(), W_OK) != 0 || (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

// A program with a screen writes to standard output only the report of an
// unexpected failure, just before it ends: it is held and written after
// the screen's rows, so that in a log it follows what led to it. The
// installer, which has no screen, writes its lines as it goes.
void WriteStandardOutput(char character) {
    if (*HostTool.installs == '\0' && !Run().inProcess) {
        Run().heldStandardOutput += character;
        return;
    }
    WriteUnbuffered(1, character);
}

void WriteStandardError(char character) { WriteUnbuffered(2, character); }

// The host file of a sibling program: its name in lower case, in the folder
// of the running program.
uint16_t SiblingProgramName(std::string_view program, char* name, uint16_t capacity) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return 0;
    std::string file(program);
    for (char& character : file)
        if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
    const std::string path = (self.parent_path() / file).string();
    if (path.size() > capacity) return 0;
    if (InstalledOrUnwritable(self, path)) DosFiles().installedSibling = path;
    std::memcpy(name, path.data(), path.size());
    return static_cast<uint16_t>(path.size());
}

void ExitProgram(uint8_t exitCode) { FinishRun(exitCode); }

}  // namespace bootward::platform
