// SPDX-License-Identifier: MIT
// What a run leaves behind: the JSON screen dump and the screen as text.
#include "platform/host/end/screen_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/host/base/write_all.h"
#include "platform/host/machine/held_files.h"
#include "platform/host/machine/machine.h"
#include "platform/host/terminal/cp437.h"
#include "platform/host/terminal/terminal.h"

namespace bootward::vpc {
namespace {

constexpr uint8_t DumpedVectors[] = {platform::DiskInterrupt, platform::BreakInterrupt,
                                     platform::SystemBreakInterrupt, platform::CriticalErrorInterrupt,
                                     platform::DisketteInterrupt};

std::string Hex(const uint8_t* bytes, size_t count) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t index = 0; index < count; ++index) {
        text += digits[bytes[index] >> 4];
        text += digits[bytes[index] & 0xF];
    }
    return text;
}

std::string VectorText(platform::FarAddress vector) {
    char text[10];
    std::snprintf(text, sizeof text, "%04X:%04X", vector.segment, vector.offset);
    return text;
}

std::string NumberText(uint8_t number) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", number);
    return text;
}

std::string RowText(size_t row) {
    const VideoState& video = Video();
    const uint8_t* cells = &video.characters[row * video.columns];
    std::string text;
    text.reserve(video.columns);
    for (size_t column = 0; column < video.columns; ++column) {
        // Printable ASCII is its own glyph.
        const uint8_t character = cells[column];
        if (character >= 0x20 && character < 0x7F) text += static_cast<char>(character);
        else text += GlyphOf(character);
    }
    return text;
}

bool RowVisible(size_t row) {
    const VideoState& video = Video();
    const uint8_t* cells = &video.characters[row * video.columns];
    return std::any_of(cells, cells + video.columns, [](uint8_t character) {
        return character != ' ' && character != 0x00 && character != 0xFF;
    });
}

nlohmann::json Vectors(const std::array<platform::FarAddress, 256>& table) {
    nlohmann::json vectors = nlohmann::json::object();
    for (const uint8_t number : DumpedVectors) vectors[NumberText(number)] = VectorText(table[number]);
    return vectors;
}

nlohmann::json DiskCalls() {
    nlohmann::json calls = nlohmann::json::array();
    for (const DiskCall& call : Disks().calls) {
        nlohmann::json entry = {{"function", call.function}, {"drive", call.drive}};
        if (call.function == 0x42) {
            entry["lba"] = call.lba;
            entry["count"] = call.count;
        } else {
            entry["cylinder"] = call.cylinder;
            entry["head"] = call.head;
            entry["sector"] = call.sector;
        }
        entry["entered"] = call.entered;
        entry["carry"] = call.carry;
        entry["status"] = call.status;
        calls.push_back(std::move(entry));
    }
    return calls;
}

std::string_view SourceName(GeometrySource source) {
    switch (source) {
        case GeometrySource::MachineFile: return "machine file";
        case GeometrySource::ImageSize: return "image size";
        case GeometrySource::PartitionTable: return "partition table";
        case GeometrySource::Default: return "default";
    }
    return "default";
}

// Each drive present: its disk's format and size, its geometry and where
// each value came from, and whether the disk was opened for writing.
nlohmann::json Drives() {
    nlohmann::json drives = nlohmann::json::object();
    for (size_t index = 0; index < Disks().drives.size(); ++index) {
        const Disk& disk = Disks().drives[index];
        if (!disk.present) continue;
        nlohmann::json drive = {{"disk", disk.image != nullptr}};
        if (disk.image) {
            drive["format"] = FormatName(disk.image->Format());
            drive["size"] = disk.imageSize;
            drive["opened_for_writing"] = disk.image->OpenedForWriting();
        }
        drive["write_protected"] = disk.writeProtected;
        drive["cylinders"] = disk.cylinders;
        drive["heads"] = disk.heads;
        drive["sectors"] = disk.sectors;
        drive["geometry_from"] = {{"cylinders", SourceName(disk.geometrySource[0])},
                                  {"heads", SourceName(disk.geometrySource[1])},
                                  {"sectors", SourceName(disk.geometrySource[2])}};
        drives[std::string(1, DriveLetter(index))] = drive;
    }
    return drives;
}

// One console-write is one PutCharacter, ScrollUp or SoundBell call.
nlohmann::json OperationCounts() {
    nlohmann::json operations = nlohmann::json::object();
    for (const Operation& operation : Operations)
        operations[std::string(operation.name)] = Run().operations[static_cast<size_t>(operation.kind)];
    return operations;
}

// Opened without waiting: a pipe with no reader is refused, not waited on;
// one with a reader (a process substitution) takes the dump. A file the run
// holds, the files the program opened included, is found on the open file
// and left as it is; a name held before its file exists, before the open.
Refusable<void> WriteWhole(const std::string& path, const std::string& text) {
    if (const HeldFile* held = HeldNameOf(path, Writer::ScreenDump))
        return Refusal("not written: it is " + DescribeHeldFile(*held));
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) return Refusal(std::strerror(errno));
    if (const HeldFile* held = HeldFileAt(fd, Writer::ScreenDump)) {
        close(fd);
        return Refusal("not written: it is " + DescribeHeldFile(*held));
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ftruncate(fd, 0) != 0) {
        const int error = errno;
        close(fd);
        return Refusal(std::strerror(error));
    }
    int error = WriteAll(fd, text);
    if (close(fd) != 0 && error == 0) error = errno;
    if (error != 0) return Refusal(std::strerror(error));
    return {};
}

}  // namespace

std::string ScreenDumpText() {
    const RunState& run = Run();
    const VideoState& video = Video();
    const std::array<platform::FarAddress, 256> vectors = ReadEveryVector();
    nlohmann::json dump;
    dump["exit_code"] = run.exitCode;
    dump["mode"] = video.mode;
    dump["columns"] = video.columns;
    dump["rows"] = video.rows;
    dump["cursor"] = {video.cursorColumn + 1, video.cursorRow + 1};
    dump["text"] = nlohmann::json::array();
    dump["chars"] = nlohmann::json::array();
    dump["attrs"] = nlohmann::json::array();
    for (size_t row = 0; row < video.rows; ++row) {
        const size_t first = row * video.columns;
        dump["text"].push_back(RowText(row));
        dump["chars"].push_back(Hex(&video.characters[first], video.columns));
        dump["attrs"].push_back(Hex(&video.attributes[first], video.columns));
    }
    dump["bells"] = video.bells;
    dump["vectors"] = Vectors(vectors);
    dump["vectors_at_start"] = Vectors(run.vectorsAtStart);
    dump["drives"] = Drives();
    dump["disk_calls"] = DiskCalls();
    dump["operations"] = OperationCounts();
    return dump.dump();
}

void WriteScreenDump() {
    const std::string& path = Run().screenDumpPath;
    if (path.empty()) return;
    Refusable<void> written = WriteWhole(path, ScreenDumpText() + '\n');
    if (!written.Refused()) return;
    WriteHostLine(std::move(written).Context("bootward: screen dump " + path).Why());
}

// The rows from the first in use to the last, the blank ones between them
// too, so that a report keeps the layout it has on the screen; each without
// its trailing blanks. A row the screen continued from the row above (text
// that wrapped at the last column) is joined to it: a long file name is
// one line, as it was written.
std::string ScreenRowsText() {
    const VideoState& video = Video();
    size_t first = video.rows;
    size_t last = 0;
    for (size_t row = 0; row < video.rows; ++row) {
        if (!RowVisible(row)) continue;
        first = std::min(first, row);
        last = row;
    }
    std::string text;
    for (size_t row = first; row <= last && row < video.rows; ++row) {
        const bool goesOn = row < last && video.continued[row + 1] != 0;
        std::string line = goesOn || RowVisible(row) ? RowText(row) : std::string();
        if (goesOn) {
            text += line;
            continue;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + '\n';
    }
    return text;
}

}  // namespace bootward::vpc
