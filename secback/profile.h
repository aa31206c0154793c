// SPDX-License-Identifier: MIT
// SECBACK's profile: its banner, its call line, its banner order and bell.
// The tool adds its own steps to it; tests and probes take it from here.
#pragma once
#include "shared/frame.h"

namespace bootward {

inline constexpr ToolProfile SecbackProfile{
    "SECBACK 1.0 -  Put bootsector on floppy in drive A  - (c) bootward project",
    "Call: SECBACK [filenaam] - see manual",
    BannerOrder::NormalThenCursor,
    FatalBell::None,
    nullptr,
    nullptr,
};
static_assert(SecbackProfile.banner.size() == 74 && SecbackProfile.banner.ends_with(MakersNotice));

}  // namespace bootward
