// DOS file calls through int 21h; handles are DOS's own.
#include "platform/dos_files.h"

#include "platform/dos/bios_call.h"

namespace platform {

namespace {

using dos::Function;
using dos::Offset;

constexpr uint16_t PathNotFound = 3;
constexpr uint16_t NameCapacity = 256;

// DOS takes names as ASCIIZ; a name is copied whole or refused.
char NameBuffer[NameCapacity];

bool MakeAsciiz(const char* name, uint16_t length) {
    if (length >= NameCapacity) return false;
    for (uint16_t index = 0; index < length; ++index) NameBuffer[index] = name[index];
    NameBuffer[length] = '\0';
    return true;
}

dos::CallResult Dos(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    return dos::Call<dos::DosInterrupt>(ax, bx, cx, dx);
}

// On failure DOS leaves its error code in AX.
uint16_t ErrorOf(const dos::CallResult& result) { return result.carry ? result.ax : 0; }

OpenResult OpenOrCreate(uint16_t ax, uint16_t cx, const char* name, uint16_t length) {
    if (!MakeAsciiz(name, length)) return OpenResult{0, PathNotFound};
    const dos::CallResult result = Dos(ax, 0, cx, Offset(NameBuffer));
    if (result.carry) return OpenResult{0, result.ax};
    return OpenResult{result.ax, 0};
}

CountResult Transfer(uint8_t function, FileHandle handle, const void* buffer, uint16_t count) {
    const dos::CallResult result = Dos(Function(function), handle, count, Offset(buffer));
    if (result.carry) return CountResult{0, result.ax};
    return CountResult{result.ax, 0};
}

enum class SeekOrigin : uint8_t { Start = 0, Current = 1, End = 2 };

SizeResult Seek(FileHandle handle, SeekOrigin origin, uint32_t distance) {
    const dos::CallResult result =
        Dos(Function(0x42, static_cast<uint8_t>(origin)), handle,
            static_cast<uint16_t>(distance >> 16), static_cast<uint16_t>(distance));
    if (result.carry) return SizeResult{0, result.ax};
    return SizeResult{static_cast<uint32_t>(result.dx) << 16 | result.ax, 0};
}

}  // namespace

OpenResult OpenFile(const char* name, uint16_t length, AccessMode mode) {
    return OpenOrCreate(Function(0x3D, static_cast<uint8_t>(mode)), 0, name, length);
}

OpenResult CreateFile(const char* name, uint16_t length) {
    return OpenOrCreate(Function(0x3C), 0, name, length);  // CX = 0: normal attributes
}

CountResult ReadFile(FileHandle handle, void* buffer, uint16_t count) {
    return Transfer(0x3F, handle, buffer, count);
}

CountResult WriteFile(FileHandle handle, const void* buffer, uint16_t count) {
    return Transfer(0x40, handle, buffer, count);
}

SizeResult FileSize(FileHandle handle) {
    const SizeResult position = Seek(handle, SeekOrigin::Current, 0);
    if (position.error != 0) return position;
    const SizeResult end = Seek(handle, SeekOrigin::End, 0);
    if (end.error != 0) return end;
    const SizeResult back = Seek(handle, SeekOrigin::Start, position.size);
    if (back.error != 0) return back;
    return end;
}

uint16_t CloseFile(FileHandle handle) { return ErrorOf(Dos(Function(0x3E), handle)); }

}  // namespace platform
