// SPDX-License-Identifier: MIT
// SECINST's exit statuses (help.h says what each means).
#pragma once
#include <cstdint>

namespace bootward {

inline constexpr uint8_t Installed = 0;  // the record has been written
inline constexpr uint8_t Refused = 1;    // nothing changed

}  // namespace bootward
