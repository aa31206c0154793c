// SPDX-License-Identifier: MIT
// man_tables: prints, as scdoc, the parts of the man pages that come from
// the code's tables. The build runs it for each {{NAME ARGUMENT}} in a page,
// one program for each tool, which is that tool to the host.
//
//   man_tables options              the host options (OPTIONS)
//   man_tables option-names         the options' long names, "--drive --machine ..."
//   man_tables value-options        those that take a value, as a shell
//                                   pattern: "--drive | --machine | ..."
//   man_tables tools                the tools' names (the build's list)
//   man_tables exit-status          the tool's exit statuses and the host's
//   man_tables machine-keys TABLE   the keys of one table of the machine file
//   man_tables formats              the formats of emulators' and virtual
//                                   machines' disks, "VHD, VHDX, ..."
//   man_tables format-names         the names a format may be given by,
//                                   "raw vhd vpc ..."
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/host/base/identity.h"
#include "platform/host/disks/disk_formats.h"
#include "platform/host/machine/machine_config.h"
#include "platform/host/run/host_options.h"

namespace {

using namespace bootward::vpc;

constexpr size_t LineWidth = 72;

// A long line broken at blanks into lines of at most LineWidth.
std::string Wrapped(const std::string& line) {
    std::string text;
    size_t start = 0;
    while (line.size() - start > LineWidth) {
        const size_t blank = line.rfind(' ', start + LineWidth);
        if (blank == std::string::npos || blank <= start) break;
        text += line.substr(start, blank - start) + "\n";
        start = blank + 1;
    }
    return text + line.substr(start);
}

// Each line of a paragraph indented by a tab, blank lines left blank.
std::string Indented(const std::string& text) {
    std::string indented;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = Wrapped(text.substr(start, end - start));
        size_t from = 0;
        while (from <= line.size()) {
            size_t to = line.find('\n', from);
            if (to == std::string::npos) to = line.size();
            const std::string part = line.substr(from, to - from);
            indented += part.empty() ? "\n" : "\t" + part + "\n";
            from = to + 1;
        }
        start = end + 1;
    }
    return indented;
}

std::string Heading(const MachineKeyPage& key) {
    std::string parts;
    for (const std::string* part : {&key.type, &key.range, &key.scope, &key.fallback}) {
        if (part->empty()) continue;
        if (!parts.empty()) parts += "; ";
        parts += *part;
    }
    return "*" + key.name + "* (" + parts + ")";
}

constexpr std::string_view FormatsReference = "{{formats}}";
constexpr std::string_view RefusedFormatsReference = "{{refused-formats}}";
constexpr std::string_view FormatNamesReference = "{{format-names}}";

// The names a format may be given by, each marked as a value: *"raw"*, ...
std::string FormatNamesMarked() {
    std::string marked;
    const std::string names = FormatNames(" ");
    size_t start = 0;
    while (start < names.size()) {
        size_t blank = names.find(' ', start);
        if (blank == std::string::npos) blank = names.size();
        marked += (marked.empty() ? "*\"" : ", *\"") + names.substr(start, blank - start) + "\"*";
        start = blank + 1;
    }
    return marked;
}

// A paragraph of the code's own may name the formats too, those read and
// those refused.
std::string WithFormats(std::string text) {
    for (const auto& [reference, titles] : {std::pair{FormatsReference, FormatTitles(", ")},
                                            std::pair{RefusedFormatsReference, RefusedFormatTitles(", ")},
                                            std::pair{FormatNamesReference, FormatNamesMarked()}})
        for (size_t at = text.find(reference); at != std::string::npos; at = text.find(reference))
            text.replace(at, reference.size(), titles);
    return text;
}

// Keys without a paragraph of their own are named with the next one's.
std::string MachineKeys(std::string_view table) {
    std::string text;
    std::string heading;
    for (const MachineKeyPage& key : MachineFileKeys(table)) {
        // The top level's tables have sections of their own.
        if (table.empty() && (key.type.starts_with("table") || key.type.starts_with("array of tables")))
            continue;
        heading += (heading.empty() ? "" : ", ") + Heading(key);
        if (key.text.empty()) continue;
        text += (text.empty() ? "" : "\n") + heading + "\n" + Indented(WithFormats(key.text));
        heading.clear();
    }
    return text;
}

// Each run of capitals of an option's value set as a placeholder:
// "L=PATH" is _L_=_PATH_.
std::string ValueMarkup(const std::string& value) {
    std::string markup;
    for (size_t index = 0; index < value.size(); ++index) {
        const bool capital = value[index] >= 'A' && value[index] <= 'Z';
        const bool before = index > 0 && value[index - 1] >= 'A' && value[index - 1] <= 'Z';
        const bool after = index + 1 < value.size() && value[index + 1] >= 'A' && value[index + 1] <= 'Z';
        if (capital && !before) markup += '_';
        markup += value[index];
        if (capital && !after) markup += '_';
    }
    return markup;
}

void Fill(std::string& text, std::string_view reference, std::string_view value) {
    for (size_t at = text.find(reference); at != std::string::npos;
         at = text.find(reference, at + value.size()))
        text.replace(at, reference.size(), value);
}

std::string Options() {
    std::string text;
    for (const OptionPage& option : OptionPages()) {
        std::string heading = option.alias.empty() ? "" : "*" + option.alias + "*, ";
        heading += "*" + option.name + "*";
        if (!option.value.empty()) heading += " " + ValueMarkup(option.value);
        std::string paragraph = option.text;
        Fill(paragraph, "{{tool}}", HostTool.name);
        Fill(paragraph, "{{version}}", HostTool.version);
        Fill(paragraph, "{{docdir}}", HostTool.docDir);
        text += (text.empty() ? "" : "\n") + heading + "\n" + Indented(paragraph);
    }
    return text;
}

std::string OptionNames(bool valuesOnly, std::string_view separator) {
    std::string names;
    for (const OptionPage& option : OptionPages()) {
        if (valuesOnly && option.value.empty()) continue;
        names += (names.empty() ? "" : std::string(separator)) + option.name;
    }
    return names;
}

// "2-254" is *2*-*254*.
std::string StatusHeading(const ExitStatus& status) {
    if (status.low == status.high) return "*" + std::to_string(status.low) + "*";
    return "*" + std::to_string(status.low) + "*-*" + std::to_string(status.high) + "*";
}

std::string ExitStatuses() {
    std::string text;
    for (const std::span<const ExitStatus> statuses :
         {HostHelp.statuses, std::span<const ExitStatus>(HostStatuses)})
        for (const ExitStatus& status : statuses)
            text += (text.empty() ? "" : "\n") + StatusHeading(status) + "\n" +
                    Indented(std::string(status.page));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view what = argc > 1 ? argv[1] : "";
    const std::string_view argument = argc > 2 ? argv[2] : "";
    std::string text;
    if (what == "machine-keys") text = MachineKeys(argument == "top" ? "" : argument);
    if (what == "formats") text = FormatTitles(", ");
    if (what == "format-names") text = FormatNames(" ");
    if (what == "options") text = Options();
    if (what == "option-names") text = OptionNames(false, " ");
    if (what == "value-options") text = OptionNames(true, " | ");
    if (what == "exit-status") text = ExitStatuses();
    if (text.empty()) {
        std::fprintf(stderr, "man_tables: nothing is named '%s %s'\n", std::string(what).c_str(),
                     std::string(argument).c_str());
        return 1;
    }
    std::fputs(text.c_str(), stdout);
    return 0;
}
