// SPDX-License-Identifier: MIT
// The host options, and the help and version texts of each program.
#include "platform/host/run/host_options.h"

#include <optional>
#include <string_view>
#include <utility>

#include "platform/host/base/identity.h"
#include "platform/host/disks/disk_formats.h"
#include "platform/host/dos/install_tree.h"
#include "platform/host/machine/keys.h"
#include "platform/host/machine/machine_config.h"

namespace bootward::vpc {

// A program that defines no identity of its own (a test probe, a benchmark).
[[gnu::weak]] extern const ToolIdentity HostTool{"bootward", "", "", "", "", "", "", ""};
// A const at namespace scope is private to its file unless declared extern, and a weak definition
// gives way to an ordinary one at link time. So a program replaces these empty texts by defining
// HostHelp itself; without one, HelpText leaves out the arguments and StatusesHelp lists the
// host's statuses alone.
[[gnu::weak]] extern const ToolHelp HostHelp{"", "", "", {}};

namespace {

// A refusal of the command line: the program's name, the problem, and
// where to look.
Refusal OptionRefusal(const std::string& problem) {
    // The result converts to a Refusable of whatever type the caller returns, so option takers and
    // ParseHostOptions can all return it directly.
    return Refusal(std::string(HostTool.name) + ": " + problem + " (see " + HostTool.name + " --help)");
}

// "L=PATH" or "L:FORMAT=PATH", L from A to D in either case, or 1 or 2, the
// DOS names of the hard disks C and D; FORMAT a format's name, or auto for
// the probe's rule, as no FORMAT; PATH not empty.
Refusable<void> TakeDrive(const std::string& value, HostOptions& options) {
    // An empty value gives '\0' here and is refused below, since it holds no '='.
    const char name = value.empty() ? '\0' : value[0];
    const bool hardDiskNumber = name == '1' || name == '2';
    // The digits map straight to the hard disks: '1' gives 0 + 2 = 2, the same index as C, and '2'
    // gives 3, as D. They must be told apart before the letter case is folded, because clearing
    // bit 0x20 turns 'a' (0x61) into 'A' (0x41) but would turn '1' (0x31) into 0x11.
    const std::optional<size_t> index = hardDiskNumber
                                            ? std::optional<size_t>(static_cast<size_t>(name - '1') + 2)
                                            : DriveIndexOfLetter(static_cast<char>(name & ~0x20));
    // The first '=' divides drive from path, so the path may hold further '=' signs: A=x=y.img
    // names the file x=y.img.
    const size_t equals = value.find('=');
    // A colon counts as the format's mark in second place only. In C=a:b that place holds '=', so
    // the colon stays part of the path. Without a format the '=' itself must be in second place,
    // which refuses a longer drive name such as CD=x.
    const bool formatNamed = value.size() > 1 && value[1] == ':';
    if (!index || equals == std::string::npos || equals + 1 == value.size() || (!formatNamed && equals != 1))
        return OptionRefusal(
            "--drive '" + value +
            "': give a drive from A to D (or 1 or 2, the hard disks C and D) and a disk, as in "
            "--drive A=floppy.img, or name its format too, as in --drive C:raw=disk.img");
    // Stays empty both when no format is given and for auto, so the two are treated alike from
    // here on.
    std::optional<ImageFormat> format;
    // For C:raw=disk.img the '=' is at 5, so three characters from position 2 give "raw".
    const std::string formatName = formatNamed ? value.substr(2, equals - 2) : std::string();
    if (formatNamed && formatName != "auto") {
        format = FormatNamed(formatName);
        if (!format)
            return OptionRefusal("--drive '" + value + "': unknown format '" + formatName + "' (" +
                                 FormatNames(", ") + ", or auto to let the probe's rule decide)");
    }
    const char drive = DriveLetter(*index);
    // The slot is looked up by index, so C=a followed by 1=b is found as a repeat although the
    // names differ. The message for a number also gives the letter, since the earlier option may
    // have used that.
    if (options.drives[*index]) {
        if (!hardDiskNumber) return OptionRefusal("--drive " + std::string(1, drive) + " is given twice");
        return OptionRefusal("--drive " + std::string(1, name) + " names drive " + drive +
                             ", which is given twice");
    }
    options.drives[*index] = value.substr(equals + 1);
    // StartRun's AddOptionDrives copies this over the drive's format together with the path, so an
    // empty one also displaces a format that the machine file gave.
    options.driveFormats[*index] = format;
    // The name is kept as typed so that a later refusal can repeat the option in the user's words.
    // For auto it stays empty, and the option is then quoted without a format.
    if (format) options.driveFormatNames[*index] = formatName;
    return {};
}

// Key names between commas; an empty value is an empty script.
Refusable<void> TakeKeys(const std::string& value, HostOptions& options) {
    // Setting the optional even for an empty value tells "--keys given, no keys" from "--keys not
    // given": StartRun replaces the machine file's keys in the first case and leaves them in the
    // second. Starting both lists afresh makes a repeated --keys replace the earlier one.
    options.keys.emplace();
    options.keyWords.clear();
    if (value.empty()) return {};
    size_t start = 0;
    for (;;) {
        const size_t comma = value.find(',', start);
        // Nothing is trimmed or skipped: "y,,n" asks for the names "y", "" and "n", and a trailing
        // comma asks for an empty last name.
        const std::string name =
            value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto word = KeyWordOfName(name);
        if (!word) return OptionRefusal("--keys: '" + name + "' is no key name");
        // Names and words are added in pairs, so keys and keyWords have the same length and order.
        options.keys->push_back(name);
        options.keyWords.push_back(*word);
        if (comma == std::string::npos) return {};
        start = comma + 1;
    }
}

// Shared by --machine and --screen. A repeated option overwrites the earlier name, unlike --drive,
// which refuses a second disk for a drive.
Refusable<void> TakeFile(std::string_view name, const std::string& value, std::optional<std::string>& file) {
    if (value.empty()) return OptionRefusal(std::string(name) + " needs a file name");
    file = value;
    return {};
}

// Every host option: how the parser takes it, and what --help and the man
// pages' OPTIONS say of it.
struct HostOption {
    std::string_view name;
    std::string_view alias;  // a short name too ("-h"); empty: none
    std::string_view value;  // what it takes ("FILE"); empty: a flag
    std::string_view help;   // --help's text beside it, its lines broken where they break there
    std::string_view page;   // the man page's paragraph, scdoc ("{{tool}}" and "{{version}}" filled in)
    // Null for a flag. Otherwise it checks and stores the value, and its refusal ends the parse.
    Refusable<void> (*take)(std::string_view name, const std::string& value, HostOptions& options);
    // A pointer to the bool member of HostOptions. It must be set where `take` is null, because
    // the parser then writes through it without a check.
    bool HostOptions::*flag;  // what a flag sets
};

// The one table behind the parser, --help, the man pages' options and the search for misplaced
// options, so a row added here reaches all of them. Its order is the order in which --help and the
// pages list the options. The lambdas capture nothing, which is what lets them be stored as plain
// function pointers.
const HostOption Options[] = {
    {"--drive", "", "L[:FORMAT]=PATH",
     "the disk in drive L (A, B: diskettes; C, D: hard disks, also\n"
     "named 1 and 2 as on the DOS command line) is PATH: a raw\n"
     "image, a device or a {{formats}} disk;\n"
     "one for each drive; FORMAT names its format (raw, vhd, qcow2,\n"
     "vmdk, ...)",
     "The disk in drive _L_ (*A* or *B*: a diskette; *C* or *1*: the first\n"
     "hard disk; *D* or *2*: the second, by the names the DOS command line\n"
     "gives them) is _PATH_: a raw image file, a block device, or the\n"
     "disk of an emulator or virtual machine ({{formats}}:\n"
     "read-only). _FORMAT_ names its format ({{format-names}}, or *auto*), as\n"
     "the machine file's *format* does: *--drive C:raw=vm.img* reads the image\n"
     "as raw bytes whatever its content, and an image not in the format named\n"
     "is refused (status 78). Without it the probe's rule of\n"
     "*bootward.toml*(5) decides: a block device is raw, an image file whose\n"
     "boot sector is also a format's header is refused (status 78), and\n"
     "*secwatch* says on standard error when the content told the format. It\n"
     "is added to the machine, or takes the\n"
     "place of the drive that the machine file gives, its geometry and other\n"
     "keys with it. A relative _PATH_ is taken from the current\n"
     "directory. May be given once for each drive: *--drive C=*_a_ *--drive\n"
     "1=*_b_ names one drive twice, a wrong option (status 64). A file the run\n"
     "holds otherwise (the machine file, the running program, the screen\n"
     "dump's file) is never a disk: naming one is a wrong option (status 64).\n"
     "A hard disk\n"
     "that the DOS command line names but that has no disk, while the other\n"
     "hard disk has one, gets one line on standard error saying which\n"
     "*--drive* it needs (*D:* is the first hard disk). The disk's geometry is\n"
     "found as for a machine file without geometry keys: from the image size\n"
     "for the standard diskette sizes, from the partition table for a hard\n"
     "disk.",
     [](std::string_view, const std::string& value, HostOptions& options) {
         return TakeDrive(value, options);
     },
     nullptr},
    {"--machine", "", "FILE", "the machine file (see bootward.toml(5))",
     "The machine file to use, in place of *BOOTWARD_PC* and *./bootward.toml*.\n"
     "See *bootward.toml*(5).",
     [](std::string_view name, const std::string& value, HostOptions& options) {
         return TakeFile(name, value, options.machine);
     },
     nullptr},
    {"--screen", "", "FILE",
     "write the final screen and the disk requests to FILE as JSON;\n"
     "the screen is then not drawn: its rows go to stderr",
     "Write the final screen, the interrupt vectors and every disk request as\n"
     "JSON to _FILE_, as *BOOTWARD_SCREEN* does. The screen is then not drawn\n"
     "on the terminal: at the end its rows are written to standard error as\n"
     "text (from the first row in use to the last, trailing blanks dropped),\n"
     "as when there is no terminal. Keys are still read from the terminal\n"
     "unless *--keys* gives them. The JSON Schema\n"
     "_{{docdir}}/screen-dump.schema.json_ gives every key of the dump. A\n"
     "_FILE_ that is, by any name, a file the run holds (a drive's disk or a\n"
     "file it is made of, the machine file, the program, the file *secinst*\n"
     "is given) is refused with exit status 64 before the run; one that the\n"
     "program opened during the run is left as the program wrote it.",
     [](std::string_view name, const std::string& value, HostOptions& options) {
         return TakeFile(name, value, options.screen);
     },
     nullptr},
    {"--keys", "", "K,K,...",
     "type these keys (Enter, Esc, y, n, F1, Break, ...) instead of\n"
     "reading the terminal",
     "Type these keys, one at each keyboard read, in place of the terminal:\n"
     "key names as in the machine file's *keys* (*Enter*, *Esc*, *y*, *F1*,\n"
     "*Break*, ...). When they are used up, a key read acts as Ctrl-Break. A\n"
     "comma itself cannot be named here; use the machine file for it.",
     [](std::string_view, const std::string& value, HostOptions& options) {
         return TakeKeys(value, options);
     },
     nullptr},
    {"--require-formats", "", "",
     "refuse a drive whose image file has no format named\n"
     "(a block device needs none)",
     "Every drive whose disk is an image file must have its format named (the\n"
     "machine file's *format*, or *--drive* _L_:_FORMAT_=_PATH_): one that has\n"
     "none, or *\"auto\"*, is refused before the run with status 78, in one line\n"
     "naming the line to add. A block device needs none: it is raw. The daily\n"
     "check's service gives it, so that no disk it trusts is read in a format\n"
     "its own guest could choose.",
     nullptr, &HostOptions::requireFormats},
    {"--check-drop-in", "", "",
     "print the daily check's systemd drop-in for the machine's\n"
     "disks (the files and devices it may read) and exit",
     "Print, on standard output, the drop-in that the daily check's service\n"
     "(*bootward-check@*_NAME_*.service*) needs for this machine's disks, and exit\n"
     "0 without running the program: every file and device the disks are made\n"
     "of (each drive's image or device, its backing files, extents and data\n"
     "files), shown to the check read-only (*BindReadOnlyPaths=*, *DeviceAllow=*),\n"
     "and nothing else. The manual's \"Daily checks with systemd\" writes it to\n"
     "_/etc/systemd/system/bootward-check@NAME.service.d/disks.conf_.",
     nullptr, &HostOptions::checkDropIn},
    {"--help", "-h", "", "show this help and exit",
     "Show what the program does, its command line, these options, the\n"
     "environment and the exit statuses on standard output, and exit 0.",
     nullptr, &HostOptions::help},
    {"--version", "", "", "show the version and exit",
     "Show the program's name and version, as in \"{{tool}} (bootward)\n"
     "{{version}}\", and exit 0.",
     nullptr, &HostOptions::version},
};

// Names must match in full; a shortened "--mach" is unknown. The result points into the static
// table and stays valid for the whole run.
const HostOption* FindOption(std::string_view name) {
    for (const HostOption& option : Options)
        if (option.name == name || (!option.alias.empty() && option.alias == name)) return &option;
    return nullptr;
}

// Each {{formats}} in a text of the table, the formats' titles; each
// {{format-names}}, the names a format may be given by.
std::string WithFormats(std::string_view text, std::string_view separator) {
    // The separator applies to the titles alone: --help passes "/" and the man pages ", ", while
    // format names are joined with ", " in both. Each search restarts at the beginning of the
    // text, so a value that contained its own reference would keep the loop from ending.
    std::string filled(text);
    for (const auto& [reference, value] :
         {std::pair<std::string_view, std::string>{"{{formats}}", FormatTitles(separator)},
          std::pair<std::string_view, std::string>{"{{format-names}}", FormatNames(", ")}})
        for (size_t at = filled.find(reference); at != std::string::npos; at = filled.find(reference))
            filled.replace(at, reference.size(), value);
    return filled;
}

}  // namespace

// The index moves past an option before its value is read, so a value may come from the same
// argument (--screen=out.json) or the next one (--screen out.json). The first refusal ends the
// parse, and the options gathered so far are dropped with it.
Refusable<HostOptions> ParseHostOptions(int argc, const char* const* argv) {
    HostOptions options;
    int index = 1;
    while (index < argc) {
        const std::string_view argument = argv[index];
        // The "--" is stepped over, so it does not reach the command tail. MisplacedOption later
        // looks for it just before the first DOS argument.
        if (argument == "--") {
            ++index;
            break;
        }
        // An empty argument or a lone "-" is too short to be an option and begins the DOS command
        // line.
        if (argument.size() < 2 || argument[0] != '-') break;
        // With no '=' this is npos, and the substr below then takes the whole argument as the
        // name.
        const size_t equals = argument.find('=');
        const std::string_view name = argument.substr(0, equals);
        const HostOption* option = FindOption(name);
        if (option == nullptr) return OptionRefusal("unknown option '" + std::string(argument) + "'");
        ++index;
        if (option->take == nullptr) {
            // Even an empty value is refused, as in "--help=".
            if (equals != std::string_view::npos) return OptionRefusal(std::string(name) + " takes no value");
            // The parse goes on after --help or --version, so a wrong option further along is
            // still refused instead of the help being shown.
            options.*option->flag = true;
            continue;
        }
        std::string value;
        // "--screen=" yields an empty value, which is left to the option's own taker: TakeFile
        // refuses it, TakeKeys accepts it. In the separate form the next argument is taken
        // whatever it looks like, even if it starts with "-".
        if (equals != std::string_view::npos) value = std::string(argument.substr(equals + 1));
        else if (index < argc) value = argv[index++];
        else return OptionRefusal(std::string(name) + " needs a value");
        if (Refusable<void> taken = option->take(name, value, options); taken.Refused())
            return std::move(taken).TakeRefusal();
    }
    // Equals argc when no DOS arguments follow.
    options.firstDosArgument = index;
    return options;
}

namespace {

// With the two leading blanks the option texts start after 19 characters, where the Environment
// list in HelpText also starts its texts; that list is spaced by hand and has to follow a change
// here.
constexpr size_t OptionColumn = 17;
constexpr size_t StatusColumn = 8;

// An entry of --help's lists: its name in a column of `width`, then its
// text, each further line of the text under the first.
std::string Entry(const std::string& name, std::string_view text, size_t width) {
    // A name needs at least one blank after it, so it must be shorter than the column. "--machine
    // FILE" has 14 characters and gets 3 blanks to reach 17; "--require-formats" has exactly 17,
    // so its text starts on the next line.
    std::string entry = "  " + name;
    // A name too long for its column has the text under it.
    if (name.size() < width) entry.append(width - name.size(), ' ');
    else entry += "\n" + std::string(2 + width, ' ');
    // Every newline is followed by the indent, so a text should not end in one: that would leave a
    // line of blanks.
    for (const char character : text) {
        entry += character;
        if (character == '\n') entry.append(2 + width, ' ');
    }
    return entry + "\n";
}

// Gives "-h, --help" for an option with a short name and "--machine FILE" for one that takes a
// value.
std::string OptionName(const HostOption& option) {
    std::string name = option.alias.empty() ? std::string(option.name)
                                            : std::string(option.alias) + ", " + std::string(option.name);
    if (!option.value.empty()) name += " " + std::string(option.value);
    return name;
}

}  // namespace

std::string StatusName(const ExitStatus& status) {
    // A single status is stored as a range with equal ends and shown as one number.
    if (status.low == status.high) return std::to_string(status.low);
    return std::to_string(status.low) + "-" + std::to_string(status.high);
}

std::string OptionsHelp() {
    std::string text;
    for (const HostOption& option : Options)
        text += Entry(OptionName(option), WithFormats(option.help, "/"), OptionColumn);
    return text;
}

std::string StatusesHelp() {
    std::string text;
    // The program's own statuses come before those common to all hosts.
    for (const ExitStatus& status : HostHelp.statuses)
        text += Entry(StatusName(status), status.help, StatusColumn);
    for (const ExitStatus& status : HostStatuses)
        text += Entry(StatusName(status), status.help, StatusColumn);
    return text;
}

std::string HelpText() {
    const std::string name = HostTool.name;
    std::string text = "Usage: " + name + " [OPTION]... [--]";
    // A program without arguments gets a usage line that ends at "[--]".
    if (!HostHelp.arguments.empty()) text += " " + std::string(HostHelp.arguments);
    text += "\n";
    text += HostHelp.summary;
    text += "\nThe DOS command line:\n";
    text += HostHelp.commandLine;
    text += "\nOptions, before the DOS command line (the first other argument, or --,\nends them):\n";
    text += OptionsHelp();
    text +=
        "\nEnvironment:\n"
        "  BOOTWARD_PC      the machine file when --machine is not given (else\n"
        "                   ./bootward.toml, else a built-in PC with no disks)\n"
        "  BOOTWARD_SCREEN  the JSON screen dump's file when --screen is not given\n"
        "  NO_COLOR         draw the screen without colours\n"
        "  TERM             the terminal; dumb: plain text, no escape sequences\n"
        "\nExit status:\n";
    text += StatusesHelp();
    // Within 80 columns: a long path goes on a line of its own.
    const auto line = [&text](std::string words, const std::string& path) {
        // The start of the line being written. If the text had no newline, npos + 1 would wrap to
        // 0, which is the right start too.
        const size_t start = text.rfind('\n') + 1;
        // `path` arrives with its leading blank, so the added newline and blank indent it by two.
        // For a program name of 8 characters the manual's line is 43 long; ", and" makes 48, so a
        // manual path of up to 30 characters, with its blank and full stop, still fits in 80.
        if (text.size() - start + words.size() + path.size() > 80) words += "\n ";
        text += words + path + "\n";
    };
    text += "\nThe manual: man " + name + ", man bootward.toml";
    // `line` ends the sentence and the line itself, so the other branch must add both the full
    // stop and the newline.
    if (const std::string manual = ManualPath(); !manual.empty()) line(", and", " " + manual + ".");
    else text += ".\n";
    // The sentence is left out when there is no such folder to name.
    if (const std::string dos = DosProgramsFolder(); !dos.empty())
        line("The genuine DOS programs, for a real PC:", " " + dos + "/");
    return text;
}

std::optional<std::string> MisplacedOption(int argc, const char* const* argv, int firstDosArgument) {
    // The test for > 1 keeps the program's own name in argv[0] from being looked at. After "--"
    // the user has said that what follows is for the program, so nothing there counts as
    // misplaced.
    if (firstDosArgument > 1 && std::string_view(argv[firstDosArgument - 1]) == "--") return std::nullopt;
    for (int index = firstDosArgument; index < argc; ++index) {
        const std::string_view argument = argv[index];
        for (const HostOption& option : Options) {
            const bool named = argument == option.name || (!option.alias.empty() && argument == option.alias);
            // The length test comes first so that reading the character after the name stays in
            // range. That character must be '=': "--machine=pc.toml" is found, "--machines=2" is
            // not. Flags are matched by the whole argument alone.
            const bool withValue = !option.value.empty() && argument.size() > option.name.size() &&
                                   argument.starts_with(option.name) && argument[option.name.size()] == '=';
            // Returned as typed, value included; StartRun keeps it in the run state.
            if (named || withValue) return std::string(argument);
        }
    }
    return std::nullopt;
}

std::vector<OptionPage> OptionPages() {
    std::vector<OptionPage> pages;
    // The table's views are copied into strings, so the pages do not depend on it. WithFormats
    // fills in the two format references and leaves the others, such as {{tool}}, in the text.
    for (const HostOption& option : Options)
        pages.push_back({std::string(option.name), std::string(option.alias), std::string(option.value),
                         WithFormats(option.page, ", ")});
    return pages;
}

// "(bootward)" is fixed text, whatever the program's name, and matches the form that the --version
// page describes.
std::string VersionText() { return std::string(HostTool.name) + " (bootward) " + HostTool.version + "\n"; }

}  // namespace bootward::vpc
