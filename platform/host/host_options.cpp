// SPDX-License-Identifier: MIT
// The host options, and the help and version texts of each program.
#include "platform/host/host_options.h"

#include <optional>
#include <string_view>

#include "platform/host/identity.h"
#include "platform/host/machine_config.h"
#include "platform/host/keys.h"

namespace bootward::vpc {

// A program that defines no identity of its own (a test probe, a benchmark).
[[gnu::weak]] extern const ToolIdentity HostTool{"bootward", "", "", "", ""};

namespace {

// Tells ParseHostOptions whether an option consumes a value, after = or as the next argument, or
// refuses one.
enum class Takes : uint8_t { Nothing, Value };

struct OptionName {
    std::string_view name;
    Takes takes;
};

// The parser accepts only names listed here. A new entry that takes a value also needs its branch
// in TakeValue, or the value is read and dropped; a new one that takes none needs its branch in
// ParseHostOptions, where everything but --version counts as help.
constexpr OptionName Options[] = {
    {"--drive", Takes::Value}, {"--machine", Takes::Value}, {"--screen", Takes::Value},
    {"--keys", Takes::Value},  {"--help", Takes::Nothing},  {"-h", Takes::Nothing},
    {"--version", Takes::Nothing},
};

// Matches the whole name, so an abbreviation such as --mach is unknown. The pointer leads into the
// static table and stays valid; null means no such option.
const OptionName* FindOption(std::string_view name) {
    for (const OptionName& option : Options)
        if (option.name == name) return &option;
    return nullptr;
}

// The result is never empty, which matters because the functions below return an empty string for
// success and ParseHostOptions stops at the first text that is not.
std::string Refusal(const std::string& problem) {
    return std::string(HostTool.name) + ": " + problem + " (see " + HostTool.name + " --help)";
}

// "L=PATH", L from A to D in either case, PATH not empty.
std::string TakeDrive(const std::string& value, HostOptions& options) {
    // The length is tested first so that value[0] and value[1] exist. Clearing bit 0x20 turns an
    // ASCII small letter into its capital: 'a' (0x61) becomes 'A' (0x41).
    const std::optional<size_t> letter = value.size() >= 2 && value[1] == '='
                                             ? DriveIndexOfLetter(static_cast<char>(value[0] & ~0x20))
                                             : std::nullopt;
    // A length of 2 here is a letter and = with no path, as in "A=".
    if (!letter || value.size() == 2)
        return Refusal("--drive '" + value + "': give a drive from A to D and a disk, as in --drive A=floppy.img");
    const size_t index = *letter;
    // A second disk for the same drive is refused, whereas a repeated --machine or --screen
    // replaces the earlier value.
    if (options.drives[index]) return Refusal("--drive " + std::string(1, DriveLetter(index)) + " is given twice");
    options.drives[index] = value.substr(2);
    return {};
}

// Key names between commas; an empty value is an empty script.
std::string TakeKeys(const std::string& value, HostOptions& options) {
    // Done before the empty test, so that --keys= leaves a script that is present but empty,
    // distinct from no --keys at all. A repeated --keys starts over; keys and keyWords are reset
    // together because entry N of one belongs to entry N of the other.
    options.keys.emplace();
    options.keyWords.clear();
    if (value.empty()) return {};
    size_t start = 0;
    for (;;) {
        const size_t comma = value.find(',', start);
        // With "y,Enter" the first pass takes "y" and moves start to 2, and the second finds no
        // comma and takes the rest. After a trailing comma start equals the length, which substr
        // allows, so an empty name is looked up.
        const std::string name = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto word = KeyWordOfName(name);
        if (!word) return Refusal("--keys: '" + name + "' is no key name");
        options.keys->push_back(name);
        options.keyWords.push_back(*word);
        if (comma == std::string::npos) return {};
        start = comma + 1;
    }
}

// --drive and --keys go first because they judge an empty value themselves: --keys accepts it, and
// --drive has its own message.
std::string TakeValue(std::string_view name, const std::string& value, HostOptions& options) {
    if (name == "--drive") return TakeDrive(value, options);
    if (name == "--keys") return TakeKeys(value, options);
    if (value.empty()) return Refusal(std::string(name) + " needs a file name");
    if (name == "--machine") options.machine = value;
    if (name == "--screen") options.screen = value;
    return {};
}

}  // namespace

// Reads options from argv[1] until the first other argument, a --, an error or the end. For
// "secwatch --drive=A=x.img -- B: f" it stores x.img for drive A, steps over the -- and returns
// firstDosArgument 3, the place of "B:".
HostOptions ParseHostOptions(int argc, const char* const* argv) {
    HostOptions options;
    int index = 1;
    while (index < argc && options.error.empty()) {
        const std::string_view argument = argv[index];
        if (argument == "--") {
            ++index;
            break;
        }
        // An empty argument or a lone - is not an option and already belongs to the DOS command
        // line.
        if (argument.size() < 2 || argument[0] != '-') break;
        // Only the first = divides name from value, so --drive=A=x.img keeps "A=x.img" whole.
        // Without an =, substr up to npos gives the full argument.
        const size_t equals = argument.find('=');
        const std::string_view name = argument.substr(0, equals);
        const OptionName* option = FindOption(name);
        if (option == nullptr) {
            options.error = Refusal("unknown option '" + std::string(argument) + "'");
            break;
        }
        // Moves past the option now, so that index already points at a possible separate value
        // below.
        ++index;
        if (option->takes == Takes::Nothing) {
            if (equals != std::string_view::npos) {
                options.error = Refusal(std::string(name) + " takes no value");
                break;
            }
            // Parsing goes on after either flag, so a later wrong option still sets error beside
            // it.
            if (name == "--version") options.version = true;
            else options.help = true;
            continue;
        }
        std::string value;
        if (equals != std::string_view::npos) {
            value = std::string(argument.substr(equals + 1));
        } else if (index < argc) {
            // The next argument is taken whatever it looks like: "--screen --" names a file called
            // "--" and does not end the options.
            value = argv[index++];
        } else {
            options.error = Refusal(std::string(name) + " needs a value");
            break;
        }
        options.error = TakeValue(name, value, options);
    }
    options.firstDosArgument = index;
    return options;
}

namespace {

// The parts of one program's help, which HelpText joins in a fixed order. The texts from summary
// on carry their own newlines, since HelpText adds none between them.
struct ToolHelp {
    std::string_view name;
    std::string_view arguments;
    std::string_view summary;
    std::string_view commandLine;
    std::string_view statuses;
    std::string_view frameStatuses;  // the frame's ways out: a report or refusal, Ctrl-Break, a failed image file
};

constexpr std::string_view DriveAndFile =
    "DRIVE and FILE may be given in either order. A: and B: are the diskettes,\n"
    "C: (or 1:) the first hard disk, 2: the second. FILE is a file of this system.\n";

constexpr std::string_view ProgramEndStatuses =
    "  255     a report, or a refusal or failure with its message; Ctrl-Break\n"
    "  2-254   \"Runtime error NNN at XXXX:XXXX.\": the image file failed (DOS error NNN)\n";

// The first entry doubles as the fallback in HelpOf, so reordering the table changes what a
// program without an entry shows.
constexpr ToolHelp Tools[] = {
    {"secwatch", "DRIVE FILE",
     "Checks a disk's boot records against the image secstore saved of them,\n"
     "reading the disk through the ROM routine that secinst recorded, so that a\n"
     "stealth virus in memory cannot show it a clean copy.\n",
     DriveAndFile, "  0       the boot records agree with the image (\"OK.\")\n", ProgramEndStatuses},
    {"secstore", "DRIVE FILE",
     "Saves a drive's boot records into the image file FILE: a diskette's boot\n"
     "sector (512 bytes), or a hard disk's partition-table sector and active boot\n"
     "sector (1024 bytes).\n",
     DriveAndFile, "  0       the image has been written\n", ProgramEndStatuses},
    {"secback", "FILE",
     "Writes the diskette boot sector saved in FILE back onto the diskette in\n"
     "drive A, after showing its system name and asking Y or N.\n",
     "FILE is always the image file, even when it looks like a drive.\n",
     "  0       the boot sector has been written\n", ProgramEndStatuses},
    {"secinst", "[PROGRAM]",
     "Records this computer (the int 40h vector, the int 13h disk entry and its\n"
     "first four bytes) into the secwatch program file PROGRAM, so that it reads\n"
     "the disk through the ROM routine. Installed files are never changed: copy\n"
     "secwatch and install the copy.\n",
     "PROGRAM defaults to the secwatch beside secinst.\n",
     "  0       the record has been written\n"
     "  1       nothing changed: the file is missing, cannot be written, or holds\n"
     "          no single installation record\n", {}},
};

// A program not in the table, such as one with the neutral "bootward" identity, gets the first
// entry's texts; HelpText still prints its own name in the usage line.
const ToolHelp& HelpOf(std::string_view name) {
    for (const ToolHelp& tool : Tools)
        if (tool.name == name) return tool;
    return Tools[0];
}

}  // namespace

std::string HelpText() {
    const ToolHelp& tool = HelpOf(HostTool.name);
    const std::string name = HostTool.name;
    std::string text = "Usage: " + name + " [OPTION]... [--] " + std::string(tool.arguments) + "\n";
    text += tool.summary;
    text += "\nThe DOS command line:\n";
    text += tool.commandLine;
    // This list is written by hand, so a change to the Options table or to the parsing rules has
    // to be repeated here.
    text +=
        "\nOptions, before the DOS command line (the first other argument, or --, ends them):\n"
        "  --drive L=PATH   the disk in drive L (A, B: diskettes; C, D: hard disks) is the\n"
        "                   image, device or VHD/qcow/VMDK disk PATH; one for each drive\n"
        "  --machine FILE   the machine file (see bootward.toml(5))\n"
        "  --screen FILE    write the final screen and the disk requests to FILE as JSON\n"
        "  --keys K,K,...   type these keys (Enter, Esc, y, n, F1, Break, ...) instead of\n"
        "                   reading the terminal\n"
        "  -h, --help       show this help and exit\n"
        "  --version        show the version and exit\n"
        "\nEnvironment:\n"
        "  BOOTWARD_PC      the machine file when --machine is not given (else\n"
        "                   ./bootward.toml, else a built-in PC with no disks)\n"
        "  BOOTWARD_SCREEN  the JSON screen dump's file when --screen is not given\n"
        "  NO_COLOR         draw the screen without colours\n"
        "  TERM             the terminal; dumb: plain text, no escape sequences\n"
        "\nExit status:\n";
    // The program's own statuses come first, then those shared by the programs that have them
    // (secinst leaves them empty), then the ones common to all.
    text += tool.statuses;
    text += tool.frameStatuses;
    text +=
        "  64      a wrong option, or a command line longer than the program takes\n"
        "  71      a standard stream was closed and /dev/null could not replace it\n"
        "  78      the machine file or a disk image cannot be used\n";
    text += "\nThe manual: man " + name + ", man bootward.toml";
    // docDir must not be null, as its first character is read; when it is empty the sentence ends
    // after the man pages, and the return supplies the full stop either way.
    if (*HostTool.docDir != '\0') text += ", and " + std::string(HostTool.docDir) + "/MANUAL.md";
    return text + ".\n";
}

// For the name secwatch and version 1.0 this gives "secwatch (bootward) 1.0" and a newline.
std::string VersionText() {
    return std::string(HostTool.name) + " (bootward) " + HostTool.version + "\n";
}

}  // namespace bootward::vpc
