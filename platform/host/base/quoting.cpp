// SPDX-License-Identifier: MIT
// Names in messages, quoted for the reader and for the shell.
#include "platform/host/base/quoting.h"

#include <cctype>
#include <cstring>

namespace bootward::vpc {

// Quotes inside the path are not escaped, so the result is for reading only; commands take
// ShellWord.
std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

std::string ShellWord(const std::filesystem::path& path) {
    const std::string text = path.string();
    // An empty path counts as not plain and becomes '', which the shell keeps as an argument.
    bool plain = !text.empty();
    for (const char character : text)
        plain =
            plain && (std::isalnum(static_cast<unsigned char>(character)) || std::strchr("._/+-", character));
    if (plain) return text;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so each one closes the string, adds an escaped
    // quote and reopens it: it's becomes 'it'\''s'.
    for (const char character : text)
        quoted += character == '\'' ? std::string("'\\''") : std::string(1, character);
    return quoted + "'";
}

namespace {

std::filesystem::path RawCopy(const std::filesystem::path& path) {
    std::filesystem::path raw = path;
    raw.replace_extension(".raw");
    // A path that already ends in .raw would name its own source as the output, so disk.raw gives
    // disk.raw.raw, while disk.vhd gives disk.raw.
    if (raw == path) raw += ".raw";
    return raw;
}

}  // namespace

std::string WayOut(const std::filesystem::path& path) {
    return "make a raw copy with \"qemu-img convert -O raw " + ShellWord(path) + " " +
           ShellWord(RawCopy(path)) + "\" and name that";
}

std::string EncryptedWayOut(const std::filesystem::path& path, std::string_view driver,
                            std::string_view secret) {
    // In qemu-img's options a comma is written twice.
    std::string name;
    // Doubling comes before ShellWord quotes the name: a,b.vhd ends up as 'a,,b.vhd'. The output
    // name is a plain argument, not an option list, so its commas stay single.
    for (const char character : path.string())
        name += character == ',' ? std::string(",,") : std::string(1, character);
    return "make a raw copy with \"qemu-img convert -O raw --object secret,id=key,file=KEYFILE --image-opts "
           "driver=" +
           std::string(driver) + "," + std::string(secret) + "=key,file.filename=" + ShellWord(name) + " " +
           ShellWord(RawCopy(path)) + "\" (KEYFILE: a file that holds its passphrase) and name that";
}

}  // namespace bootward::vpc
