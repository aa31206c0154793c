// SPDX-License-Identifier: MIT
// Names in messages, quoted for the reader and for the shell.
#include "platform/host/base/quoting.h"

#include <cctype>
#include <cstring>

namespace bootward::vpc {

std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

std::string ShellWord(const std::filesystem::path& path) {
    const std::string text = path.string();
    bool plain = !text.empty();
    for (const char character : text)
        plain =
            plain && (std::isalnum(static_cast<unsigned char>(character)) || std::strchr("._/+-", character));
    if (plain) return text;
    std::string quoted = "'";
    for (const char character : text)
        quoted += character == '\'' ? std::string("'\\''") : std::string(1, character);
    return quoted + "'";
}

std::string WayOut(const std::filesystem::path& path) {
    std::filesystem::path raw = path;
    raw.replace_extension(".raw");
    if (raw == path) raw += ".raw";
    return "make a raw copy with \"qemu-img convert -O raw " + ShellWord(path) + " " + ShellWord(raw) +
           "\" and name that";
}

}  // namespace bootward::vpc
