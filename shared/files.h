// SPDX-License-Identifier: MIT
// The image-file calls the tools share: every existing file is opened for
// reading and writing, names go to the system whole, and a call that the
// tool does not test itself ends the run through UnexpectedFailure.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/dos_files.h"

namespace bootward {

constexpr uint16_t FileBlockSize = 512;
constexpr uint8_t ShortWriteFailure = 101;

// Tested by the caller: the handle, or the DOS error (critical errors
// already turned into 150 + n by FailureNumber) with handle 0.
platform::OpenResult TryOpenImageFile(std::string_view name);
// The close whose result the caller may ignore; the failure number or 0.
uint8_t TryCloseImageFile(platform::FileHandle handle);

// Untested calls: each returns only on success.
platform::FileHandle CreateImageFile(std::string_view name);  // creates or cuts to length 0
// Reads up to `count` bytes; fewer at the end of the file is no failure.
uint16_t ReadBlock(platform::FileHandle handle, void* buffer, uint16_t count);
// Stores exactly `count` bytes; storing fewer is failure 101.
void WriteBlock(platform::FileHandle handle, const void* buffer, uint16_t count);
uint32_t FileSizeOf(platform::FileHandle handle);
void CloseImageFile(platform::FileHandle handle);

}  // namespace bootward
