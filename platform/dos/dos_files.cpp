// SPDX-License-Identifier: MIT
// DOS file calls through int 21h; handles are DOS's own.
#include "platform/dos_files.h"

#include "platform/dos/calls.h"

namespace bootward::platform {

namespace {

using dos::Dos;
using dos::Function;
using dos::Offset;

// Counts the closing zero, so the longest name is 255 characters.
constexpr uint16_t NameCapacity = 256;

// DOS takes names as ASCIIZ; a name is copied whole or refused.
char NameBuffer[NameCapacity];

// The length excludes the terminator: 255 puts the zero at index 255, the last place, and 256 is
// refused. All names share the one buffer, so each call overwrites the name before it.
bool MakeAsciiz(const char* name, uint16_t length) {
    if (length >= NameCapacity) return false;
    for (uint16_t index = 0; index < length; ++index) NameBuffer[index] = name[index];
    NameBuffer[length] = '\0';
    return true;
}

// AX comes back as either the handle or the error code, and only the carry flag tells which. It
// has to be tested before another DOS call, which would overwrite DosCarry.
OpenResult OpenOrCreate(uint16_t ax, uint16_t cx, const char* name, uint16_t length) {
    if (!MakeAsciiz(name, length)) return OpenResult{0, PathNotFound};
    const uint16_t result = Dos(ax, 0, cx, Offset(NameBuffer));
    if (dos::DosFailed()) return OpenResult{0, result};
    return OpenResult{result, NoError};
}

// Serves both directions; for a read, DOS writes through the offset although the pointer is const
// here. A count below the one asked for, as at the end of a file, is returned with NoError, so
// callers have to compare counts.
CountResult Transfer(uint8_t function, FileHandle handle, const void* buffer, uint16_t count) {
    const uint16_t result = Dos(Function(function), handle, count, Offset(buffer));
    if (dos::DosFailed()) return CountResult{0, result};
    return CountResult{result, NoError};
}

// The values are those int 21h function 42h takes in AL.
enum class SeekOrigin : uint8_t { Start = 0, Current = 1, End = 2 };

// The new position comes back in DX:AX.
SizeResult Seek(FileHandle handle, SeekOrigin origin, uint32_t distance) {
    // Calls DosCall directly, since Dos would cut the result to AX and lose the high half. The
    // distance goes in as CX:DX: 0x00012345 is CX = 0x0001, DX = 0x2345.
    const uint32_t result = DosCall(Function(0x42, static_cast<uint8_t>(origin)), handle,
                                    static_cast<uint16_t>(distance >> 16), static_cast<uint16_t>(distance));
    if (dos::DosFailed()) return SizeResult{0, static_cast<uint16_t>(result)};
    return SizeResult{result, 0};
}

}  // namespace

OpenResult OpenFile(const char* name, uint16_t length, AccessMode mode) {
    return OpenOrCreate(Function(0x3D, static_cast<uint8_t>(mode)), 0, name, length);
}

// Function 3Ch cuts an existing file of that name to zero length.
OpenResult CreateFile(const char* name, uint16_t length) {
    return OpenOrCreate(Function(0x3C), 0, name, length);  // CX = 0: normal attributes
}

CountResult ReadFile(FileHandle handle, void* buffer, uint16_t count) {
    return Transfer(0x3F, handle, buffer, count);
}

CountResult WriteFile(FileHandle handle, const void* buffer, uint16_t count) {
    return Transfer(0x40, handle, buffer, count);
}

// The size is the offset a seek to the end reports. At position 100 of a 5000-byte file the three
// seeks give 100, 5000 and 100, and 5000 is returned with the position as it was. If the last seek
// fails, its error is returned in place of the size.
SizeResult FileSize(FileHandle handle) {
    const SizeResult position = Seek(handle, SeekOrigin::Current, 0);
    if (position.error != 0) return position;
    const SizeResult end = Seek(handle, SeekOrigin::End, 0);
    if (end.error != 0) return end;
    const SizeResult back = Seek(handle, SeekOrigin::Start, position.size);
    if (back.error != 0) return back;
    return end;
}

uint16_t CloseFile(FileHandle handle) {
    const uint16_t result = Dos(Function(0x3E), handle);
    // After a success AX is no error code, so 0 is returned in its place.
    return dos::DosFailed() ? result : 0;
}

}  // namespace bootward::platform
