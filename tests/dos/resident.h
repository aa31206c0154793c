// SPDX-License-Identifier: MIT
// What the test-only residents share: staying resident, and hooking a vector.
#pragma once
#include <cstdint>

#include "platform/memory.h"

namespace bootward {

// Ends the program and keeps all of it (code, data and .bss) resident.
[[noreturn]] void StayResident();

// Points `number` at `handler` and keeps the vector it held in `previous`,
// where the handler's far jump finds it.
void HookInterrupt(uint8_t number, void (*handler)(), volatile platform::FarAddress& previous);

}  // namespace bootward
