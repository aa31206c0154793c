// SPDX-License-Identifier: MIT
// Names in the virtual PC's messages: a file in single quotes, a path as a
// shell word, and the command that turns a disk that cannot be read here
// into one that can.
#pragma once
#include <filesystem>
#include <string>

namespace bootward::vpc {

std::string Quoted(const std::filesystem::path& path);
// A path as a shell word: as it is when it is plain, else in single quotes.
std::string ShellWord(const std::filesystem::path& path);
// The advice for a disk that cannot be read here: a raw copy made by
// qemu-img, as a command to copy and paste.
std::string WayOut(const std::filesystem::path& path);

}  // namespace bootward::vpc
