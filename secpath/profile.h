// SPDX-License-Identifier: MIT
// SECPATH's profile: its banner, its call line, its banner order and bell.
// The tool adds its own steps to it; tests and probes take it from here.
#pragma once
#include "shared/frame.h"

namespace bootward {

inline constexpr ToolProfile SecpathProfile{
    "SECPATH 1.0 -  Guards the whole boot path of a harddisk  -  (c) bootward project",
    "Call: SECPATH [/S] [drive] [filename]  - see manual",
    BannerOrder::CursorThenNormal,
    FatalBell::Bell,
    nullptr,
    nullptr,
};
static_assert(SecpathProfile.banner.size() == 80 && SecpathProfile.banner.ends_with(MakersNotice));

}  // namespace bootward
