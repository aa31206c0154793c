// SPDX-License-Identifier: MIT
// The format probe: what a disk's first sector (and, for a VHD, its last)
// says it holds. The format is told by the content, never by the name,
// unless an image names its parent's format.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/host/disk_file.h"

namespace bootward::vpc {

constexpr uint32_t ProbedSectorSize = 512;

// What the first bytes (and, for VHD, the last sector) say the disk is.
enum class Content : uint8_t { Raw, Qcow, Vhd, Vhdx, Vmdk, Vdi, Qed, Parallels };

struct Look {
    std::array<uint8_t, ProbedSectorSize> first{};
    std::array<uint8_t, ProbedSectorSize> last{};
    size_t firstLength = 0;
    bool haveLast = false;
};

// What the first sector (and, for a VHD, the last) of a file says it holds.
Look LookAt(const DiskFile& file);
Content ContentOf(const Look& look);
// The formats that are recognised but not read here, in the words of the refusal.
std::optional<std::string_view> UnreadableFormat(Content content);
// A VHD rounds its size up to whole cylinders of the geometry in its footer.
uint64_t VhdRounding(const Look& look);
// The content a parent's format name, as an image records it, stands for.
std::optional<Content> ContentNamed(std::string_view format);

}  // namespace bootward::vpc
