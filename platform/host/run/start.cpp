// SPDX-License-Identifier: MIT
// The host process around a program: start the virtual PC, run, exit.
#include "platform/host/run/host_start.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    if (const int end = bootward::vpc::StartRun(argc, argv); end != bootward::vpc::StartProgram) return end;
    bootward::ProgramMain();
    bootward::platform::ExitProgram(0);
}
