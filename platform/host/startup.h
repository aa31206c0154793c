// The start of a run as a host process: machine file, command tail, terminal.
#pragma once

namespace bootward::vpc {

// Exit status of a run refused before it starts.
constexpr int UnusableMachineFile = 78;
constexpr int CommandTailTooLong = 64;

// Prepares the machine for the program; returns 0 when the program may
// start, else the exit status of the refusal (its line already on stderr).
int StartRun(int argc, char** argv);

}  // namespace bootward::vpc
