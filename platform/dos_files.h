// SPDX-License-Identifier: MIT
// DOS file calls (int 21h). Every call returns a DOS error code, NoError on
// success. Names are passed whole, as bytes with a length; nothing cuts them.
#pragma once
#include <cstdint>

namespace bootward::platform {

using FileHandle = uint16_t;

// The DOS error codes the calls return (DOS may return others).
enum DosError : uint16_t {
    NoError = 0,
    FileNotFound = 2,
    PathNotFound = 3,
    TooManyOpenFiles = 4,
    AccessDenied = 5,
    InvalidHandle = 6,
    FailOnInt24 = 83,  // the critical-error handler answered Fail
};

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
OpenResult CreateFile(const char* name, uint16_t length);                 // 3Ch, normal attributes; truncates
CountResult ReadFile(FileHandle handle, void* buffer, uint16_t count);    // 3Fh
CountResult WriteFile(FileHandle handle, const void* buffer, uint16_t count);  // 40h
SizeResult FileSize(FileHandle handle);  // 42h to the end and back to where it was
uint16_t CloseFile(FileHandle handle);   // 3Eh

}  // namespace bootward::platform
