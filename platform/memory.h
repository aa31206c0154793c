// SPDX-License-Identifier: MIT
// Real-mode addresses and the machine's memory.
#pragma once
#include <cstdint>

namespace bootward::platform {

// A real-mode address: the byte it names lies at segment * 16 + offset.
// Interrupt vectors have this form.
struct FarAddress {
    uint16_t offset;
    uint16_t segment;
};

constexpr bool operator==(FarAddress left, FarAddress right) {
    return left.offset == right.offset && left.segment == right.segment;
}

// The two 16-bit words at an address: the word there and the word two bytes
// further (little-endian, as the processor reads them).
struct FarWords {
    uint16_t first;
    uint16_t second;
};

// A plain read of the machine's memory; it cannot fail.
FarWords ReadFarMemory(FarAddress address);

// The far address under which the machine (a BIOS service, for instance)
// sees `size` bytes of the program's own storage at `block`. A transfer
// into that address fills the program's storage.
FarAddress FarAddressOf(const void* block, uint16_t size);

// The far address of a place in the program's code, given a code address
// such as __builtin_return_address(0); used to name where a failure was
// noticed.
FarAddress CodeAddressOf(const void* code);

}  // namespace bootward::platform
