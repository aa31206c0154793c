// DOS file calls (int 21h). Every call returns the DOS error code, 0 on
// success (2 file not found, 3 path not found, 4 too many open files,
// 5 access denied, 6 invalid handle, 83 fail on int 24h, ...). Names are
// passed whole, as bytes with a length; nothing cuts them.
#pragma once
#include <cstdint>

namespace platform {

using FileHandle = uint16_t;

struct OpenResult {
    FileHandle handle;
    uint16_t error;
};

struct CountResult {
    uint16_t count;
    uint16_t error;
};

struct SizeResult {
    uint32_t size;
    uint16_t error;
};

enum class AccessMode : uint8_t { Read = 0, Write = 1, ReadWrite = 2 };

OpenResult OpenFile(const char* name, uint16_t length, AccessMode mode);  // 3Dh
OpenResult CreateFile(const char* name, uint16_t length);  // 3Ch, normal attributes; truncates
CountResult ReadFile(FileHandle handle, void* buffer, uint16_t count);         // 3Fh
CountResult WriteFile(FileHandle handle, const void* buffer, uint16_t count);  // 40h
SizeResult FileSize(FileHandle handle);  // 42h to the end and back to where it was
uint16_t CloseFile(FileHandle handle);   // 3Eh

}  // namespace platform
