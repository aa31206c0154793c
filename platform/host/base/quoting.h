// SPDX-License-Identifier: MIT
// Names in the virtual PC's messages: a file in single quotes, a path as a
// shell word, and the command that turns a disk that cannot be read here
// into one that can.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace bootward::vpc {

std::string Quoted(const std::filesystem::path& path);
// A path as a shell word: as it is when it is plain, else in single quotes.
std::string ShellWord(const std::filesystem::path& path);
// The advice for a disk that cannot be read here: a raw copy made by
// qemu-img, as a command to copy and paste.
std::string WayOut(const std::filesystem::path& path);
// The same for an encrypted image, which qemu-img opens only with its
// passphrase: `driver` is qemu-img's name of the format and `secret` the
// option that names the passphrase, here read from a file KEYFILE.
std::string EncryptedWayOut(const std::filesystem::path& path, std::string_view driver,
                            std::string_view secret);

}  // namespace bootward::vpc
