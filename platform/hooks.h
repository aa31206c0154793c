// The program's hooks on Ctrl-Break (int 1Bh), Ctrl-C (int 23h) and critical
// errors (int 24h). Each Install call points its vector at the platform's
// handler; the caller saves the old vector beforehand (GetInterruptVector)
// and puts it back itself (SetInterruptVector).
#pragma once
#include <cstdint>

namespace platform {

// int 1Bh: the handler sets *flag to 1 and returns; the break is not passed
// on to the operating system.
void InstallBreakHook(volatile uint8_t* flag);

// int 23h: the handler calls `onSystemBreak`, which must not return (it ends
// the program).
void InstallSystemBreakHook(void (*onSystemBreak)());

// int 24h: the handler records the critical error's number and makes the
// failing file call fail at once; no question is shown.
void InstallCriticalErrorHook();

// The critical error recorded since the last call, or -1 when none was.
// Taking it clears it.
int16_t TakeCriticalError();

}  // namespace platform
