// SPDX-License-Identifier: MIT
// What one int 13h sector read costs: the same on a 1 MiB image as on a
// 64 GiB sparse one, since only the addressed sector is read; and on 64 GiB
// disks in the formats read through their libraries.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/host/run/virtual_pc.h"
#include "platform/interrupts.h"

namespace bootward {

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
void ReadLastSectorOfImage(benchmark::State& state, const fs::path& image, uint8_t heads, uint16_t cylinder) {
    const std::string machine =
        "[drives.C]\nimage = '" + image.string() + "'\nheads = " + std::to_string(heads) + "\n";
    if (image.empty() || bootward::vpc::LoadMachine(machine).Refused()) {
        state.SkipWithError("no image");
        return;
    }
    platform::RegisterBlock request{};
    request.ax = 0x0201;
    request.cx = platform::MakeWord(static_cast<uint8_t>(cylinder),
                                    static_cast<uint8_t>(63 | ((cylinder >> 2) & 0xC0)));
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
    (void)bootward::vpc::LoadMachine("");
}

void ReadLastSector(benchmark::State& state, const std::string& size, uint8_t heads, uint16_t cylinder) {
    const fs::path image = ImageOfSize(size);
    ReadLastSectorOfImage(state, image, heads, cylinder);
    fs::remove(image);
}

// A 64 GiB disk in a format read through its library, the last sector of
// 1024 cylinders of 255 heads (8 GiB in) written by qemu-io: only the
// clusters that hold it are read, whatever the disk's size.
void ReadLastSectorInFormat(benchmark::State& state, const std::string& format) {
    const fs::path image = fs::temp_directory_path() / ("bootward-bench-64G." + format);
    fs::remove(image);
    const uint64_t offset = ((1023ull * 255 + 254) * 63 + 62) * 512;
    const std::string command = "qemu-img create -q -f " + format + " '" + image.string() + "' 64G && " +
                                "qemu-io -f " + format + " -c 'write -q -P 0x5a " + std::to_string(offset) +
                                " 512' '" + image.string() + "' >/dev/null";
    if (std::system(command.c_str()) != 0) {
        state.SkipWithError("qemu-img or qemu-io failed");
        return;
    }
    ReadLastSectorOfImage(state, image, 255, 1023);
    fs::remove(image);
}

// 1 MiB holds two whole cylinders of 16 heads; on 64 GiB the last of 1024
// cylinders of 255 heads lies 8 GiB in.
void SectorReadOneMebibyteImage(benchmark::State& state) { ReadLastSector(state, "1M", 16, 1); }
void SectorReadSixtyFourGibibyteImage(benchmark::State& state) { ReadLastSector(state, "64G", 255, 1023); }
void SectorReadQcow2(benchmark::State& state) { ReadLastSectorInFormat(state, "qcow2"); }
void SectorReadVmdk(benchmark::State& state) { ReadLastSectorInFormat(state, "vmdk"); }
void SectorReadVhd(benchmark::State& state) { ReadLastSectorInFormat(state, "vpc"); }

BENCHMARK(SectorReadOneMebibyteImage);
BENCHMARK(SectorReadSixtyFourGibibyteImage);
BENCHMARK(SectorReadQcow2);
BENCHMARK(SectorReadVmdk);
BENCHMARK(SectorReadVhd);

}  // namespace

}  // namespace bootward

BENCHMARK_MAIN();
