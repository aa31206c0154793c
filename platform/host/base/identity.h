// SPDX-License-Identifier: MIT
// Which program this host process is: its name and the release it belongs
// to, for --help and --version.
#pragma once

namespace bootward::vpc {

struct ToolIdentity {
    const char* name;     // "secwatch", ...
    const char* version;  // the project's version, "1.0"
    const char* docDir;   // where the manual is installed, under the configured prefix
    // The manual's folder relative to the install prefix: a program in the
    // prefix's programs' folder, beside it, was installed.
    const char* installedDocDir;
    // The installer's: the program it writes when given no file ("secwatch",
    // beside it); its one argument otherwise. Empty for every other program.
    const char* installs;
    const char* dosDir;           // the DOS programs' folder, under the configured prefix
    const char* installedDosDir;  // the same relative to the prefix
    const char* installedBinDir;  // the programs' folder relative to the prefix
};

// Defined by each program (tool/identity.cpp, compiled into it); programs
// that define none (test probes, benchmarks) get a neutral one.
extern const ToolIdentity HostTool;

}  // namespace bootward::vpc
