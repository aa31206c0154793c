// SPDX-License-Identifier: MIT
// A qcow image of version 1, read through Debian's libqcow with its parents;
// never written.
#pragma once
#include <filesystem>

#include "platform/host/disks/disk_image.h"

namespace bootward::vpc {

OpenedImage OpenQcow1Image(const std::filesystem::path& path);

}  // namespace bootward::vpc
