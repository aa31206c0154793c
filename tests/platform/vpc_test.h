// SPDX-License-Identifier: MIT
// Helpers for the virtual PC's tests: a fresh machine per test, int 13h
// requests in one line, images whose sectors name themselves.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/interrupts.h"
#include "tests/support/fixtures.h"

namespace bootward::test {

// Each sector of a stamped image begins with its own LBA (8 bytes,
// little-endian) and is filled after it with the LBA's low byte.
void MakeStampedImage(const std::filesystem::path& image, uint64_t bytes);
void StampSector(const std::filesystem::path& image, uint64_t lba);
uint64_t StampOf(const std::vector<uint8_t>& sector);

struct Chs {
    uint16_t cylinder;
    uint8_t head;
    uint8_t sector;
};

// The registers of an int 13h request as a PC BIOS takes them.
platform::RegisterBlock DiskRequest(uint8_t function, uint8_t drive, Chs chs, uint8_t count,
                                    platform::FarAddress buffer);

// Simulated memory where tests put their transfer buffers.
constexpr platform::FarAddress TestBuffer{0x0100, 0x2000};

class VirtualPcTest : public testing::Test {
protected:
    // Builds the machine; fails the test on a refusal.
    void Machine(const std::string& machineFile);
    std::filesystem::path Folder() const { return folder_.Path(); }
    std::filesystem::path File(const std::string& name) const { return folder_ / name; }
    nlohmann::json Dump() const;

    TempDir folder_;
};

}  // namespace bootward::test
