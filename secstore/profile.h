// SPDX-License-Identifier: MIT
// SECSTORE's profile: its banner, its call line, its banner order and bell.
// The tool adds its own steps to it; tests and probes take it from here.
#pragma once
#include "shared/frame.h"

namespace bootward {

inline constexpr ToolProfile SecstoreProfile{
    "SECSTORE 1.0 -  Save information for use with SECWATCH   - (c) bootward project",
    "Call: SECSTORE [drive] [filenaam]  - see manual",
    BannerOrder::NormalThenCursor,
    FatalBell::None,
    nullptr,
    nullptr,
};
static_assert(SecstoreProfile.banner.size() == 79 && SecstoreProfile.banner.ends_with(MakersNotice));

}  // namespace bootward
