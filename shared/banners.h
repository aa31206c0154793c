// The three tools' banners, usage lines and frame differences.
#pragma once
#include <string_view>

#include "shared/frame.h"

inline constexpr std::string_view MakersNotice = "(c) bootward project";
static_assert(MakersNotice.size() == 20);

// CursorThenNormal makes ShowBanner move the cursor before it drops the high intensity; the other
// two profiles do it the other way round.
inline constexpr ToolProfile SecwatchProfile{
    "SECWATCH 1.0 -  Checks for presence of bootsector virus  -  (c) bootward project",
    "Call: SECWATCH [drive] [filenaam]  - see manual",
    BannerOrder::CursorThenNormal,
    FatalBell::Bell,
    nullptr,
};

// Without the bell, FatalExit opens its message with a line break alone.
inline constexpr ToolProfile SecstoreProfile{
    "SECSTORE 1.0 -  Save information for use with SECWATCH   - (c) bootward project",
    "Call: SECSTORE [drive] [filenaam]  - see manual",
    BannerOrder::NormalThenCursor,
    FatalBell::None,
    nullptr,
};

inline constexpr ToolProfile SecbackProfile{
    "SECBACK 1.0 -  Put bootsector on floppy in drive A  - (c) bootward project",
    "Call: SECBACK [filenaam] - see manual",
    BannerOrder::NormalThenCursor,
    FatalBell::None,
    nullptr,
};

// On an 80-column screen a banner of 80 characters fills the row and wraps the cursor; ShowBanner
// then sets column 1 of row 2 for every length.
static_assert(SecwatchProfile.banner.size() == 80);
static_assert(SecstoreProfile.banner.size() == 79);
static_assert(SecbackProfile.banner.size() == 74);
static_assert(SecwatchProfile.banner.ends_with(MakersNotice));
static_assert(SecstoreProfile.banner.ends_with(MakersNotice));
static_assert(SecbackProfile.banner.ends_with(MakersNotice));
