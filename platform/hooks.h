// SPDX-License-Identifier: MIT
// The program's hooks on Ctrl-Break (BreakInterrupt), Ctrl-C
// (SystemBreakInterrupt) and critical errors (CriticalErrorInterrupt).
// Installing a hook points its vector at the platform's handler and keeps
// the vector it replaced; RemoveHooks puts every kept vector back.
#pragma once
#include <cstdint>

namespace bootward::platform {

// The handler sets *flag to 1 and returns; the break is not passed on to
// the operating system.
void InstallBreakHook(volatile uint8_t* flag);

// The handler calls `onSystemBreak`, which must not return (it ends the
// program).
void InstallSystemBreakHook(void (*onSystemBreak)());

// The handler records the critical error's number and makes the failing
// file call fail at once; no question is shown.
void InstallCriticalErrorHook();

// Puts back the vectors that the installed hooks replaced and forgets them;
// a hook installed twice is put back to what the first install found.
// Nothing happens for a hook that is not installed.
void RemoveHooks();

// The critical error recorded since the last call, or -1 when none was.
// Taking it clears it.
int16_t TakeCriticalError();

// Clears the recorded critical error, as TakeCriticalError does, without
// reading it.
void ForgetCriticalError();

}  // namespace bootward::platform
