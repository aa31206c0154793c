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

#include "platform/host/base/host_file.h"
#include "platform/host/disks/disk_formats.h"
#include "platform/host/machine/keys.h"
#include "platform/host/machine/machine_config.h"

namespace bootward::vpc {
namespace {

// DOS's critical-error codes (int 24h, DI) run from 0 to 0Fh; the failure
// number 150 + n must stay a byte.
constexpr int64_t LastCriticalError = 15;
// The tools write 512-byte blocks: a short write stores fewer.
constexpr int64_t LargestShortWrite = 511;
// A machine file is a few lines; anything this large is not one.
constexpr uintmax_t LargestMachineFile = 1u << 20;

// What Refuse throws: the dotted key at fault and the problem in words. ParseMachineFile catches
// it and turns it into the one-line refusal, so the readers in between need no error returns. It
// does not derive from std::exception, so a handler for that type would let it pass.
struct KeyRefusal {
    std::string key;
    std::string problem;
};

// Ends the reading at the first problem found, by throwing. The noreturn mark matters: ProfileOf
// and OperationNamed end in this call with no return after it, and the value readers use their
// pointer right after a null check that leads here.
[[noreturn]] void Refuse(const std::string& key, const std::string& problem) {
    throw KeyRefusal{key, problem};
}

// The dotted name that refusals show. The top level has an empty prefix, which must add no dot: ""
// and "bios" give "bios", while "drives.A" and "image" give "drives.A.image".
std::string Join(const std::string& prefix, std::string_view name) {
    return prefix.empty() ? std::string(name) : prefix + "." + std::string(name);
}

// The reference points into the parsed document, so it holds as long as the root table in
// ParseMachineFile lives.
const toml::table& TableAt(const toml::node& node, const std::string& key) {
    const toml::table* table = node.as_table();
    if (table == nullptr) Refuse(key, "must be a table");
    return *table;
}

// Both bounds are included. as_integer matches the TOML type and converts nothing, so 3.0 and "3"
// are refused for an integer key. The number is compared at 64 bits, before the callers narrow it:
// 259 for screen.mode is refused here instead of being cut down to mode 3.
int64_t IntegerIn(const toml::node& node, const std::string& key, int64_t low, int64_t high) {
    const auto* value = node.as_integer();
    if (value == nullptr) Refuse(key, "must be an integer");
    const int64_t number = value->get();
    if (number < low || number > high)
        Refuse(key, "must be from " + std::to_string(low) + " to " + std::to_string(high) + ", not " +
                        std::to_string(number));
    return number;
}

// Takes a TOML boolean and nothing else; 0, 1 and "true" are refused.
bool BooleanOf(const toml::node& node, const std::string& key) {
    const auto* value = node.as_boolean();
    if (value == nullptr) Refuse(key, "must be true or false");
    return value->get();
}

// An empty string passes here. A reader that cannot take one has to refuse it itself, as
// ReadImagePath does.
std::string StringOf(const toml::node& node, const std::string& key) {
    const auto* value = node.as_string();
    if (value == nullptr) Refuse(key, "must be a string");
    return value->get();
}

// One key of a table of the machine file: what bootward.toml(5) says of it
// and how the reader takes it into `Config`.
template <typename Config>
struct Key {
    // The range in this text is for limits that are not one integer's, such as a list of names.
    // PageOf overwrites it when low and high differ.
    MachineKeyText page;
    // An integer's range, which the page's range is made from; 0 to 0: none.
    int64_t low;
    int64_t high;
    // A plain function pointer, so the lambdas in the key tables can capture nothing; what a
    // reader needs besides the value must travel in Config, as the folder does in DriveReading and
    // MachineReading. `self` is the table entry itself: IntegerOf takes its range from there, so
    // the limits checked and the limits printed are the same numbers.
    void (*read)(Config& config, const toml::node& value, const std::string& key, const Key& self);
    // ReadKeys does not look at the scope. ReadFault enforces it before it calls ReadKeys, and
    // PageOf prints it, so outside the fault table it would be no more than text.
    FaultScope scope = FaultScope::Every;  // the faults the key goes with
};

// The match is exact, upper and lower case included. Null means the table has no such key;
// otherwise the pointer goes into the key table passed in.
template <typename Config, size_t Count>
const Key<Config>* KeyNamed(const Key<Config> (&keys)[Count], std::string_view name) {
    for (const Key<Config>& key : keys)
        if (key.page.name == name) return &key;
    return nullptr;
}

// For entries with a real range. An entry whose low and high are both 0 would accept nothing but 0
// through this function.
template <typename Config>
int64_t IntegerOf(const toml::node& value, const std::string& key, const Key<Config>& self) {
    return IntegerIn(value, key, self.low, self.high);
}

// A key the table does not name is refused, then every key is read, in the
// file's order.
template <typename Config, size_t Count>
void ReadKeys(const toml::table& table, const std::string& prefix, const Key<Config> (&keys)[Count],
              Config& config) {
    // A full pass over the names before a value is read, so a misspelled key is reported ahead of
    // a bad value in the same table. Nested tables are not looked into here: their names are
    // checked when the key that holds them is read.
    for (const auto& [name, value] : table)
        if (KeyNamed(keys, name.str()) == nullptr) Refuse(Join(prefix, name.str()), "unknown key");
    // toml++ keeps a table's keys sorted by name, so this loop goes by name: bios comes before
    // screen wherever they stand in the text. A read function must not count on another key having
    // been read. A check across two keys belongs after ReadKeys returns, as in ReadScreen and
    // ReadFault.
    for (const auto& [name, value] : table) {
        // KeyNamed cannot return null here, since the loop above has refused the names it does not
        // find.
        const Key<Config>& key = *KeyNamed(keys, name.str());
        key.read(config, value, Join(prefix, name.str()), key);
    }
}

// ShortWriteOnly gives an empty text here because its wording depends on the Operations table;
// PageOf fills it in from ShortWriteScopeText. The switch has no default, so a compiler can warn
// when a new scope is not handled.
std::string_view ScopeText(FaultScope scope) {
    switch (scope) {
        case FaultScope::Every: return "";
        case FaultScope::AnyKind: return "any kind";
        case FaultScope::DiskOnly: return "disk faults only";
        case FaultScope::FileOnly: return "file faults only";
        case FaultScope::ShortWriteOnly: break;
    }
    return "";
}

// "*file-write* only": the operations whose faults may store short.
std::string ShortWriteScopeText() {
    // Collected from Operations by effect, so another operation marked ShortFile joins the page
    // with no edit here. Two of them would read "*a*, *b* only".
    std::string names;
    for (const Operation& operation : Operations) {
        if (operation.effects != FaultEffects::ShortFile) continue;
        if (!names.empty()) names += ", ";
        names += "*" + std::string(operation.name) + "*";
    }
    return names + " only";
}

// Makes one page entry for each key, in the order of the array, so moving an entry in a key table
// moves it on the page. The views are copied into strings that the caller owns.
template <typename Config, size_t Count>
std::vector<MachineKeyPage> PageOf(const Key<Config> (&keys)[Count]) {
    std::vector<MachineKeyPage> page;
    for (const Key<Config>& key : keys) {
        MachineKeyPage text{std::string(key.page.name),     std::string(key.page.type),
                            std::string(key.page.range),    std::string(ScopeText(key.scope)),
                            std::string(key.page.fallback), std::string(key.page.text)};
        // Written in decimal: screen.mode gives "0 to 255", and program_segment's 0x0800 and
        // 0x1000 give "2048 to 4096". Equal bounds leave the entry's own range text as it stands,
        // so a range of one single value would not be shown.
        if (key.low != key.high) text.range = std::to_string(key.low) + " to " + std::to_string(key.high);
        if (key.scope == FaultScope::ShortWriteOnly) text.scope = ShortWriteScopeText();
        page.push_back(text);
    }
    return page;
}

// For a table whose names are data instead of fixed keys, such as the drive letters. The visitor
// gets the name as a string of its own and the node by reference.
template <typename Visit>
void EachKey(const toml::table& table, Visit visit) {
    for (const auto& [name, value] : table) visit(std::string(name.str()), value);
}

// The length is tested first, so letter[0] is the whole name. "C" gives 2; an empty name, "AB" and
// a small "a" are refused. `key` serves the refusal alone.
size_t DriveIndex(const std::string& letter, const std::string& key) {
    const std::optional<size_t> index = letter.size() == 1 ? DriveIndexOfLetter(letter[0]) : std::nullopt;
    if (!index) Refuse(key, "'" + letter + "' is no drive (A, B, C or D)");
    return *index;
}

// From the letter to the BIOS number by way of the index: "B" is index 1 and number 01h, "C" is
// index 2 and number 80h. Residents and faults hold this number, while MachineConfig::drives is
// indexed from 0 to 3; DriveIndexOfNumber leads back from one to the other.
uint8_t DriveNumberNamed(const toml::node& value, const std::string& key) {
    return DriveNumberOf(DriveIndex(StringOf(value, key), key));
}

// The key is spelled out because this one stands at the top level, where the prefix is empty and
// the full name is just "bios".
BiosProfile ProfileOf(const toml::node& node) {
    const std::string name = StringOf(node, "bios");
    if (name == "at") return BiosProfile::At;
    if (name == "xt-hdc") return BiosProfile::XtHdc;
    Refuse("bios", "unknown BIOS profile '" + name + "' (at or xt-hdc)");
}

// The size is checked before the two elements are fetched, as toml++ gives null for an index past
// the end. The column may be as large as 255 here; whether it fits the screen is decided in
// ReadScreen, once the columns are settled.
void ReadCursor(const toml::node& node, ScreenConfig& screen) {
    const toml::array* pair = node.as_array();
    if (pair == nullptr || pair->size() != 2) Refuse("screen.cursor", "must be [column, row]");
    screen.cursorColumn = static_cast<uint8_t>(IntegerIn(*pair->get(0), "screen.cursor", 1, 255));
    screen.cursorRow = static_cast<uint8_t>(IntegerIn(*pair->get(1), "screen.cursor", 1, 25));
}

using ScreenKey = Key<ScreenConfig>;
// The ranges keep the casts below from losing bits, 255 being the largest uint8_t; a higher bound
// needs a wider member in ScreenConfig. The defaults on the page are text and do not set anything:
// they repeat ScreenConfig's initialisers, so the two must change together.
const ScreenKey ScreenKeys[] = {
    {{"mode", "integer", "", "default 3",
      "The video mode at the start. Modes 0 to 3 and 7 are text modes; in any\n"
      "other (a graphics mode) the programs switch to mode 3 first. Example:\n"
      "*mode = 7*"},
     0,
     255,
     [](ScreenConfig& screen, const toml::node& value, const std::string& key, const ScreenKey& self) {
         screen.mode = static_cast<uint8_t>(IntegerOf(value, key, self));
     }},
    {{"columns", "integer", "", "default 80",
      "The text screen's columns; it always has 25 rows. Example:\n"
      "*columns = 40*"},
     1,
     255,
     [](ScreenConfig& screen, const toml::node& value, const std::string& key, const ScreenKey& self) {
         screen.columns = static_cast<uint8_t>(IntegerOf(value, key, self));
     }},
    {{"attribute", "integer", "", "default 0x07",
      "The attribute of the cell under the cursor at the start, which the\n"
      "programs take as their normal colours: low nibble the foreground, high\n"
      "nibble the background. Example: *attribute = 0x1E* (yellow on blue)"},
     0,
     255,
     [](ScreenConfig& screen, const toml::node& value, const std::string& key, const ScreenKey& self) {
         screen.attribute = static_cast<uint8_t>(IntegerOf(value, key, self));
     }},
    {{"cursor", "array of two integers [column, row]", "column 1 to *columns*, row 1 to 25", "default [1, 1]",
      "Where the cursor stands at the start, counted from 1. Example:\n"
      "*cursor = [1, 10]*"},
     0,
     0,
     [](ScreenConfig& screen, const toml::node& value, const std::string&, const ScreenKey&) {
         ReadCursor(value, screen);
     }},
};

ScreenConfig ReadScreen(const toml::table& table) {
    ScreenConfig screen;
    ReadKeys(table, "screen", ScreenKeys, screen);
    // Checked after ReadKeys, so the result does not depend on which of the two keys was read
    // first. With columns = 40, a cursor of [41, 1] is refused; with no columns key the same
    // cursor is compared with the default 80 and passes.
    if (screen.cursorColumn > screen.columns) Refuse("screen.cursor", "column past the screen's columns");
    return screen;
}

// A disk is a regular file or a block device, whether it may be written or
// not: a folder fails every read, a pipe or a character device would wait
// or never end.
std::filesystem::path ReadImagePath(const toml::node& value, const std::string& key,
                                    const std::filesystem::path& folder) {
    const std::string name = StringOf(value, key);
    // Joining an empty name to the folder would give the folder itself, and the refusal would then
    // speak of a file type instead of the missing name.
    if (name.empty()) Refuse(key, "must name an image file");
    // An absolute name replaces the folder in this join, a relative one is added to it: "disks"
    // and "a.img" give "disks/a.img".
    const std::filesystem::path image = folder / name;
    std::error_code error;
    // This follows symbolic links, so a link counts as what it points to. The overload with an
    // error code reports a failure instead of throwing a filesystem_error, which ParseMachineFile
    // does not catch.
    const std::filesystem::file_status status = std::filesystem::status(image, error);
    // A missing file sets `error` as well, so both not_found cases must come before the general
    // one below, or their wording would not be reached. When NotVisibleToTheCheck has something to
    // say, its text takes the place of "no such file".
    if (status.type() == std::filesystem::file_type::not_found && !NotVisibleToTheCheck().empty())
        Refuse(key, "'" + image.string() + "' is " + NotVisibleToTheCheck());
    if (status.type() == std::filesystem::file_type::not_found)
        Refuse(key, "no such file '" + image.string() + "'");
    // What is left here is a lookup that failed for another reason, such as a folder on the way
    // that may not be searched.
    if (error) Refuse(key, "cannot look up '" + image.string() + "': " + error.message());
    if (status.type() != std::filesystem::file_type::regular &&
        status.type() != std::filesystem::file_type::block)
        Refuse(key, "'" + image.string() + "' is neither a regular file nor a block device");
    return image;
}

// A drive's table read with the folder its relative paths are taken from.
struct DriveReading {
    DriveConfig drive;
    std::filesystem::path folder;
};

using DriveKey = Key<DriveReading>;
// Within this unnamed namespace DriveKey now means the alias, which hides the header's function of
// the same name. The entries for cylinders and heads have no paragraph and share the one under
// sectors, so these three must stay together, with sectors last.
const DriveKey DriveKeys[] = {
    {{"image", "string: a path", "", "no default",
      "The disk: a raw image file or a block device, or a disk of an emulator\n"
      "or virtual machine ({{formats}}), in the *format* named, else as the\n"
      "probe's rule decides (see *format*). The\n"
      "file must exist, and be a regular file or a block device whatever\n"
      "*write_protected* says (a folder, a pipe or a character device such as\n"
      "_/dev/zero_ is refused, as is an empty name). It is opened for\n"
      "reading, and a raw disk for writing at the first write to it; the\n"
      "other formats are read-only (a write fails with BIOS status 03h, and\n"
      "one line on standard error gives the *qemu-img convert* commands that\n"
      "make a raw copy to write to and turn it into the format again). A\n"
      "recognised format that cannot be read ({{refused-formats}},\n"
      "an encrypted qcow image, a qcow2 image with an unknown feature) is\n"
      "refused with status 78 and the advice to make a raw copy with\n"
      "*qemu-img convert -O raw* (for an encrypted image, with its passphrase\n"
      "read from a file named in place of KEYFILE). An image the user may only read, or one\n"
      "without any write permission bit (even for root),\n"
      "is a write-protected disk. No DOS file call can open or create the\n"
      "file that holds a drive's disk (DOS error 5). Example:\n"
      "*image = \"floppy.img\"*"},
     0,
     0,
     [](DriveReading& reading, const toml::node& value, const std::string& key, const DriveKey&) {
         // The image is looked up while the machine file is being read, so a missing image refuses
         // the whole configuration. The lookup does not open it.
         reading.drive.image = ReadImagePath(value, key, reading.folder);
     }},
    {{"format", "string: a format's name, or *\"auto\"*", "", "default *\"auto\"*",
      "The disk's format, named ({{format-names}}): the disk is read in it\n"
      "whatever its content\n"
      "(*\"raw\"*: as raw bytes), and one that is not in it is refused with\n"
      "status 78. qemu-img's names are taken too (*\"vpc\"* for VHD, *\"qcow2\"*).\n"
      "With *\"auto\"*, or no *format*, the probe's rule decides: a block device\n"
      "(a loop device included) is raw; an image file whose first sector ends\n"
      "in 55h AAh, as a sector the PC boots, and also holds a format's header is\n"
      "refused with status 78 (\"... is both a boot sector and a qcow2 header:\n"
      "name its format\"); a format's header in the first sector tells that\n"
      "format; a VHD footer in the last sector alone is a fixed VHD, whose data\n"
      "before the footer is read as raw bytes; anything else is raw. A guest\n"
      "that writes its own disk writes those sectors too, so name the format\n"
      "of every image a check is to trust: *secwatch* says on standard error,\n"
      "in one line, when a disk's format came from its content.\n"
      "Example: *format = \"raw\"*"},
     0,
     0,
     [](DriveReading& reading, const toml::node& value, const std::string& key, const DriveKey&) {
         const std::string format = StringOf(value, key);
         // "auto" is settled before FormatNamed is asked, and ends the same way as leaving the key
         // out: the format is none and the probe's rule decides.
         if (format == "auto") reading.drive.format.reset();
         else if (const std::optional<ImageFormat> named = FormatNamed(format)) reading.drive.format = named;
         else
             Refuse(key, "unknown format '" + format + "' (" + FormatNames(", ") +
                             ", or auto to let the probe's rule decide)");
     }},
    {{"write_protected", "boolean", "", "default false",
      "The disk is write-protected: every write fails with BIOS status 03h.\n"
      "Example: *write_protected = true*"},
     0,
     0,
     [](DriveReading& reading, const toml::node& value, const std::string& key, const DriveKey&) {
         reading.drive.writeProtected = BooleanOf(value, key);
     }},
    {{"cylinders", "integer", "", "", ""},
     1,
     1024,
     [](DriveReading& reading, const toml::node& value, const std::string& key, const DriveKey& self) {
         // Each of the three geometry values is stored by itself and stays none when its key is
         // left out; nothing here asks for the other two. The ranges start at 1, so a zero count
         // does not get into the configuration.
         reading.drive.cylinders = static_cast<uint32_t>(IntegerOf(value, key, self));
     }},
    {{"heads", "integer", "", "", ""},
     1,
     256,
     [](DriveReading& reading, const toml::node& value, const std::string& key, const DriveKey& self) {
         // A count of 256 does not fit a uint8_t, so this member must stay wider than the head
         // number in an address.
         reading.drive.heads = static_cast<uint32_t>(IntegerOf(value, key, self));
     }},
    {{"sectors", "integer", "", "",
      "The disk's geometry, which decides where a cylinder-head-sector address\n"
      "lands in the image. Defaults: a diskette takes it from the image size\n"
      "for the standard sizes (160K 40/1/8, 180K 40/1/9, 320K 40/2/8, 360K\n"
      "40/2/9, 720K 80/2/9, 1.2M 80/2/15, 1.44M 80/2/18, 2.88M 80/2/36); an\n"
      "image of another size needs all three (a VHD diskette's size, rounded\n"
      "up to its own cylinders, counts as the standard size it came from). A\n"
      "hard disk takes its heads and sectors from its partition table, from\n"
      "the cylinder-head-sector addresses of its entries where they agree with\n"
      "the entries' sector numbers (255 and 63 on a disk partitioned by\n"
      "sfdisk), else 16 heads and 63 sectors; and the image's whole cylinders\n"
      "(at least 1, at most 1024). A value given here always wins. A request\n"
      "outside the geometry puts one line on stderr naming the drive, the\n"
      "address, the geometry and where each value came from.\n"
      "Example: *heads = 255*"},
     1,
     63,
     [](DriveReading& reading, const toml::node& value, const std::string& key, const DriveKey& self) {
         reading.drive.sectors = static_cast<uint32_t>(IntegerOf(value, key, self));
     }},
};

DriveConfig ReadDrive(const toml::table& table, const std::string& prefix,
                      const std::filesystem::path& folder) {
    DriveReading reading{{}, folder};
    // The table's existence makes the drive present, whatever is in it: an empty [drives.A] gives
    // a present drive with no image. A drive with no table keeps present at false.
    reading.drive.present = true;
    ReadKeys(table, prefix, DriveKeys, reading);
    return reading.drive;
}

// The names in this table are drive letters, so a wrong one is refused as no drive instead of as
// an unknown key. TOML allows a name once in a table, so no slot is filled twice. The letter is
// checked before its table is read, because it gives the index into config.drives.
void ReadDrives(const toml::table& table, MachineConfig& config, const std::filesystem::path& folder) {
    EachKey(table, [&](const std::string& letter, const toml::node& value) {
        const std::string key = "drives." + letter;
        const size_t index = DriveIndex(letter, key);
        config.drives[index] = ReadDrive(TableAt(value, key), key, folder);
    });
}

void ReadKeyNames(const toml::node& keys, MachineConfig& config) {
    const toml::array* names = keys.as_array();
    if (names == nullptr) Refuse("keyboard.keys", "must be an array of key names");
    // The list is set even when the array is empty. With keys = [] the keyboard is scripted and
    // has nothing typed, which differs from no keys at all, where the keys come from the terminal.
    config.keys.emplace();
    for (size_t index = 0; index < names->size(); ++index) {
        const std::string name = StringOf(*names->get(index), "keyboard.keys");
        const auto word = KeyWordOfName(name);
        if (!word) Refuse("keyboard.keys", "'" + name + "' is no key name");
        // Both vectors grow by one for each name, so the same index means the same key in both. An
        // unknown name has already refused the file, so there is no gap to mark. Code that
        // replaces one list has to replace the other.
        config.keys->push_back(name);
        config.keyWords.push_back(*word);
    }
}

using KeyboardKey = Key<MachineConfig>;
const KeyboardKey KeyboardKeys[] = {
    {{"keys", "array of strings: key names", "", "default none: the terminal's keys",
      "The keys typed, one each time the program reads the keyboard. When\n"
      "they are used up, each read acts as Ctrl-Break (after 64 such reads\n"
      "the run ends with status 255). Without *keys* the keys come from the\n"
      "terminal; with no terminal, a read acts as Ctrl-Break. *--keys*\n"
      "replaces this list. Key names:\n"
      "\n"
      "- a single printable character, as on a US keyboard (*\"y\"*, *\"Y\"*,\n"
      "  *\"1\"*, *\",\"*);\n"
      "- *Enter*, *Esc*, *Tab*, *Backspace*, *Space*;\n"
      "- *F1* to *F12*, *Up*, *Down*, *Left*, *Right*, *Home*, *End*, *PgUp*,\n"
      "  *PgDn*, *Ins*, *Del*;\n"
      "- *Alt+* or *Ctrl+* and a letter, as in *Alt+X* and *Ctrl+C*\n"
      "  (*Ctrl+C* is character 03h, not a break);\n"
      "- *Break*: Ctrl-Break (interrupt 1Bh is raised, the word 0000h queued).\n"
      "\n"
      "Example: *keys = [\"x\", \"n\"]*"},
     0,
     0,
     [](MachineConfig& config, const toml::node& value, const std::string&, const KeyboardKey&) {
         ReadKeyNames(value, config);
     }},
};

using AddressKey = Key<Chs>;
// These are addresses, not counts, so the upper bounds for cylinder and head are one less than in
// DriveKeys: 1023 against 1024 and 255 against 256. Sectors are numbered from 1, so 63 is the
// limit in both.
const AddressKey AddressKeys[] = {
    {{"cylinder", "integer", "", "default 0", ""},
     0,
     1023,
     [](Chs& address, const toml::node& value, const std::string& key, const AddressKey& self) {
         address.cylinder = static_cast<uint16_t>(IntegerOf(value, key, self));
     }},
    {{"head", "integer", "", "default 0", ""},
     0,
     255,
     [](Chs& address, const toml::node& value, const std::string& key, const AddressKey& self) {
         address.head = static_cast<uint8_t>(IntegerOf(value, key, self));
     }},
    {{"sector", "integer", "", "default 1", "The sector's address, as int 13h gives it."},
     1,
     63,
     [](Chs& address, const toml::node& value, const std::string& key, const AddressKey& self) {
         address.sector = static_cast<uint8_t>(IntegerOf(value, key, self));
     }},
};

// Parts that are left out keep the values a new Chs starts with, so { sector = 7 } changes the
// sector alone. The prefix carries the whole path, which makes a refusal name a key such as
// resident[1].hide.sector.
Chs ReadChs(const toml::node& node, const std::string& prefix) {
    Chs address;
    ReadKeys(TableAt(node, prefix), prefix, AddressKeys, address);
    return address;
}

template <typename ReadOne>
void EachEntry(const toml::node& node, const std::string& name, ReadOne readOne) {
    // An empty array is accepted and gives no entries. A single [fault] table is not an array and
    // is refused, with the double-bracket form in the message.
    const toml::array* entries = node.as_array();
    if (entries == nullptr) Refuse(name, "must be an array of tables ([[" + name + "]])");
    for (size_t index = 0; index < entries->size(); ++index) {
        // Entries are counted from 1 in refusals: the first fault is fault[1], at index 0 of the
        // array.
        const std::string prefix = name + "[" + std::to_string(index + 1) + "]";
        readOne(TableAt(*entries->get(index), prefix), prefix);
    }
}

using ResidentKey = Key<ResidentConfig>;
// Read in this order, whatever the file's: the kind first.
const ResidentKey ResidentKeys[] = {
    {{"kind", "string", "*\"stealth\"*", "required",
      "*stealth* hooks interrupt 13h and serves every read of one sector of\n"
      "one drive from another sector, chaining all other requests to the\n"
      "vector it found, as a stealth virus does."},
     0,
     0,
     [](ResidentConfig&, const toml::node& value, const std::string& key, const ResidentKey&) {
         // Stores nothing, since ResidentConfig has no member for the kind. The entry is there to
         // refuse other kinds and to put the key on the page. A second kind would need a member as
         // well as a name here.
         const std::string kind = StringOf(value, key);
         if (kind != "stealth") Refuse(key, "unknown resident '" + kind + "'");
     }},
    {{"drive", "string", "*\"A\"* to *\"D\"*", "default *\"C\"*", "The drive whose sector it hides."},
     0,
     0,
     [](ResidentConfig& resident, const toml::node& value, const std::string& key, const ResidentKey&) {
         resident.drive = DriveNumberNamed(value, key);
     }},
    {{"hide", "inline table { cylinder, head, sector }", "", "default { cylinder = 0, head = 0, sector = 1 }",
      "The sector whose reads it serves from *from*."},
     0,
     0,
     [](ResidentConfig& resident, const toml::node& value, const std::string& key, const ResidentKey&) {
         resident.hide = ReadChs(value, key);
     }},
    {{"from", "inline table { cylinder, head, sector }", "", "default { cylinder = 0, head = 0, sector = 1 }",
      "The sector it serves them from."},
     0,
     0,
     [](ResidentConfig& resident, const toml::node& value, const std::string& key, const ResidentKey&) {
         resident.from = ReadChs(value, key);
     }},
};

ResidentConfig ReadResident(const toml::table& table, const std::string& prefix) {
    // The same check as in ReadKeys, repeated because this function does not go through it:
    // ReadKeys goes by name, which would read drive, from and hide before kind.
    for (const auto& [name, value] : table)
        if (KeyNamed(ResidentKeys, name.str()) == nullptr) Refuse(Join(prefix, name.str()), "unknown key");
    if (table.get("kind") == nullptr) Refuse(prefix + ".kind", "missing");
    ResidentConfig resident;
    // Walks the key table instead of the file's table, so the kind is judged first: an entry with
    // an unknown kind and a bad drive is refused for its kind. Keys that are absent are skipped
    // and keep ResidentConfig's defaults, among them drive 80h, which is C.
    for (const ResidentKey& key : ResidentKeys)
        if (const toml::node* value = table.get(key.page.name))
            key.read(resident, *value, Join(prefix, key.page.name), key);
    return resident;
}

// Finds the kind by the exact name in Operations. It runs twice for each fault, from ReadFault and
// from the "on" entry of FaultKeys, with the same result. The loop falls through to Refuse, so no
// default kind is made up.
OperationKind OperationNamed(const std::string& name, const std::string& key) {
    for (const Operation& operation : Operations)
        if (operation.name == name) return operation.kind;
    Refuse(key, "unknown operation '" + name + "'");
}

// The kinds of operation as the page lists them: runs of operations with
// one description, each run's names and then its description.
std::string OperationKindsText() {
    // Builds the list from Operations, so the page follows that table. It begins "The kind of
    // operation: *disk-read*, *disk-write* (one int 13h ...), *file-open*, ": the first name gets
    // no description because its neighbour has the same one, and the second closes the run.
    std::string text = "The kind of operation: ";
    for (size_t index = 0; index < OperationKindCount; ++index) {
        const Operation& operation = Operations[index];
        text += "*" + std::string(operation.name) + "*";
        // The test for the last index comes first and keeps Operations[index + 1] inside the
        // array. Neighbours alone are compared, so operations that share a description must stand
        // next to each other to form one run.
        const bool runEnds =
            index + 1 == OperationKindCount || Operations[index + 1].description != operation.description;
        if (runEnds) text += " (" + std::string(operation.description) + ")";
        text += index + 1 == OperationKindCount ? "." : ", ";
    }
    return text;
}

using FaultKey = Key<FaultConfig>;
// The "on" entry must stay first: MachineFileKeys writes the generated list of operations into the
// first entry of this page, which is left without text here.
const FaultKey FaultKeys[] = {
    {{"on", "string", "", "required", ""},
     0,
     0,
     [](FaultConfig& fault, const toml::node& value, const std::string& key, const FaultKey&) {
         // Stores the value ReadFault has already stored. The entry is still needed, so that the
         // name is known to ReadKeys and appears on the page.
         fault.on = OperationNamed(StringOf(value, key), key);
     }},
    {{"nth", "integer", "", "default 1", "Which occurrence of that operation, from 1."},
     1,
     0xFFFFFFFF,
     [](FaultConfig& fault, const toml::node& value, const std::string& key, const FaultKey& self) {
         // The upper bound is the largest uint32_t, so the cast loses nothing.
         fault.nth = static_cast<uint32_t>(IntegerOf(value, key, self));
     }},
    {{"drive", "string", "*\"A\"* to *\"D\"*", "default any drive",
      "Count and strike only this drive's operations."},
     0,
     0,
     [](FaultConfig& fault, const toml::node& value, const std::string& key, const FaultKey&) {
         fault.drive = DriveNumberNamed(value, key);
     },
     FaultScope::DiskOnly},
    {{"status", "integer", "", "",
      "The BIOS status returned with the carry flag set; nothing is\n"
      "transferred. Example: *status = 0x80* (drive not ready)"},
     1,
     255,
     [](FaultConfig& fault, const toml::node& value, const std::string& key, const FaultKey& self) {
         fault.status = static_cast<uint8_t>(IntegerOf(value, key, self));
     },
     FaultScope::DiskOnly},
    {{"dos_error", "integer", "", "", "The call fails with this DOS error. Example: *dos_error = 5*"},
     1,
     255,
     [](FaultConfig& fault, const toml::node& value, const std::string& key, const FaultKey& self) {
         fault.dosError = static_cast<uint16_t>(IntegerOf(value, key, self));
     },
     FaultScope::FileOnly},
    {{"critical", "integer", "", "",
      "Critical error N (one of DOS's critical-error codes) is raised through\n"
      "interrupt 24h; Fail gives DOS error 83, Retry and Ignore let the call go\n"
      "on, Abort ends the run with 255."},
     0,
     LastCriticalError,
     [](FaultConfig& fault, const toml::node& value, const std::string& key, const FaultKey& self) {
         // Code 0 is in the range, so a plain number could not tell "critical = 0" from no key at
         // all; the optional can. The same holds for stored, where 0 bytes is a valid choice.
         fault.critical = static_cast<uint8_t>(IntegerOf(value, key, self));
     },
     FaultScope::FileOnly},
    {{"stored", "integer", "", "", "Only this many bytes are stored: fewer than the tools' 512-byte blocks."},
     0,
     LargestShortWrite,
     [](FaultConfig& fault, const toml::node& value, const std::string& key, const FaultKey& self) {
         fault.stored = static_cast<uint16_t>(IntegerOf(value, key, self));
     },
     FaultScope::ShortWriteOnly},
    {{"break", "boolean", "", "default false", "Ctrl-Break is pressed during the operation."},
     0,
     0,
     [](FaultConfig& fault, const toml::node& value, const std::string& key, const FaultKey&) {
         fault.pressBreak = BooleanOf(value, key);
     },
     FaultScope::AnyKind},
    {{"ctrl_c", "boolean", "", "default false",
      "DOS notices Ctrl-C during the call (interrupt 23h is raised)."},
     0,
     0,
     [](FaultConfig& fault, const toml::node& value, const std::string& key, const FaultKey&) {
         fault.ctrlC = BooleanOf(value, key);
     },
     FaultScope::FileOnly},
};

// The operation is read first: which keys the entry may have depends on it.
FaultConfig ReadFault(const toml::table& table, const std::string& prefix) {
    const toml::node* on = table.get("on");
    if (on == nullptr) Refuse(prefix + ".on", "missing");
    FaultConfig fault;
    // Read ahead of the other keys, so a missing or unknown operation is reported before anything
    // else in the entry, an unknown key included.
    fault.on = OperationNamed(StringOf(*on, prefix + ".on"), prefix + ".on");
    const FaultEffects effects = OperationOf(fault.on).effects;
    for (const auto& [name, value] : table) {
        const FaultKey* key = KeyNamed(FaultKeys, name.str());
        // A key that does not go with the operation gets the same refusal as a misspelled one.
        // With on = "file-write" the key stored is accepted; with on = "file-read" it is unknown,
        // because that operation's effects are File and not ShortFile.
        if (key == nullptr || !InScope(key->scope, effects)) Refuse(Join(prefix, name.str()), "unknown key");
    }
    // The keys in the entry have passed the check by now, so this call reads values. Its own check
    // for unknown names finds nothing more to refuse.
    ReadKeys(table, prefix, FaultKeys, fault);
    // Each has_value counts as 0 or 1. The break and ctrl_c keys are left out of the sum, so they
    // may go along with one of the four: dos_error = 5 with break = true is accepted, dos_error =
    // 5 with critical = 2 is refused.
    const int effectCount = fault.status.has_value() + fault.dosError.has_value() +
                            fault.critical.has_value() + fault.stored.has_value();
    if (effectCount > 1) Refuse(prefix, "give only one of status, dos_error, critical and stored");
    // Looks at the values and not at which keys were given, so an entry with nothing but break =
    // false is still refused. For console-write and key-read, break = true is the one way to pass,
    // as the other effects are out of their scope.
    if (effectCount == 0 && !fault.pressBreak && !fault.ctrlC) Refuse(prefix, "the fault has no effect");
    return fault;
}

// The top level, read with the folder that relative paths are taken from.
struct MachineReading {
    MachineConfig config;
    std::filesystem::path folder;
};

using TopKey = Key<MachineReading>;
// ReadKeys on this array walks the whole file: an entry for a scalar stores it, and an entry for a
// table or an array hands its node to the reader of that part, which calls ReadKeys or its like
// one level down.
const TopKey TopKeys[] = {
    {{"bios", "string", "*\"at\"* or *\"xt-hdc\"*", "default *\"at\"*",
      "The BIOS profile: which computer this is. It fixes the ROM addresses\n"
      "of the disk routine behind interrupt 13h, the vector of interrupt 40h\n"
      "and the code bytes at those entries, so a *secwatch* installed on one\n"
      "profile fails its installation check on the other.\n"
      "\n"
      "- *at*: an AT-class BIOS; int 13h at F000:2E8A, int 40h at F000:EC59.\n"
      "- *xt-hdc*: an XT with a hard-disk controller ROM; int 13h at\n"
      "  C800:07A3, int 40h at F000:EC59.\n"
      "\n"
      "Example: *bios = \"xt-hdc\"*"},
     0,
     0,
     [](MachineReading& reading, const toml::node& value, const std::string&, const TopKey&) {
         reading.config.bios = ProfileOf(value);
     }},
    {{"disk_extensions", "boolean", "", "default true",
      "Whether the BIOS has the extended disk services for the hard disks:\n"
      "interrupt 13h function 41h (with BX = 55AAh, it answers BX = AA55h,\n"
      "AH = 30h and CX = 1) and 42h (extended read, by LBA, from a 16-byte disk\n"
      "address packet at DS:SI, the count done written back into it), through\n"
      "the vector and the ROM entry alike. A diskette, a missing drive or a\n"
      "packet shorter than 16 bytes gives the carry flag and status 01h, an LBA\n"
      "past the disk's end 04h. The programs use them only for an active\n"
      "partition whose start is the mark written for a partition beyond\n"
      "cylinder 1023 (cylinder 1023, sector 63); with *false*, both functions\n"
      "fail with status 01h, as on a BIOS without them, and reading such a\n"
      "boot sector ends in \"Disk read error\", with one line on stderr that\n"
      "says so. Example: *disk_extensions = false*"},
     0,
     0,
     [](MachineReading& reading, const toml::node& value, const std::string& key, const TopKey&) {
         reading.config.diskExtensions = BooleanOf(value, key);
     }},
    {{"dma_boundary", "boolean", "", "default false",
      "Whether the BIOS refuses a disk transfer whose buffer crosses a 64 KiB\n"
      "physical boundary (16 times the segment plus the offset running across\n"
      "a multiple of 10000h), as the BIOS of many PCs does, the DMA controller counting\n"
      "within 64 KiB pages: with *true*, interrupt 13h functions 02h, 03h and\n"
      "42h fail such a read or write with the carry flag and status 09h,\n"
      "nothing transferred, with one line on stderr that says so. Together\n"
      "with *program_segment* it shows whether a program keeps its transfers\n"
      "off the boundary. Example: *dma_boundary = true*"},
     0,
     0,
     [](MachineReading& reading, const toml::node& value, const std::string& key, const TopKey&) {
         reading.config.dmaBoundary = BooleanOf(value, key);
     }},
    {{"program_segment", "integer", "", "default 0x1000",
      "The segment DOS loads the program at, as the BIOS sees its storage:\n"
      "the buffers a program hands to interrupt 13h lie in this segment, at\n"
      "offsets 4000h and up. Below 0C00h the buffers' 48 KiB run across the\n"
      "64 KiB boundary at 10000h, as on a PC whose DOS and drivers leave the\n"
      "program there. Example: *program_segment = 0x0B80*"},
     0x0800,
     0x1000,
     [](MachineReading& reading, const toml::node& value, const std::string& key, const TopKey& self) {
         // Following the page's figures, 0x0B80 puts offset 4000h at physical 0F800h, and 48 KiB
         // from there run across 10000h. At 0x0C00 the same offset falls on 10000h exactly, so the
         // buffers start at the boundary instead of crossing it.
         reading.config.programSegment = static_cast<uint16_t>(IntegerOf(value, key, self));
     }},
    {{"screen", "table", "", "", "See *[screen]*."},
     0,
     0,
     [](MachineReading& reading, const toml::node& value, const std::string& key, const TopKey&) {
         reading.config.screen = ReadScreen(TableAt(value, key));
     }},
    {{"drives", "table of tables", "", "", "See *[drives.A] ... [drives.D]*."},
     0,
     0,
     [](MachineReading& reading, const toml::node& value, const std::string& key, const TopKey&) {
         ReadDrives(TableAt(value, key), reading.config, reading.folder);
     }},
    {{"keyboard", "table", "", "", "See *[keyboard]*."},
     0,
     0,
     [](MachineReading& reading, const toml::node& value, const std::string& key, const TopKey&) {
         const toml::table& table = TableAt(value, key);
         // KeyboardKeys is written for MachineConfig itself, since key names need no folder, so
         // the inner config is passed and not the reading.
         ReadKeys(table, key, KeyboardKeys, reading.config);
     }},
    {{"resident", "array of tables", "", "", "See *[[resident]]*."},
     0,
     0,
     [](MachineReading& reading, const toml::node& value, const std::string& key, const TopKey&) {
         EachEntry(value, key, [&](const toml::table& table, const std::string& prefix) {
             // The entries are appended in the order of the file's array. Should a later one be
             // refused, the exception drops the whole configuration, and no half-read list gets
             // out.
             reading.config.residents.push_back(ReadResident(table, prefix));
         });
     }},
    {{"fault", "array of tables", "", "", "See *[[fault]]*."},
     0,
     0,
     [](MachineReading& reading, const toml::node& value, const std::string& key, const TopKey&) {
         EachEntry(value, key, [&](const toml::table& table, const std::string& prefix) {
             reading.config.faults.push_back(ReadFault(table, prefix));
         });
     }},
};

MachineConfig ReadMachine(const toml::table& root, const std::filesystem::path& folder) {
    // Starts from the defaults in MachineConfig, and a key that is absent leaves its default in
    // place. An empty file is therefore a valid machine: the AT profile with none of the four
    // drives present.
    MachineReading reading{{}, folder};
    ReadKeys(root, "", TopKeys, reading);
    return reading.config;
}

// The refusal stays one line: control characters quoted from the file (a
// key's name, a value, the parser's view of a bad byte) are shown escaped.
std::string OneLine(const std::string& text) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string line;
    for (const char character : text) {
        // A plain char may be signed. Without this cast the first byte of a UTF-8 letter, such as
        // C3h, could be negative, pass for a control character and give an index below zero into
        // Digits. Bytes from 80h up are kept as they are, so names beyond ASCII stay readable.
        const auto byte = static_cast<unsigned char>(character);
        if (byte >= 0x20 && byte != 0x7F) {
            line += character;
            continue;
        }
        line += "\\x";
        // High nibble first: a line feed, 0Ah, becomes \x0A. A backslash in the text is not
        // doubled, so the result is meant for reading and cannot be turned back without doubt.
        line += Digits[byte >> 4];
        line += Digits[byte & 0x0F];
    }
    return line;
}

// The whole line is escaped, the file name too. A result looks like "bootward: machine file
// pc.toml: screen.mode: must be from 0 to 255, not 300".
std::string RefusalLine(const std::string& fileName, const std::string& where, const std::string& problem) {
    return OneLine("bootward: machine file " + fileName + ": " + where + ": " + problem);
}

// The text of the machine file open at `fd`, checked on the open file: a
// device that never ends is never read.
Refusable<std::string> ReadOpenMachineText(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return Refusal(std::string("cannot be read: ") + std::strerror(errno));
    // A folder can be opened for reading as well and is turned away here, before the first read.
    if (!S_ISREG(status.st_mode)) return Refusal("is not a regular file");
    // A file of exactly 1048576 bytes passes; one byte more is refused without reading any of it.
    if (static_cast<uintmax_t>(status.st_size) > LargestMachineFile)
        return Refusal("is " + std::to_string(status.st_size) + " bytes long; a machine file has at most " +
                       std::to_string(LargestMachineFile));
    std::string text;
    // The size is a hint for the memory and does not end the loop, which runs until read returns
    // 0. A file that reports fewer bytes than it yields, as those under /proc do, is read whole up
    // to the limit.
    text.reserve(static_cast<size_t>(status.st_size));
    char block[4096];
    // Read on past the limit by one block at most: a file that grew since
    // the look is refused too.
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        // A signal that arrives before any data is no failure; the same read is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Refusal(std::string("cannot be read: ") + std::strerror(errno));
        if (got == 0) return text;
        text.append(block, static_cast<size_t>(got));
        if (text.size() > LargestMachineFile)
            return Refusal("is longer than " + std::to_string(LargestMachineFile) + " bytes");
    }
}

// The machine file's text, or why it cannot be one. Plain system calls: a
// file stream would first set up the C++ locales, which costs a run more
// than reading and parsing the whole file. Opened without waiting, so a
// pipe in its place is refused instead of waited on.
Refusable<std::string> ReadMachineText(const std::filesystem::path& path) {
    // O_NOCTTY keeps a terminal named by mistake from becoming the controlling one, and O_CLOEXEC
    // keeps the descriptor out of programs started by exec.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return Refusal(std::string("cannot be read: ") + FileProblem(errno));
    Refusable<std::string> text = ReadOpenMachineText(fd);
    // The result holds its own copy of the text, so the descriptor is no longer needed. Both
    // outcomes of ReadOpenMachineText, text or refusal, return to this line, which is why that
    // function does not close the file itself.
    close(fd);
    return text;
}

}  // namespace

ParseResult ParseMachineFile(std::string_view text, const std::string& fileName,
                             const std::filesystem::path& folder) {
    try {
        // The syntax of the whole text comes first: with a syntax error on the last line, no key
        // is checked. A key given twice is a syntax error in TOML too, so the readers do not meet
        // duplicates.
        const toml::table root = toml::parse(text, fileName);
        return ReadMachine(root, folder);
    } catch (const toml::parse_error& error) {
        return Refusal(RefusalLine(fileName, "line " + std::to_string(error.source().begin.line),
                                   "syntax error: " + std::string(error.description())));
    } catch (const KeyRefusal& refusal) {
        // A syntax error is placed by its line, a refused value by its key. The key can be empty:
        // a quoted empty name at the top level, "" = 1, joins to nothing and is shown as (top).
        return Refusal(RefusalLine(fileName, refusal.key.empty() ? "(top)" : refusal.key, refusal.problem));
    }
}

std::vector<MachineKeyPage> MachineFileKeys(std::string_view table) {
    if (table == "screen") return PageOf(ScreenKeys);
    if (table == "drives") return PageOf(DriveKeys);
    if (table == "keyboard") return PageOf(KeyboardKeys);
    if (table == "resident") return PageOf(ResidentKeys);
    if (table == "address") return PageOf(AddressKeys);
    if (table == "fault") {
        std::vector<MachineKeyPage> page = PageOf(FaultKeys);
        // Relies on "on" being the first entry of FaultKeys. The text is put together here because
        // it comes from Operations and not from the key table.
        page.front().text = OperationKindsText();
        return page;
    }
    if (table.empty()) return PageOf(TopKeys);
    // A table name not listed above gives an empty page and no error, so a new table needs a line
    // here to be documented.
    return {};
}

ParseResult LoadMachineFile(const std::filesystem::path& path) {
    Refusable<std::string> read = ReadMachineText(path);
    // The reading functions give the bare problem, such as "is not a regular file", so the program
    // and the file are named here. Refusals from ParseMachineFile carry that beginning already and
    // are passed on unchanged.
    if (read.Refused())
        return Refusal(OneLine(std::move(read).Context("bootward: machine file " + path.string()).Why()));
    // A reference into `read`, which has to outlive the parse below; the parser gets a view of
    // this text and not a copy.
    const std::string& text = read.Value();
    std::filesystem::path folder = path.parent_path();
    // The parent of a bare name such as "pc.toml" is empty. With "." in its place an image "a.img"
    // is looked up in the working directory, and refusals show it as ./a.img.
    if (folder.empty()) folder = ".";
    return ParseMachineFile(text, path.string(), folder);
}

}  // namespace bootward::vpc
