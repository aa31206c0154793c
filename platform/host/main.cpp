// The host process around a program: start the virtual PC, run, exit.
#include "platform/host/startup.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    if (const int refusal = bootward::vpc::StartRun(argc, argv); refusal != 0) return refusal;
    ProgramMain();
    platform::ExitProgram(0);
}
