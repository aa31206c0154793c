// SPDX-License-Identifier: MIT
// Boots of SeaBIOS (QEMU) and the Bochs BIOS into the test loader.
#include "tests/bios/bios_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace bootward::test {
namespace {

constexpr int EmulatorSeconds = 20;  // a boot takes about a second
constexpr size_t NameLength = 14;
constexpr size_t MaxFiles = 16;
constexpr size_t MaxFileBytes = 0x4000;
constexpr size_t MaxKeys = 15;
constexpr size_t MaxPayloadBytes = 0xC000;  // the loader addresses it within its own segment
constexpr size_t ScreenBytes = 4000;
// What the BIOS loads of the boot image (the Bochs BIOS fails to boot an
// image of 36 KiB that way); the loader reads the rest itself.
constexpr size_t BiosLoadedBytes = 4096;
constexpr std::string_view Sync = "BWLOADER";

std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

std::string Upper(std::string text) {
    for (char& character : text)
        character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    return text;
}

std::string FarText(const uint8_t* bytes) {
    char text[10];
    std::snprintf(text, sizeof text, "%04X:%04X", bytes[2] | bytes[3] << 8, bytes[0] | bytes[1] << 8);
    return text;
}

// Scan codes of the letters a to z, for keys typed as characters.
constexpr uint8_t LetterScanCodes[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                         0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                         0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// The BIOS key word (scan code high, character low) of a key as the host names it.
uint16_t KeyWord(const std::string& key) {
    if (key == "F1") return 0x3B00;
    if (key == "Enter") return 0x1C0D;
    if (key == "Esc") return 0x011B;
    if (key.size() == 1 && std::isalpha(static_cast<unsigned char>(key[0]))) {
        const int letter = std::tolower(static_cast<unsigned char>(key[0])) - 'a';
        return static_cast<uint16_t>(LetterScanCodes[letter] << 8 | static_cast<uint8_t>(key[0]));
    }
    ADD_FAILURE() << "no key word for " << key;
    return 0;
}

void PutWord(Bytes& bytes, uint16_t word) {
    bytes.push_back(static_cast<uint8_t>(word));
    bytes.push_back(static_cast<uint8_t>(word >> 8));
}

void PutName(Bytes& bytes, const std::string& name) {
    for (size_t index = 0; index < NameLength; ++index)
        bytes.push_back(index < name.size() ? static_cast<uint8_t>(name[index]) : 0);
}

void PadTo(Bytes& bytes, size_t multiple) {
    while (bytes.size() % multiple != 0) bytes.push_back(0);
}

// Bochs started with its debugger at the prompt: the command file continues.
constexpr const char* BochsContinue = "c\n";

}  // namespace

std::string BiosName(Bios bios) {
    return bios == Bios::SeaBios ? "SeaBIOS in QEMU" : "the Bochs BIOS in Bochs";
}

BiosSession::BiosSession(Bios bios, std::filesystem::path folder) : bios_(bios), folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_ / "iso");
}

std::string BiosSession::Missing() const {
    if (!std::filesystem::exists(BOOTWARD_LOADER)) return "the test loader was not built (nasm missing)";
    if (std::string(BOOTWARD_XORRISO).empty()) return "xorriso not found: no boot CD-ROM can be made";
    if (bios_ == Bios::SeaBios) {
        if (std::string(BOOTWARD_QEMU).empty()) return "qemu-system-i386 not found (Debian: qemu-system-x86)";
        if (std::system(BOOTWARD_QEMU " -version > /dev/null 2>&1") != 0)
            return "qemu-system-i386 cannot start";
        return "";
    }
    if (std::string(BOOTWARD_BOCHS).empty()) return "bochs not found (Debian: bochs, bochs-term)";
    if (std::string(BOOTWARD_BOCHS_BIOS).empty()) return "the Bochs BIOS not found (Debian: bochsbios)";
    if (std::string(BOOTWARD_BOCHS_VGABIOS).empty()) return "the VGA BIOS not found (Debian: vgabios)";
    if (std::string(BOOTWARD_SCRIPT).empty())
        return "script not found: Bochs's terminal display needs a terminal";
    return "";
}

void BiosSession::AddProgram(const std::string& name) {
    for (const char* directory : {BOOTWARD_DOS_DIR, BOOTWARD_DOS_TEST_DIR}) {
        const auto source = std::filesystem::path(directory) / name;
        if (!std::filesystem::exists(source)) continue;
        AddFile(name, ReadBytes(source));
        return;
    }
    ADD_FAILURE() << "no DOS program " << name << " was built";
}

void BiosSession::AddFile(const std::string& name, const Bytes& bytes) { files_[Upper(name)] = bytes; }

void BiosSession::SetFloppy(const std::filesystem::path& image, bool writeProtected) {
    floppy_ = image;
    floppyWriteProtected_ = writeProtected;
}

void BiosSession::SetHardDisk(const std::filesystem::path& image, uint64_t cylinders) {
    hardDisk_ = image;
    cylinders_ = cylinders;
}

Bytes BiosSession::File(const std::string& name) const {
    const auto found = files_.find(Upper(name));
    return found == files_.end() ? Bytes{} : found->second;
}

bool BiosSession::HasFile(const std::string& name) const { return files_.count(Upper(name)) != 0; }

std::string BiosSession::EmulatorLog() const {
    const Bytes log = ReadBytes(folder_ / (bios_ == Bios::SeaBios ? "qemu.log" : "bochs.log"));
    std::string text(log.begin(), log.end());
    if (text.size() > 4000) text = "..." + text.substr(text.size() - 4000);
    return text;
}

// The loader, then the files and the runs (the layout heads loader.asm).
void BiosSession::MakeBootImage(const std::vector<BiosStep>& steps) {
    Bytes image = ReadBytes(BOOTWARD_LOADER);
    PadTo(image, 16);
    const size_t payloadStart = image.size();
    ASSERT_LE(files_.size(), MaxFiles);
    ASSERT_LE(steps.size(), 255u);
    image.push_back(static_cast<uint8_t>(files_.size()));
    image.push_back(static_cast<uint8_t>(steps.size()));
    PadTo(image, 16);
    for (const auto& [name, bytes] : files_) {
        ASSERT_LT(name.size(), NameLength) << name;
        ASSERT_LE(bytes.size(), MaxFileBytes) << name;
        PutName(image, name);
        PutWord(image, static_cast<uint16_t>(bytes.size()));
        image.insert(image.end(), bytes.begin(), bytes.end());
        PadTo(image, 16);
    }
    for (const BiosStep& step : steps) {
        const size_t space = step.command.find(' ');
        const std::string program = Upper(step.command.substr(0, space));
        const std::string tail = space == std::string::npos ? "" : step.command.substr(space);
        ASSERT_LT(program.size(), NameLength) << program;
        ASSERT_LE(step.keys.size(), MaxKeys);
        ASSERT_LE(tail.size(), 126u);
        PutName(image, program);
        image.push_back(static_cast<uint8_t>(step.keys.size()));
        image.push_back(step.raise);
        for (size_t index = 0; index < 16; ++index)
            PutWord(image, index < step.keys.size() ? KeyWord(step.keys[index]) : 0);
        Bytes tailField(128, 0);
        tailField[0] = static_cast<uint8_t>(tail.size());
        std::copy(tail.begin(), tail.end(), tailField.begin() + 1);
        tailField[1 + tail.size()] = '\r';
        image.insert(image.end(), tailField.begin(), tailField.end());
    }
    ASSERT_LE(image.size() - payloadStart, MaxPayloadBytes) << "the loader's files take too much room";
    PadTo(image, 2048);
    if (image.size() < BiosLoadedBytes) image.resize(BiosLoadedBytes, 0);
    WriteBytes(folder_ / "iso" / "LOADER.IMG", image);
    std::filesystem::remove(folder_ / "boot.iso");
    // The BIOS loads the first 4 KiB; the boot information table tells the
    // loader where the rest is.
    Shell("cd " + Quoted(folder_) +
          " && " BOOTWARD_XORRISO
          " -as mkisofs -quiet -o boot.iso -b LOADER.IMG -no-emul-boot -boot-load-size " +
          std::to_string(BiosLoadedBytes / 512) + " -boot-info-table iso > xorriso.log 2>&1");
}

// TCG: a KVM start costs seconds on a machine that is itself virtual, more
// than a whole run under TCG.
std::string BiosSession::QemuCommand() const {
    std::string command = "cd " + Quoted(folder_) + " && timeout " + std::to_string(EmulatorSeconds) +
                          " " BOOTWARD_QEMU
                          " -display none -nodefaults -vga std -m 4 -accel tcg -no-reboot"
                          " -debugcon file:loader.out -device isa-debug-exit,iobase=0xf4,iosize=4";
    if (!floppy_.empty())
        command += " -drive file=" + floppy_.string() + ",if=floppy,format=raw,index=0" +
                   (floppyWriteProtected_ ? ",readonly=on" : "");
    if (!hardDisk_.empty()) command += " -drive file=" + hardDisk_.string() + ",if=ide,index=0,format=raw";
    command +=
        " -drive file=boot.iso,if=ide,index=2,media=cdrom,format=raw,readonly=on -boot d"
        " < /dev/null > qemu.log 2>&1";
    return command;
}

// Bochs's terminal display wants a terminal: script gives it one, and the
// port E9h output comes on its standard output, behind its banner.
std::string BiosSession::BochsCommand() const {
    std::string configuration =
        "megs: 16\nromimage: file=" BOOTWARD_BOCHS_BIOS "\nvgaromimage: file=" BOOTWARD_BOCHS_VGABIOS "\n";
    if (!floppy_.empty())
        configuration += "floppya: 1_44=" + floppy_.string() + ", status=inserted" +
                         (floppyWriteProtected_ ? ", write_protected=1" : "") + "\n";
    if (!hardDisk_.empty())
        configuration += "ata0-master: type=disk, path=" + hardDisk_.string() +
                         ", mode=flat, cylinders=" + std::to_string(cylinders_) +
                         ", heads=16, spt=63, translation=lba\n";
    configuration +=
        "ata1-master: type=cdrom, path=boot.iso, status=inserted\nboot: cdrom\n"
        "clock: sync=none, time0=946681200\ndisplay_library: term\nport_e9_hack: enabled=1\n"
        "speaker: enabled=0\nlog: bochs.log\npanic: action=fatal\nerror: action=report\n"
        "info: action=ignore\ndebug: action=ignore\n";
    std::ofstream(folder_ / "bochsrc", std::ios::binary) << configuration;
    std::ofstream(folder_ / "continue.rc", std::ios::binary) << BochsContinue;
    return "cd " + Quoted(folder_) + " && TERM=vt100 timeout " + std::to_string(EmulatorSeconds) +
           " " BOOTWARD_SCRIPT " -qfec '" BOOTWARD_BOCHS
           " -q -f bochsrc -rc continue.rc > loader.out 2> bochs.err' /dev/null"
           " < /dev/null > script.log 2>&1";
}

std::vector<BiosRun> BiosSession::Run(const std::vector<BiosStep>& steps) {
    std::vector<BiosRun> runs(steps.size());
    MakeBootImage(steps);
    if (::testing::Test::HasFatalFailure()) return runs;
    std::filesystem::remove(folder_ / "loader.out");
    const std::string command = bios_ == Bios::SeaBios ? QemuCommand() : BochsCommand();
    std::system(
        command.c_str());  // QEMU ends with 1 through isa-debug-exit, Bochs with 1 on its shutdown port
    ReadRecords(ReadBytes(folder_ / "loader.out"), runs);
    return runs;
}

void BiosSession::ReadRecords(const Bytes& stream, std::vector<BiosRun>& runs) {
    const auto synced = std::search(stream.begin(), stream.end(), Sync.begin(), Sync.end());
    if (synced == stream.end()) {
        ADD_FAILURE() << BiosName(bios_) << ": the loader sent nothing\n" << EmulatorLog();
        return;
    }
    size_t at = static_cast<size_t>(synced - stream.begin()) + Sync.size();
    auto has = [&](size_t count) { return at + count <= stream.size(); };
    std::vector<uint16_t> refused;
    bool ended = false;
    while (!ended && has(1)) {
        const char tag = static_cast<char>(stream[at++]);
        const uint8_t* field = stream.data() + at;
        if (tag == 'B' && has(13)) {
            boot_.reported = true;
            boot_.int13 = FarText(field);
            boot_.int40 = FarText(field + 4);
            boot_.record.assign(field + 4, field + 8);                       // int 40h
            boot_.record.insert(boot_.record.end(), field, field + 4);       // int 13h
            boot_.record.insert(boot_.record.end(), field + 8, field + 12);  // its first bytes
            boot_.bootDrive = field[12];
            at += 13;
        } else if (tag == 'U' && has(2)) {
            refused.push_back(static_cast<uint16_t>(field[0] | field[1] << 8));
            at += 2;
        } else if (tag == 'R' && has(22 + ScreenBytes)) {
            const size_t index = field[0];
            at += 22 + ScreenBytes;
            if (index >= runs.size()) continue;
            BiosRun& run = runs[index];
            run.reported = true;
            run.exitCode = field[1];
            run.ending = field[2];
            run.screen.cursorColumn = field[3] + 1;
            run.screen.cursorRow = field[4] + 1;
            run.screen.mode = field[5];
            run.screen.int13 = FarText(field + 6);
            run.screen.int1B = FarText(field + 10);
            run.int23 = FarText(field + 14);
            run.int24 = FarText(field + 18);
            std::copy_n(field + 22, ScreenBytes, run.screen.cells.begin());
            run.refusedCalls = refused;
            refused.clear();
        } else if (tag == 'F' && has(NameLength + 2)) {
            const std::string name(reinterpret_cast<const char*>(field),
                                   strnlen(reinterpret_cast<const char*>(field), NameLength));
            const size_t size = field[NameLength] | field[NameLength + 1] << 8;
            at += NameLength + 2;
            if (!has(size)) break;
            files_[name] = Bytes(stream.begin() + at, stream.begin() + at + size);
            at += size;
        } else if (tag == 'L' && has(1)) {
            ADD_FAILURE() << BiosName(bios_)
                          << ": the loader could not read its files from the CD-ROM (status " << int(field[0])
                          << ")";
            return;
        } else if (tag == 'E') {
            ended = true;
        } else {
            break;
        }
    }
    if (!ended) ADD_FAILURE() << BiosName(bios_) << ": the loader's output ends early\n" << EmulatorLog();
}

}  // namespace bootward::test
