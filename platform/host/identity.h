// SPDX-License-Identifier: MIT
// Which program this host process is: its name and the release it belongs
// to, for --help and --version.
#pragma once

namespace bootward::vpc {

struct ToolIdentity {
    const char* name;     // "secwatch", ...
    const char* version;  // the project's version, "1.0"
    const char* docDir;   // where the manual is installed
    // The manual's folder relative to the install prefix, the parent of the
    // program's folder: a program beside it was installed.
    const char* installedDocDir;
    // The installer's: the program it writes when given no file ("secwatch",
    // beside it); its one argument otherwise. Empty for every other program.
    const char* installs;
};

// Defined by each program (tool/identity.cpp, compiled into it); programs
// that define none (test probes, benchmarks) get a neutral one.
extern const ToolIdentity HostTool;

}  // namespace bootward::vpc
