// What one int 13h sector read costs: the same on a 1 MiB image as on a
// 64 GiB sparse one, since only the addressed sector is read.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/host/virtual_pc.h"
#include "platform/interrupts.h"

namespace {

namespace fs = std::filesystem;

constexpr platform::FarAddress Buffer{0x0100, 0x2000};

fs::path ImageOfSize(const std::string& size) {
    const fs::path image = fs::temp_directory_path() / ("bootward-bench-" + size + ".img");
    fs::remove(image);
    const std::string command = "truncate -s " + size + " '" + image.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
    return image;
}

// Reads the last sector that CHS reaches on the image, over and over.
void ReadLastSector(benchmark::State& state, const std::string& size, uint8_t heads, uint16_t cylinder) {
    const fs::path image = ImageOfSize(size);
    const std::string machine =
        "[drives.C]\nimage = '" + image.string() + "'\nheads = " + std::to_string(heads) + "\n";
    if (image.empty() || !bootward::vpc::LoadMachine(machine).empty()) {
        state.SkipWithError("no image");
        return;
    }
    platform::RegisterBlock request{};
    request.ax = 0x0201;
    request.cx = platform::MakeWord(static_cast<uint8_t>(cylinder), static_cast<uint8_t>(63 | ((cylinder >> 2) & 0xC0)));
    request.dx = platform::MakeWord(static_cast<uint8_t>(heads - 1), 0x80);
    request.es = Buffer.segment;
    request.bx = Buffer.offset;
    for (auto _ : state) {
        platform::RegisterBlock registers = request;
        platform::RaiseInterrupt(0x13, registers);
        if (registers.flags & platform::CarryFlag) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(registers);
    }
    bootward::vpc::LoadMachine("");
    fs::remove(image);
}

// 1 MiB holds two whole cylinders of 16 heads; on 64 GiB the last of 1024
// cylinders of 255 heads lies 8 GiB in.
void SectorReadOneMebibyteImage(benchmark::State& state) { ReadLastSector(state, "1M", 16, 1); }
void SectorReadSixtyFourGibibyteImage(benchmark::State& state) { ReadLastSector(state, "64G", 255, 1023); }

BENCHMARK(SectorReadOneMebibyteImage);
BENCHMARK(SectorReadSixtyFourGibibyteImage);

}  // namespace

BENCHMARK_MAIN();
