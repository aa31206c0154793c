// secback: the program.
#include "platform/process.h"

void ProgramMain() {}
