// SPDX-License-Identifier: MIT
// Replays a fuzz target's seed corpus as a test of the main build, so the
// seeds also run under the sanitizers and the target keeps compiling.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern const char* const SeedCorpus;

namespace {

TEST(FuzzSeeds, EverySeedRunsAndHolds) {
    size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(SeedCorpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
        SCOPED_TRACE(entry.path().filename().string());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        ++seeds;
    }
    EXPECT_GT(seeds, 0u) << "no seeds in " << SeedCorpus;
}

}  // namespace
