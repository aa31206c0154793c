// SPDX-License-Identifier: MIT
// The host options: what a Linux user gives before the DOS command line.
// They are taken off the arguments before the command tail is formed, so
// the program never sees them.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/base/refusal.h"
#include "platform/host/base/tool_help.h"
#include "platform/host/disks/image_format.h"

namespace bootward::vpc {

struct HostOptions {
    std::optional<std::string> machine;                      // --machine FILE
    std::optional<std::string> screen;                       // --screen FILE
    std::optional<std::vector<std::string>> keys;            // --keys K,K,...
    std::vector<uint16_t> keyWords;                          // the keys as PC key words
    std::array<std::optional<std::string>, 4> drives;        // --drive L=PATH, A..D (1 and 2: C and D)
    std::array<std::optional<ImageFormat>, 4> driveFormats;  // --drive L:FORMAT=PATH
    std::array<std::string, 4> driveFormatNames;             // FORMAT as given; empty: none
    bool requireFormats = false;                             // --require-formats
    bool checkDropIn = false;                                // --check-drop-in
    bool help = false;
    bool version = false;
    int firstDosArgument = 1;  // argv index where the DOS command line begins
};

// Takes the options from argv[1] on: up to "--" (taken too) or the first
// argument that is no option. Refused with one line naming the option.
Refusable<HostOptions> ParseHostOptions(int argc, const char* const* argv);

// The first of the DOS arguments that is a host option ("--drive",
// "--machine=pc.toml", "-h"), which the program then takes as an argument
// of its own; none when there is none or the options were ended with "--".
std::optional<std::string> MisplacedOption(int argc, const char* const* argv, int firstDosArgument);

// What --help and --version print, for the program this process is.
std::string HelpText();
std::string VersionText();

// An exit status as --help and the man pages name it: "0", "2-254".
std::string StatusName(const ExitStatus& status);

// What the man pages' OPTIONS say of one host option; its paragraph in
// scdoc, "{{tool}}", "{{version}}" and "{{docdir}}" left for the page.
struct OptionPage {
    std::string name;
    std::string alias;
    std::string value;
    std::string text;
};
std::vector<OptionPage> OptionPages();

}  // namespace bootward::vpc
