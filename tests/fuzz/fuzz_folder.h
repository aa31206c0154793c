// SPDX-License-Identifier: MIT
// What the fuzz targets share: a hard stop on a broken assumption, and one
// scratch folder per process for the files a machine names.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace bootward::fuzz {

inline void Require(bool holds) {
    if (!holds) std::abort();
}

inline void RemoveFolderAtExit();

// The process's scratch folder, made and filled by `fill` on first use and
// removed when the process ends.
inline const std::filesystem::path& ProcessFolder(void (*fill)(const std::filesystem::path&)) {
    static const std::filesystem::path folder = [fill] {
        std::string pattern = (std::filesystem::temp_directory_path() / "bootward-fuzz-XXXXXX").string();
        Require(mkdtemp(pattern.data()) != nullptr);
        fill(pattern);
        return std::filesystem::path(pattern);
    }();
    [[maybe_unused]] static const bool removedAtExit = std::atexit(RemoveFolderAtExit) == 0;
    return folder;
}

inline void RemoveFolderAtExit() {
    std::error_code ignored;
    std::filesystem::remove_all(ProcessFolder(nullptr), ignored);
}

}  // namespace bootward::fuzz
