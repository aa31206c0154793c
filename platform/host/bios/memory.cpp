// SPDX-License-Identifier: MIT
// The 1 MiB address space as the processor addresses it, the vector table
// in it, and the program's storage as the machine sees it.
#include <algorithm>
#include <cstring>

#include "platform/host/base/byte_order.h"
#include "platform/host/bios/bios.h"
#include "platform/host/machine/machine.h"
#include "platform/memory.h"

extern "C" char __executable_start;

namespace bootward::vpc {

namespace {

const Window* WindowAt(uint32_t linear) {
    for (const Window& window : Memory().windows)
        if (linear >= window.linear && linear < window.linear + window.size) return &window;
    return nullptr;
}

// Bytes of a transfer that lie inside the window it starts in go to the
// program's storage; the rest, past the window's end, stay in the machine's
// own memory, so an overlong transfer never writes outside the block.
uint32_t WindowPart(const Window* window, uint32_t linear, uint32_t length) {
    if (window == nullptr) return 0;
    return std::min(length, window->linear + window->size - linear);
}

// The machine's own memory, wrapping at 1 MiB as the 8086's address lines do.
void CopyIntoMemory(uint32_t linear, const uint8_t* bytes, uint32_t length) {
    uint8_t* memory = Memory().space.data();
    while (length > 0) {
        const uint32_t at = linear & (MemorySize - 1);
        const uint32_t part = std::min(length, MemorySize - at);
        std::memcpy(memory + at, bytes, part);
        linear += part;
        bytes += part;
        length -= part;
    }
}

void CopyFromMemory(uint32_t linear, uint8_t* bytes, uint32_t length) {
    const uint8_t* memory = Memory().space.data();
    while (length > 0) {
        const uint32_t at = linear & (MemorySize - 1);
        const uint32_t part = std::min(length, MemorySize - at);
        std::memcpy(bytes, memory + at, part);
        linear += part;
        bytes += part;
        length -= part;
    }
}

}  // namespace

void WriteMemory(uint32_t linear, const uint8_t* bytes, uint32_t length) {
    const Window* window = WindowAt(linear);
    const uint32_t inside = WindowPart(window, linear, length);
    if (inside > 0) std::memcpy(window->host + (linear - window->linear), bytes, inside);
    CopyIntoMemory(linear + inside, bytes + inside, length - inside);
}

void ReadMemory(uint32_t linear, uint8_t* bytes, uint32_t length) {
    const Window* window = WindowAt(linear);
    const uint32_t inside = WindowPart(window, linear, length);
    if (inside > 0) std::memcpy(bytes, window->host + (linear - window->linear), inside);
    CopyFromMemory(linear + inside, bytes + inside, length - inside);
}

void WriteVector(uint8_t number, platform::FarAddress vector) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(vector.offset), static_cast<uint8_t>(vector.offset >> 8),
                              static_cast<uint8_t>(vector.segment),
                              static_cast<uint8_t>(vector.segment >> 8)};
    WriteMemory(uint32_t{number} * 4, bytes, 4);
}

platform::FarAddress ReadVector(uint8_t number) {
    uint8_t bytes[4];
    ReadMemory(uint32_t{number} * 4, bytes, 4);
    return {LittleEndian16(bytes), LittleEndian16(bytes + 2)};
}

// In one transfer while no window of the program's storage is mapped (a
// fresh machine's, before its program is loaded), else vector by vector,
// each through the window it may lie in.
void WriteEveryVector(platform::FarAddress vector) {
    if (!Memory().windows.empty()) {
        for (int number = 0; number < 256; ++number) WriteVector(static_cast<uint8_t>(number), vector);
        return;
    }
    const uint8_t one[4] = {static_cast<uint8_t>(vector.offset), static_cast<uint8_t>(vector.offset >> 8),
                            static_cast<uint8_t>(vector.segment), static_cast<uint8_t>(vector.segment >> 8)};
    uint8_t table[256 * 4];
    for (size_t at = 0; at < sizeof table; at += 4) std::memcpy(table + at, one, 4);
    WriteMemory(0, table, sizeof table);
}

std::array<platform::FarAddress, 256> ReadEveryVector() {
    std::array<platform::FarAddress, 256> vectors{};
    if (!Memory().windows.empty()) {
        for (int number = 0; number < 256; ++number)
            vectors[number] = ReadVector(static_cast<uint8_t>(number));
        return vectors;
    }
    uint8_t table[256 * 4];
    ReadMemory(0, table, sizeof table);
    for (size_t number = 0; number < vectors.size(); ++number) {
        const uint8_t* bytes = table + number * 4;
        vectors[number] = {LittleEndian16(bytes), LittleEndian16(bytes + 2)};
    }
    return vectors;
}

}  // namespace bootward::vpc

namespace bootward::platform {

using namespace bootward::vpc;

FarWords ReadFarMemory(FarAddress address) {
    uint8_t bytes[4];
    for (uint16_t index = 0; index < 4; ++index)
        ReadMemory(Linear({static_cast<uint16_t>(address.offset + index), address.segment}), &bytes[index],
                   1);
    return {LittleEndian16(bytes), LittleEndian16(bytes + 2)};
}

FarAddress FarAddressOf(const void* block, uint16_t size) {
    auto* host = static_cast<uint8_t*>(const_cast<void*>(block));
    MemoryState& memory = Memory();
    const uint16_t segment = Pc().config.programSegment;
    // A part of a block already seen lies inside that block's window, as
    // the two sectors of a pair lie side by side.
    const auto start = reinterpret_cast<uintptr_t>(host);
    for (const Window& window : memory.windows) {
        const auto first = reinterpret_cast<uintptr_t>(window.host);
        if (start >= first && start + size <= first + window.size)
            return {static_cast<uint16_t>(window.linear + (start - first) - Linear({0, segment})), segment};
    }
    // A fresh window, 16 bytes apart from the last one; when the segment is
    // used up the windows start over, as the program's storage is fixed.
    const uint32_t span = (uint32_t{size} + 15u) & ~15u;
    if (memory.nextWindow + span + 16 > 0x10000) {
        memory.windows.clear();
        memory.nextWindow = FirstWindowOffset;
    }
    const uint16_t offset = static_cast<uint16_t>(memory.nextWindow);
    memory.windows.push_back({Linear({offset, segment}), size, host});
    memory.nextWindow += span + 16;
    return {offset, segment};
}

FarAddress CodeAddressOf(const void* code) {
    const auto distance =
        reinterpret_cast<uintptr_t>(code) - reinterpret_cast<uintptr_t>(&__executable_start);
    return {static_cast<uint16_t>(distance & 0xFFFF), ProgramSegment};
}

}  // namespace bootward::platform
