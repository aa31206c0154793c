// SPDX-License-Identifier: MIT
// SECWATCH's profile: its banner, its call line, its banner order and bell.
// The tool adds its own steps to it; tests and probes take it from here.
#pragma once
#include "shared/frame.h"

namespace bootward {

inline constexpr ToolProfile SecwatchProfile{
    "SECWATCH 1.0 -  Checks for presence of bootsector virus  -  (c) bootward project",
    "Call: SECWATCH [drive] [filenaam]  - see manual",
    BannerOrder::CursorThenNormal,
    FatalBell::Bell,
    nullptr,
    nullptr,
};
static_assert(SecwatchProfile.banner.size() == 80 && SecwatchProfile.banner.ends_with(MakersNotice));

}  // namespace bootward
