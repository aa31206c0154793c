// SPDX-License-Identifier: MIT
// The virtual PC in-process, for tests: build a machine from machine-file
// text, run a program's entry, read back what it left.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/base/refusal.h"
#include "platform/memory.h"

namespace bootward::vpc {

// A fresh machine from machine-file text (relative paths from `folder`);
// refused, with the refusal line, when the machine cannot be built.
Refusable<void> LoadMachine(std::string_view machineFile, const std::filesystem::path& folder = ".");

void SetCommandTail(std::string_view tail);
// Where the run's end writes the screen dump; empty: nowhere.
void SetScreenDumpFile(const std::filesystem::path& path);

// Runs `entry` on the current machine until it returns (exit code 0) or
// calls ExitProgram; returns the exit code.
int RunProgram(void (*entry)());

// The lines the machine has for stderr so far (never the DOS screen).
std::vector<std::string> HostNotes();

// The screen dump's JSON as the run's end would write it, now.
std::string ScreenDump();

// Plain access to the machine's memory.
void PokeBytes(platform::FarAddress address, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> PeekBytes(platform::FarAddress address, uint32_t length);

}  // namespace bootward::vpc
