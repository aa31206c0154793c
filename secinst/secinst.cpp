// SPDX-License-Identifier: MIT
// secinst: records the computer it runs on (int 40h vector, ROM disk entry
// and the entry's first four bytes) into the compare tool's program file.
#include <cstdint>
#include <string_view>

#include "platform/dos_files.h"
#include "platform/hooks.h"
#include "platform/interrupts.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "secinst/exit_status.h"
#include "shared/command_tail.h"
#include "shared/install_record.h"
#include "shared/text.h"

using namespace std::string_view_literals;

namespace bootward {

namespace {

using platform::AccessDenied;
using platform::FileNotFound;
using platform::NoError;
using platform::PathNotFound;
constexpr uint16_t BlockSize = 2048;
constexpr uint16_t NameCapacity = 255;

enum class Stream : uint8_t { Output, Error };

uint8_t Block[BlockSize];
char SiblingName[NameCapacity];
std::string_view ProgramFile;

struct RecordSearch {
    uint32_t wordsOffset;
    uint16_t records;
    uint32_t fileLength;
};

void Put(Stream stream, char character) {
    if (stream == Stream::Output) {
        platform::WriteStandardOutput(character);
        return;
    }
    platform::WriteStandardError(character);
}

void Put(Stream stream, std::string_view text) {
    for (char character : text) Put(stream, character);
}

// The program file's name in a line: whole up to NameShown characters, a
// longer one cut in its middle ("C:\TOOLS\...\SECWATCH.COM"), so that the
// line stays within a screen's width; the file itself is the name as given.
constexpr size_t NameShown = 60;
constexpr size_t NameHead = 28;

void PutName(Stream stream, std::string_view name) {
    if (name.size() <= NameShown) return Put(stream, name);
    Put(stream, name.substr(0, NameHead));
    Put(stream, "..."sv);
    Put(stream, name.substr(name.size() - (NameShown - NameHead - 3)));
}

void PutHex(Stream stream, uint16_t value, uint8_t digits) {
    char text[4];
    FillHex(text, value, digits);
    Put(stream, std::string_view(text, digits));
}

void PutAddress(Stream stream, platform::FarAddress address) {
    PutHex(stream, address.segment, 4);
    Put(stream, ':');
    PutHex(stream, address.offset, 4);
}

[[noreturn]] void End(uint8_t exitCode) {
    platform::RemoveHooks();
    platform::ExitProgram(exitCode);
}

// Every refusal: "secinst: ", the program file (none before it is taken),
// the problem, and the DOS error when there is one.
[[noreturn]] void Refuse(std::string_view problem, uint16_t dosError = NoError) {
    Put(Stream::Error, "secinst: "sv);
    PutName(Stream::Error, ProgramFile);
    Put(Stream::Error, problem);
    if (dosError != NoError) {
        Put(Stream::Error, " (DOS error "sv);
        Put(Stream::Error, DecimalOf(dosError).View());
        Put(Stream::Error, ')');
    }
    Put(Stream::Error, "\r\n"sv);
    End(Refused);
}

void TakeProgramFile() {
    SplitProgramCommandTail();
    if (ArgumentCount() > 1) Refuse("one program file at most; call: secinst [PROGRAM]"sv);
    if (ArgumentCount() == 1) {
        ProgramFile = Argument(1);
        return;
    }
    const uint16_t length = platform::SiblingProgramName("SECWATCH", SiblingName, NameCapacity);
    if (length == 0) Refuse("the compare tool's program file cannot be named"sv);
    ProgramFile = std::string_view(SiblingName, length);
}

// Opens for reading and writing in every pass, so a file that cannot be
// written is refused before anything is read or changed.
platform::FileHandle OpenProgramFile() {
    const platform::OpenResult opened = platform::OpenFile(
        ProgramFile.data(), static_cast<uint16_t>(ProgramFile.size()), platform::AccessMode::ReadWrite);
    if (opened.error == NoError) return opened.handle;
    if (opened.error == FileNotFound || opened.error == PathNotFound) Refuse(" does not exist"sv);
    if (opened.error == AccessDenied) Refuse(" cannot be written"sv);
    Refuse(" cannot be opened"sv, opened.error);
}

uint16_t ReadProgramBlock(platform::FileHandle handle, uint16_t count) {
    const platform::CountResult read = platform::ReadFile(handle, Block, count);
    if (read.error != NoError) Refuse(" cannot be read"sv, read.error);
    return read.count;
}

// The marker's bytes are all different, so a failed partial match can only
// restart at the byte that broke it.
RecordSearch FindRecord(platform::FileHandle handle) {
    RecordSearch search{0, 0, 0};
    uint32_t position = 0;
    uint16_t matched = 0;
    for (;;) {
        const uint16_t count = ReadProgramBlock(handle, BlockSize);
        search.fileLength = position;
        if (count == 0) return search;
        for (uint16_t index = 0; index < count; ++index, ++position) {
            const uint8_t byte = Block[index];
            if (byte != InstallMarkerByte(matched)) {
                matched = byte == InstallMarkerByte(0) ? 1 : 0;
                continue;
            }
            if (++matched < InstallMarkerLength) continue;
            matched = 0;
            ++search.records;
            search.wordsOffset = position + 1;
        }
    }
}

// The file calls have no seek: the second pass reads its way up to the
// six words, then writes them in place.
void SkipTo(platform::FileHandle handle, uint32_t offset) {
    while (offset > 0) {
        const uint16_t wanted = offset < BlockSize ? static_cast<uint16_t>(offset) : BlockSize;
        if (ReadProgramBlock(handle, wanted) != wanted) Refuse(" changed while being installed"sv);
        offset -= wanted;
    }
}

void CloseProgramFile(platform::FileHandle handle) {
    const uint16_t error = platform::CloseFile(handle);
    if (error != NoError) Refuse(" could not be closed"sv, error);
}

void PutWord(uint8_t* bytes, uint16_t index, uint16_t word) {
    bytes[2 * index] = platform::LowByte(word);
    bytes[2 * index + 1] = platform::HighByte(word);
}

void WriteRecord(uint32_t wordsOffset, platform::FarAddress int40Vector, platform::FarAddress diskEntry,
                 platform::FarWords entryWords) {
    uint8_t words[InstallWordsLength];
    PutWord(words, 0, int40Vector.offset);
    PutWord(words, 1, int40Vector.segment);
    PutWord(words, 2, diskEntry.offset);
    PutWord(words, 3, diskEntry.segment);
    PutWord(words, 4, entryWords.first);
    PutWord(words, 5, entryWords.second);
    const platform::FileHandle handle = OpenProgramFile();
    SkipTo(handle, wordsOffset);
    const platform::CountResult written = platform::WriteFile(handle, words, InstallWordsLength);
    if (written.error != NoError) Refuse(" cannot be written"sv, written.error);
    if (written.count != InstallWordsLength) Refuse(" took only part of the record"sv);
    CloseProgramFile(handle);
}

void PutEntryBytes(platform::FarWords entryWords) {
    const uint16_t words[2] = {entryWords.first, entryWords.second};
    for (uint16_t word : words) {
        Put(Stream::Output, ' ');
        PutHex(Stream::Output, platform::LowByte(word), 2);
        Put(Stream::Output, ' ');
        PutHex(Stream::Output, platform::HighByte(word), 2);
    }
}

void ReportInstalled(platform::FarAddress int40Vector, platform::FarAddress diskEntry,
                     platform::FarWords entryWords) {
    // Two lines, so that the record fits a DOS screen's 79 columns whatever
    // the program file's name.
    Put(Stream::Output, "secinst: "sv);
    PutName(Stream::Output, ProgramFile);
    Put(Stream::Output, " installed\r\nsecinst: int 40h "sv);
    PutAddress(Stream::Output, int40Vector);
    Put(Stream::Output, ", disk entry "sv);
    PutAddress(Stream::Output, diskEntry);
    Put(Stream::Output, ", entry bytes"sv);
    PutEntryBytes(entryWords);
    Put(Stream::Output, "\r\n"sv);
}

// A disk entry below the ROM area belongs to a program in memory that hooks
// int 13h; the compare tool will refuse to run with it.
void WarnUnlessRom(platform::FarAddress diskEntry) {
    if (diskEntry.segment >= RomAreaSegment) return;
    Put(Stream::Error,
        "secinst: warning: int 13h points into RAM, not at the ROM; SECWATCH will refuse "
        "to run. Install on a clean computer.\r\n"sv);
}

}  // namespace

void ProgramMain() {
    platform::InstallCriticalErrorHook();
    TakeProgramFile();
    const platform::FileHandle handle = OpenProgramFile();
    const RecordSearch search = FindRecord(handle);
    CloseProgramFile(handle);
    if (search.records == 0) Refuse(" holds no installation record"sv);
    if (search.records > 1) Refuse(" holds more than one installation record"sv);
    if (search.wordsOffset + InstallWordsLength > search.fileLength)
        Refuse(" ends inside its installation record"sv);
    const platform::FarAddress int40Vector = platform::GetInterruptVector(platform::DisketteInterrupt);
    const platform::FarAddress diskEntry = platform::GetInterruptVector(platform::DiskInterrupt);
    const platform::FarWords entryWords = platform::ReadFarMemory(diskEntry);
    WriteRecord(search.wordsOffset, int40Vector, diskEntry, entryWords);
    ReportInstalled(int40Vector, diskEntry, entryWords);
    WarnUnlessRom(diskEntry);
    End(Installed);
}

}  // namespace bootward
