// SPDX-License-Identifier: MIT
// The lines at the end of a run that put a DOS message in Linux terms.
#include "platform/host/end/end_lines.h"

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/host/base/host_file.h"
#include "platform/host/base/identity.h"
#include "platform/host/base/tool_help.h"
#include "platform/host/base/write_all.h"
#include "platform/host/dos/install_tree.h"
#include "platform/host/end/path_changes.h"
#include "platform/host/end/record_changes.h"
#include "platform/host/end/screen_dump.h"
#include "platform/host/machine/machine.h"

namespace bootward::vpc {
namespace {

constexpr size_t SectorBytes = 512;
constexpr size_t FirstEntry = 446;
constexpr size_t EntrySize = 16;
constexpr uint8_t GptProtective = 0xEE;

void WriteLine(const std::string& text) { WriteAll(2, std::string(HostTool.name) + ": " + text + "\n"); }

// After the report of an unexpected failure ("Runtime error 003 at
// 1000:AE5F."): the file call that failed, the file and the reason.
void WriteFailureLine() {
    constexpr std::string_view Report = "Runtime error NNN";
    const std::string& held = Run().heldStandardOutput;
    const std::string& failure = DosFiles().failure;
    if (failure.empty()) return;
    // Under the daily check a file missing from its view is said to be so,
    // also where the program's own message is "not found".
    const std::string hidden = NotVisibleToTheCheck();
    if (held.rfind("Runtime error ", 0) != 0 || held.size() < Report.size()) {
        if (!hidden.empty() && failure.find(hidden) != std::string::npos) WriteLine(failure);
        return;
    }
    WriteLine(held.substr(0, Report.size()) + ": " + failure);
}

// A host option among the DOS arguments reached the program as one of
// its own, which it refused.
void WriteMisplacedOptionLine() {
    const std::string& option = Run().misplacedOption;
    if (option.empty() || Run().exitCode == 0) return;
    const std::string_view arguments = HostHelp.arguments;
    const std::string before = arguments.find("DRIVE") != std::string_view::npos ? "the drive and file"
                               : arguments == "FILE"                             ? "the file"
                                                                                 : "the program file";
    WriteLine(
        option +
        " came after the DOS arguments, so the program took it for one of them: put the options before " +
        before + " (" + HostTool.name + " [OPTION]... " + std::string(arguments) + ")");
}

// The used entries of a partition table: 1 to 4, by their type byte.
std::vector<int> UsedEntries(const std::vector<uint8_t>& sector) {
    std::vector<int> used;
    for (int entry = 1; entry <= 4; ++entry)
        if (sector[FirstEntry + (entry - 1) * EntrySize + 4] != 0) used.push_back(entry);
    return used;
}

// The command that saves a hard disk's boot path with secpath: its disk as
// --drive gave it, or the machine file's.
std::string PathCommand(size_t index) {
    const auto& image = Pc().config.drives[index].image;
    const std::string disk = "--drive " + std::string(1, DriveLetter(index)) + "=" +
                             (image ? image->string() : std::string("DISK"));
    return "secpath " + (Run().builtInMachine ? disk : std::string("--machine FILE")) + " /S C: PATH.SAV";
}

// "No active bootsector found for harddisk N": what the disk holds instead,
// and what to do on Linux.
void WriteNoActivePartitionLine(const std::string& rows) {
    constexpr std::string_view Message = "No active bootsector found for harddisk ";
    const size_t at = rows.find(Message);
    if (at == std::string::npos || at + Message.size() >= rows.size()) return;
    const char digit = rows[at + Message.size()];
    if (digit != '0' && digit != '1') return;
    const uint8_t drive = static_cast<uint8_t>(0x80 + (digit - '0'));
    const std::optional<size_t> index = DriveIndexOfNumber(drive);
    if (!index) return;
    const auto& image = Pc().config.drives[*index].image;
    const std::string disk = image ? image->string() : std::string("DISK");
    const SectorRead* table = nullptr;
    for (const SectorRead& read : Disks().sectorsRead)
        if (read.drive == drive && read.lba == 0 && read.bytes.size() == SectorBytes) table = &read;
    std::string line =
        std::string("harddisk ") + digit + " (drive " + DriveLetter(*index) + ": " + disk + ")";
    const std::vector<int> used = table ? UsedEntries(table->bytes) : std::vector<int>{};
    const bool gpt = table && used.size() == 1 &&
                     table->bytes[FirstEntry + (used[0] - 1) * EntrySize + 4] == GptProtective;
    if (gpt) {
        WriteLine(line +
                  " is a GPT disk: its protective entry is not marked active; secpath guards a GPT disk's "
                  "whole boot path (" +
                  PathCommand(*index) + " saves it; man secpath)");
        return;
    }
    const std::string number = used.size() == 1 ? std::to_string(used[0]) : std::string("N");
    line += " has no partition marked active (bootable)";
    if (table && used.empty()) line += ", nor any partition";
    line +=
        ": if the partition the computer starts from lost its mark, set it again with \"sfdisk --activate " +
        disk + " " + number + "\"";
    if (used.size() != 1) line += " (N: that partition's number)";
    line +=
        " and save the boot records anew; a disk that GRUB starts without an active entry is guarded, with "
        "its whole boot path, by secpath (" +
        PathCommand(*index) + " saves it; man secpath)";
    WriteLine(line);
}

// "SECWATCH is probably not installed for this computer." (or SECPATH's):
// the packaged program is never installed; another copy was installed for
// another BIOS, or never.
void WriteNotInstalledLine(const std::string& rows) {
    std::string program = HostTool.name;
    for (char& character : program)
        if (character >= 'a' && character <= 'z') character = static_cast<char>(character - 'a' + 'A');
    if (rows.find(program + " is probably not installed for this computer.") == std::string::npos) return;
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return;
    const std::string name = self.filename().string();
    if (InstallTreeOf(self.string())) {
        WriteLine(
            self.string() + " is the packaged " + name +
            ", which is never installed (installed files are never changed): install a copy once and check "
            "with the copy: cp " +
            self.string() + " ~/" + name + " && secinst ~/" + name + ", then ~/" + name + " in place of " +
            name);
        return;
    }
    WriteLine(
        self.string() +
        " is not installed for this machine's BIOS: install it once, with the machine file it checks with: "
        "secinst [--machine FILE] " +
        self.string());
}

// A tool's own lines on stderr after its run, after the screen's rows: the
// compare tools' (where each record, each region of the path, differs). The
// host's, by the tool's name, so that the tools' folders hold no host code.
struct ClosingLines {
    std::string_view tool;
    void (*write)();
};

constexpr ClosingLines ToolClosingLines[] = {
    {"secwatch", WriteRecordChanges},
    {"secpath", WritePathChanges},
};

void WriteClosingLines() {
    for (const ClosingLines& lines : ToolClosingLines)
        if (lines.tool == HostTool.name) lines.write();
}

}  // namespace

void WriteEndLines(const std::string& rows) {
    WriteFailureLine();
    WriteClosingLines();
    WriteMisplacedOptionLine();
    WriteNoActivePartitionLine(rows);
    WriteNotInstalledLine(rows);
}

}  // namespace bootward::vpc
