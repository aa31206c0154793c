// SPDX-License-Identifier: MIT
// The daily check's view: the drop-in written at set-up.
#include "platform/host/run/check_view.h"

#include <filesystem>
#include <set>

#include "platform/host/machine/machine.h"

namespace bootward::vpc {
namespace {

// A path as one word of a systemd setting: specifiers (%) doubled, and
// for a path list the separator (:) and the escape (\) escaped, the word
// quoted when it holds a blank or a quote.
std::string UnitWord(const std::string& path, bool pathList) {
    std::string word;
    bool quoted = false;
    for (const char character : path) {
        if (character == '%') word += "%%";
        else if (character == '\\') word += "\\\\";
        else if (pathList && character == ':') word += "\\:";
        else if (character == '"') word += "\\\"";
        else word += character;
        quoted = quoted || character == ' ' || character == '\t' || character == '"' || character == '\'';
    }
    return quoted ? "\"" + word + "\"" : word;
}

}  // namespace

std::string CheckDropIn(const std::string& machineFile) {
    std::string text = "# The disks of " + machineFile +
                       " as the daily check sees them: each file and device they are made\n"
                       "# of, read-only, and nothing else. Written at set-up by --check-drop-in;\n"
                       "# write it anew when the disks' files change (a new backing file, a disk\n"
                       "# moved), then run systemctl daemon-reload.\n"
                       "[Service]\n"
                       "DeviceAllow=\n";
    std::set<std::string> written;
    for (const HeldFile& file : Run().heldFiles) {
        if (file.role != HeldRole::Disk && file.role != HeldRole::DiskPart) continue;
        std::error_code error;
        const std::string path = std::filesystem::absolute(file.name, error).lexically_normal().string();
        if (error || !written.insert(path).second) continue;
        if (file.identity.blockDevice != 0) text += "DeviceAllow=" + UnitWord(path, false) + " r\n";
        else text += "BindReadOnlyPaths=" + UnitWord(path, true) + "\n";
    }
    return text;
}

}  // namespace bootward::vpc
