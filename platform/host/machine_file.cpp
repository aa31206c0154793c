// SPDX-License-Identifier: MIT
// The machine file: TOML read and checked key by key into one computer's
// configuration; any fault in it refuses the whole file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <toml++/toml.h>

#include "platform/host/keys.h"
#include "platform/host/machine_config.h"

namespace bootward::vpc {
namespace {

// DOS's critical-error codes (int 24h, DI) run from 0 to 0Fh; the failure
// number 150 + n must stay a byte.
constexpr int64_t LastCriticalError = 15;
// The tools write 512-byte blocks: a short write stores fewer.
constexpr int64_t LargestShortWrite = 511;
// A machine file is a few lines; anything this large is not one.
constexpr uintmax_t LargestMachineFile = 1u << 20;

// Thrown by Refuse and caught in ParseMachineFile, which turns it into the error line. It does not
// derive from std::exception, so a handler for that type would let it pass. The key is the dotted
// path of the offending entry, such as screen.cursor.
struct Refusal {
    std::string key;
    std::string problem;
};

// Since this does not return, callers use a checked pointer or optional on the next line without
// an else, and ProfileOf and OperationNamed can end with it instead of a return value.
[[noreturn]] void Refuse(const std::string& key, const std::string& problem) {
    throw Refusal{key, problem};
}

// The root table has an empty prefix, so its keys get no leading dot: "" and bios give bios, while
// screen and mode give screen.mode.
std::string Join(const std::string& prefix, std::string_view name) {
    return prefix.empty() ? std::string(name) : prefix + "." + std::string(name);
}

// The readers built on EachKey pass over a name that none of their ifs match, so this check is
// what turns a misspelt key into a refusal. Keep each list in step with the ifs below it: a name
// that is listed but not handled would be accepted and silently do nothing.
void AllowOnly(const toml::table& table, const std::string& prefix,
               std::initializer_list<std::string_view> allowed) {
    for (const auto& [name, value] : table) {
        bool known = false;
        for (const std::string_view key : allowed) known = known || key == name.str();
        if (!known) Refuse(Join(prefix, name.str()), "unknown key");
    }
}

const toml::table& TableAt(const toml::node& node, const std::string& key) {
    const toml::table* table = node.as_table();
    if (table == nullptr) Refuse(key, "must be a table");
    return *table;
}

// Both bounds are inclusive. Callers narrow the result with static_cast, so the range given here
// must fit the field: 0 to 255 for a uint8_t loses nothing. A float such as 3.0 is not converted
// but refused.
int64_t IntegerIn(const toml::node& node, const std::string& key, int64_t low, int64_t high) {
    const auto* value = node.as_integer();
    if (value == nullptr) Refuse(key, "must be an integer");
    const int64_t number = value->get();
    if (number < low || number > high)
        Refuse(key, "must be from " + std::to_string(low) + " to " + std::to_string(high) +
                        ", not " + std::to_string(number));
    return number;
}

bool BooleanOf(const toml::node& node, const std::string& key) {
    const auto* value = node.as_boolean();
    if (value == nullptr) Refuse(key, "must be true or false");
    return value->get();
}

std::string StringOf(const toml::node& node, const std::string& key) {
    const auto* value = node.as_string();
    if (value == nullptr) Refuse(key, "must be a string");
    return value->get();
}

// toml++ keeps a table sorted by key, so visits come in that order and not in the file's. A rule
// that ties two keys together therefore belongs after the loop, as in ReadScreen and ReadFault.
template <typename Visit>
void EachKey(const toml::table& table, Visit visit) {
    for (const auto& [name, value] : table) visit(std::string(name.str()), value);
}

// The length is tested before letter[0] is looked at, so an empty string or "AB" ends in the same
// refusal as a letter that stands for no drive.
size_t DriveIndex(const std::string& letter, const std::string& key) {
    const std::optional<size_t> index = letter.size() == 1 ? DriveIndexOfLetter(letter[0]) : std::nullopt;
    if (!index) Refuse(key, "'" + letter + "' is no drive (A, B, C or D)");
    return *index;
}

BiosProfile ProfileOf(const toml::node& node) {
    const std::string name = StringOf(node, "bios");
    if (name == "at") return BiosProfile::At;
    if (name == "xt-hdc") return BiosProfile::XtHdc;
    Refuse("bios", "unknown BIOS profile '" + name + "' (at or xt-hdc)");
}

// Both numbers count from 1. The column is held only to what a byte can store here; ReadScreen
// compares it with the screen's width once all keys are in.
void ReadCursor(const toml::node& node, ScreenConfig& screen) {
    const toml::array* pair = node.as_array();
    if (pair == nullptr || pair->size() != 2) Refuse("screen.cursor", "must be [column, row]");
    screen.cursorColumn = static_cast<uint8_t>(IntegerIn(*pair->get(0), "screen.cursor", 1, 255));
    screen.cursorRow = static_cast<uint8_t>(IntegerIn(*pair->get(1), "screen.cursor", 1, 25));
}

ScreenConfig ReadScreen(const toml::table& table) {
    AllowOnly(table, "screen", {"mode", "columns", "attribute", "cursor"});
    // Keys the file leaves out keep the defaults of ScreenConfig.
    ScreenConfig screen;
    EachKey(table, [&](const std::string& name, const toml::node& value) {
        const std::string key = "screen." + name;
        if (name == "mode") screen.mode = static_cast<uint8_t>(IntegerIn(value, key, 0, 255));
        if (name == "columns") screen.columns = static_cast<uint8_t>(IntegerIn(value, key, 1, 255));
        if (name == "attribute") screen.attribute = static_cast<uint8_t>(IntegerIn(value, key, 0, 255));
        if (name == "cursor") ReadCursor(value, screen);
    });
    // Checked after the loop so that it sees the final values, whether given or default. With
    // columns = 40, cursor = [40, 1] passes and [41, 1] is refused; setting columns alone also
    // tests the default cursor against the new width.
    if (screen.cursorColumn > screen.columns) Refuse("screen.cursor", "column past the screen's columns");
    return screen;
}

// A disk is a regular file or a block device, whether it may be written or
// not: a folder fails every read, a pipe or a character device would wait
// or never end.
std::filesystem::path ReadImagePath(const toml::node& value, const std::string& key,
                                    const std::filesystem::path& folder) {
    const std::string name = StringOf(value, key);
    if (name.empty()) Refuse(key, "must name an image file");
    // A relative name is taken from the given folder; an absolute one replaces the folder, as
    // path's operator/ does.
    const std::filesystem::path image = folder / name;
    // With an error_code the lookup reports failure instead of throwing filesystem_error, which
    // ParseMachineFile does not catch. Symbolic links are followed, so a link is judged by its
    // target.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(image, error);
    // Tested before error, because a missing file can set error too and would then get the general
    // message.
    if (status.type() == std::filesystem::file_type::not_found)
        Refuse(key, "no such file '" + image.string() + "'");
    if (error) Refuse(key, "cannot look up '" + image.string() + "': " + error.message());
    if (status.type() != std::filesystem::file_type::regular &&
        status.type() != std::filesystem::file_type::block)
        Refuse(key, "'" + image.string() + "' is neither a regular file nor a block device");
    return image;
}

DriveConfig ReadDrive(const toml::table& table, const std::string& prefix,
                      const std::filesystem::path& folder) {
    AllowOnly(table, prefix, {"image", "format", "write_protected", "cylinders", "heads", "sectors"});
    DriveConfig drive;
    // Being named in the file is enough: an empty table still yields a present drive, with the
    // other fields at their defaults.
    drive.present = true;
    EachKey(table, [&](const std::string& name, const toml::node& value) {
        const std::string key = prefix + "." + name;
        if (name == "image") drive.image = ReadImagePath(value, key, folder);
        if (name == "format") {
            const std::string format = StringOf(value, key);
            if (format == "raw") drive.format = DriveFormat::Raw;
            else if (format == "auto") drive.format = DriveFormat::Detect;
            else Refuse(key, "unknown format '" + format + "' (raw, or auto to tell it by the content)");
        }
        if (name == "write_protected") drive.writeProtected = BooleanOf(value, key);
        // These three are counts, while ReadSectorAddress reads addresses: 1024 cylinders are
        // numbered 0 to 1023 and 256 heads 0 to 255, but sectors are numbered 1 to 63.
        if (name == "cylinders") drive.cylinders = static_cast<uint32_t>(IntegerIn(value, key, 1, 1024));
        if (name == "heads") drive.heads = static_cast<uint32_t>(IntegerIn(value, key, 1, 256));
        if (name == "sectors") drive.sectors = static_cast<uint32_t>(IntegerIn(value, key, 1, 63));
    });
    return drive;
}

// No AllowOnly is needed, since the keys are the drive letters themselves and DriveIndex refuses
// any other name. Drives not named stay as MachineConfig set them up.
void ReadDrives(const toml::table& table, MachineConfig& config, const std::filesystem::path& folder) {
    EachKey(table, [&](const std::string& letter, const toml::node& value) {
        const std::string key = "drives." + letter;
        const size_t index = DriveIndex(letter, key);
        config.drives[index] = ReadDrive(TableAt(value, key), key, folder);
    });
}

void ReadKeyboard(const toml::table& table, MachineConfig& config) {
    AllowOnly(table, "keyboard", {"keys"});
    const toml::node* keys = table.get("keys");
    if (keys == nullptr) return;
    const toml::array* names = keys->as_array();
    if (names == nullptr) Refuse("keyboard.keys", "must be an array of key names");
    // Engaged before the loop, so keys = [] gives an empty list, which differs from a file without
    // the key, where config.keys stays unset.
    config.keys.emplace();
    for (size_t index = 0; index < names->size(); ++index) {
        const std::string name = StringOf(*names->get(index), "keyboard.keys");
        const auto word = KeyWordOfName(name);
        if (!word) Refuse("keyboard.keys", "'" + name + "' is no key name");
        // The name and its word are appended together, so entry n of keyWords belongs to entry n
        // of keys.
        config.keys->push_back(name);
        config.keyWords.push_back(*word);
    }
}

// A part left out keeps the default that Chs gives it. The prefix is the full path, for example
// resident[1].hide, so a bad head is reported as resident[1].hide.head.
Chs ReadSectorAddress(const toml::node& node, const std::string& prefix) {
    const toml::table& table = TableAt(node, prefix);
    AllowOnly(table, prefix, {"cylinder", "head", "sector"});
    Chs address;
    EachKey(table, [&](const std::string& name, const toml::node& value) {
        const std::string key = prefix + "." + name;
        if (name == "cylinder") address.cylinder = static_cast<uint16_t>(IntegerIn(value, key, 0, 1023));
        if (name == "head") address.head = static_cast<uint8_t>(IntegerIn(value, key, 0, 255));
        if (name == "sector") address.sector = static_cast<uint8_t>(IntegerIn(value, key, 1, 63));
    });
    return address;
}

template <typename ReadOne>
void EachEntry(const toml::node& node, const std::string& name, ReadOne readOne) {
    const toml::array* entries = node.as_array();
    if (entries == nullptr) Refuse(name, "must be an array of tables ([[" + name + "]])");
    for (size_t index = 0; index < entries->size(); ++index) {
        // Entries are numbered from 1 in messages, so the third [[fault]] is reported as fault[3].
        // An empty array calls readOne for nothing.
        const std::string prefix = name + "[" + std::to_string(index + 1) + "]";
        readOne(TableAt(*entries->get(index), prefix), prefix);
    }
}

// Only kind is required, and it is checked but not stored, because one value is accepted. The
// drive and the two addresses are set only when their keys are present.
ResidentConfig ReadResident(const toml::table& table, const std::string& prefix) {
    AllowOnly(table, prefix, {"kind", "drive", "hide", "from"});
    ResidentConfig resident;
    const toml::node* kindNode = table.get("kind");
    if (kindNode == nullptr) Refuse(prefix + ".kind", "missing");
    const std::string kind = StringOf(*kindNode, prefix + ".kind");
    if (kind != "stealth") Refuse(prefix + ".kind", "unknown resident '" + kind + "'");
    if (const toml::node* drive = table.get("drive"))
        resident.drive = DriveNumberOf(DriveIndex(StringOf(*drive, prefix + ".drive"), prefix + ".drive"));
    if (const toml::node* hide = table.get("hide")) resident.hide = ReadSectorAddress(*hide, prefix + ".hide");
    if (const toml::node* from = table.get("from")) resident.from = ReadSectorAddress(*from, prefix + ".from");
    return resident;
}

OperationKind OperationNamed(const std::string& name, const std::string& key) {
    for (const Operation& operation : Operations)
        if (operation.name == name) return operation.kind;
    Refuse(key, "unknown operation '" + name + "'");
}

// The operation decides which keys make sense: stored is an unknown key for an operation with disk
// effects. The switch has no default, so a new FaultEffects value needs its own case here, or its
// faults would skip the key check.
void CheckFaultKeys(const toml::table& table, const std::string& prefix, OperationKind kind) {
    switch (OperationOf(kind).effects) {
    case FaultEffects::Disk: return AllowOnly(table, prefix, {"on", "nth", "drive", "status", "break"});
    case FaultEffects::ShortFile:
        return AllowOnly(table, prefix, {"on", "nth", "dos_error", "critical", "stored", "break", "ctrl_c"});
    case FaultEffects::File:
        return AllowOnly(table, prefix, {"on", "nth", "dos_error", "critical", "break", "ctrl_c"});
    case FaultEffects::None: return AllowOnly(table, prefix, {"on", "nth", "break"});
    }
}

FaultConfig ReadFault(const toml::table& table, const std::string& prefix) {
    // Fetched ahead of the loop because the allowed keys depend on it, and in sorted order break
    // would be visited before on.
    const toml::node* on = table.get("on");
    if (on == nullptr) Refuse(prefix + ".on", "missing");
    FaultConfig fault;
    fault.on = OperationNamed(StringOf(*on, prefix + ".on"), prefix + ".on");
    CheckFaultKeys(table, prefix, fault.on);
    EachKey(table, [&](const std::string& name, const toml::node& value) {
        const std::string key = prefix + "." + name;
        if (name == "nth") fault.nth = static_cast<uint32_t>(IntegerIn(value, key, 1, 0xFFFFFFFF));
        if (name == "drive") fault.drive = DriveNumberOf(DriveIndex(StringOf(value, key), key));
        if (name == "status") fault.status = static_cast<uint8_t>(IntegerIn(value, key, 1, 255));
        if (name == "dos_error") fault.dosError = static_cast<uint16_t>(IntegerIn(value, key, 1, 255));
        // Zero is a valid code here, as it is for stored, so whether one was given must be asked
        // with has_value and not by testing the number.
        if (name == "critical") fault.critical = static_cast<uint8_t>(IntegerIn(value, key, 0, LastCriticalError));
        if (name == "stored") fault.stored = static_cast<uint16_t>(IntegerIn(value, key, 0, LargestShortWrite));
        if (name == "break") fault.pressBreak = BooleanOf(value, key);
        if (name == "ctrl_c") fault.ctrlC = BooleanOf(value, key);
    });
    // Each has_value adds 0 or 1. A fault with status = 4 and critical = 0 counts 2 and is
    // refused; status = 4 with break = true counts 1 and passes, since the key presses may go with
    // another effect.
    const int effects = fault.status.has_value() + fault.dosError.has_value() +
                        fault.critical.has_value() + fault.stored.has_value();
    if (effects > 1) Refuse(prefix, "give only one of status, dos_error, critical and stored");
    // Writing break = false does not count as an effect, nor does giving only nth or drive.
    if (effects == 0 && !fault.pressBreak && !fault.ctrlC) Refuse(prefix, "the fault has no effect");
    return fault;
}

// Starts from the defaults of MachineConfig, so an empty file is valid and yields just those.
// Residents and faults keep the order of their entries in the file, although the top-level keys
// are visited sorted.
MachineConfig ReadMachine(const toml::table& root, const std::filesystem::path& folder) {
    AllowOnly(root, "", {"bios", "disk_extensions", "screen", "drives", "keyboard", "resident", "fault"});
    MachineConfig config;
    EachKey(root, [&](const std::string& name, const toml::node& value) {
        if (name == "bios") config.bios = ProfileOf(value);
        if (name == "disk_extensions") config.diskExtensions = BooleanOf(value, name);
        if (name == "screen") config.screen = ReadScreen(TableAt(value, name));
        if (name == "drives") ReadDrives(TableAt(value, name), config, folder);
        if (name == "keyboard") ReadKeyboard(TableAt(value, name), config);
        if (name == "resident")
            EachEntry(value, name, [&](const toml::table& table, const std::string& prefix) {
                config.residents.push_back(ReadResident(table, prefix));
            });
        if (name == "fault")
            EachEntry(value, name, [&](const toml::table& table, const std::string& prefix) {
                config.faults.push_back(ReadFault(table, prefix));
            });
    });
    return config;
}

// The refusal stays one line: control characters quoted from the file (a
// key's name, a value, the parser's view of a bad byte) are shown escaped.
std::string OneLine(const std::string& text) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string line;
    for (const char character : text) {
        // Where char is signed, a byte from 0x80 up would be negative, failing the test below and
        // giving a negative index into Digits. As unsigned, such bytes pass unchanged and UTF-8
        // text stays readable.
        const auto byte = static_cast<unsigned char>(character);
        if (byte >= 0x20 && byte != 0x7F) {
            line += character;
            continue;
        }
        // Two hexadecimal digits, high half first: a newline, 0x0A, becomes \x0A.
        line += "\\x";
        line += Digits[byte >> 4];
        line += Digits[byte & 0x0F];
    }
    return line;
}

// The finished line goes through OneLine as a whole, so the file name is escaped as well. A
// typical result is "bootward: machine file pc.toml: screen.mode: must be an integer".
std::string RefusalLine(const std::string& fileName, const std::string& where, const std::string& problem) {
    return OneLine("bootward: machine file " + fileName + ": " + where + ": " + problem);
}

// The machine file's text, or why it cannot be one. Plain system calls: a
// file stream would first set up the C++ locales, which costs a run more
// than reading and parsing the whole file. Opened without waiting, so a
// pipe in its place is refused instead of waited on, and checked on the
// open file; a device that never ends is never read.
std::string ReadMachineText(const std::filesystem::path& path, std::string& text) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::string("cannot be read: ") + std::strerror(errno);
    struct stat status {};
    std::string problem;
    // The order matters: mode and size mean something only once fstat has succeeded. A problem
    // found here skips the read loop but still reaches close. A file of exactly 1048576 bytes
    // passes, one byte more does not.
    if (fstat(fd, &status) != 0) problem = std::string("cannot be read: ") + std::strerror(errno);
    else if (!S_ISREG(status.st_mode)) problem = "is not a regular file";
    else if (static_cast<uintmax_t>(status.st_size) > LargestMachineFile)
        problem = "is " + std::to_string(status.st_size) + " bytes long; a machine file has at most " +
                  std::to_string(LargestMachineFile);
    if (problem.empty()) text.reserve(static_cast<size_t>(status.st_size));
    char block[4096];
    // Read on past the limit by one block at most: a file that grew since
    // the look is refused too.
    while (problem.empty()) {
        const ssize_t got = read(fd, block, sizeof block);
        // A signal interrupted the read before it got any data; problem is still empty, so the
        // loop tries again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) problem = std::string("cannot be read: ") + std::strerror(errno);
        // Zero is the end of the file and leaves problem empty, which means success; a negative
        // count has just set it.
        if (got <= 0) break;
        text.append(block, static_cast<size_t>(got));
        if (text.size() > LargestMachineFile)
            problem = "is longer than " + std::to_string(LargestMachineFile) + " bytes";
    }
    close(fd);
    // On a failed read text may already hold part of the file, so the caller must look at the
    // problem before using it.
    return problem;
}

}  // namespace

// The config is assigned only after ReadMachine has returned, so a refusal halfway through leaves
// no partly filled configuration in the result. Exceptions other than the two caught here, such as
// bad_alloc, go on to the caller.
ParseResult ParseMachineFile(std::string_view text, const std::string& fileName,
                             const std::filesystem::path& folder) {
    ParseResult result;
    try {
        // The nodes handed to the readers by reference belong to root and end with it, so what
        // goes into the config has to be copied out, as StringOf does.
        const toml::table root = toml::parse(text, fileName);
        result.config = ReadMachine(root, folder);
    } catch (const toml::parse_error& error) {
        // A syntax error is placed by its line, because no key can be named before the text has
        // parsed; a Refusal is placed by its key.
        result.error = RefusalLine(fileName, "line " + std::to_string(error.source().begin.line),
                                   "syntax error: " + std::string(error.description()));
    } catch (const Refusal& refusal) {
        // The key is empty when the file has an unknown top-level key whose name is the empty
        // string, which TOML allows in quotes.
        result.error = RefusalLine(fileName, refusal.key.empty() ? "(top)" : refusal.key, refusal.problem);
    }
    return result;
}

ParseResult LoadMachineFile(const std::filesystem::path& path) {
    ParseResult result;
    std::string text;
    const std::string problem = ReadMachineText(path, text);
    if (!problem.empty()) {
        // Put together without RefusalLine, since a file that could not be read has no line or key
        // to point to.
        result.error = OneLine("bootward: machine file " + path.string() + ": " + problem);
        return result;
    }
    // Image names are relative to the machine file and not to the working directory: for
    // machines/pc.toml, disk.img means machines/disk.img. A bare pc.toml has an empty parent, and
    // "." takes its place.
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    return ParseMachineFile(text, path.string(), folder);
}

}  // namespace bootward::vpc
