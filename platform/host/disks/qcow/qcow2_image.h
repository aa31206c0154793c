// SPDX-License-Identifier: MIT
// qcow2 (versions 2 and 3), the disk format of QEMU: read here, strictly,
// from the format's published description.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/disks/disk_image.h"

namespace bootward::vpc {

// Opens the qcow2 image in `file` and its parents, `chain` being what lies
// above it (empty for a drive's image). The problem is a phrase about the
// image ("is a qcow image that ..."), empty when it opened.
OpenedImage OpenQcow2Image(std::unique_ptr<DiskFile> file, const ImageChain& chain);

// The refusal of an encrypted image, of either version: its way out needs
// the image's passphrase.
inline constexpr std::string_view QcowEncrypted = "is a qcow image that is encrypted";

}  // namespace bootward::vpc
