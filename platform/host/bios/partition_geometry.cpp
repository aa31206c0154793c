// SPDX-License-Identifier: MIT
// A hard disk's heads and sectors from its partition table, as PC BIOSes
// guess a disk's logical geometry.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/host/bios/bios.h"
#include "platform/host/machine/chs.h"
#include "shared/mbr.h"

namespace bootward::vpc {
namespace {

// One address of a partition entry: its CHS as written and the LBA it
// stands for.
struct EntryAddress {
    uint32_t cylinder;
    uint32_t head;
    uint32_t sector;
    uint64_t lba;
};

EntryAddress AddressAt(const uint8_t* address, uint64_t lba) {
    const Chs chs = ChsOfEntry(address);
    return {chs.cylinder, chs.head, chs.sector, lba};
}

// Whether every address's CHS is where its LBA lands with this geometry. An
// LBA past cylinder 1023 cannot be written in CHS: tools write cylinder
// 1023 there, and nothing more can be checked. At least one address must be
// checkable.
bool AgreesWith(const std::vector<EntryAddress>& addresses, uint32_t heads, uint32_t sectors) {
    bool checked = false;
    for (const EntryAddress& address : addresses) {
        const uint64_t cylinder = address.lba / (uint64_t{heads} * sectors);
        if (cylinder >= MaxCylinders) {
            if (address.cylinder != MaxCylinders - 1) return false;
            continue;
        }
        if (address.cylinder != cylinder || address.head != (address.lba / sectors) % heads ||
            address.sector != address.lba % sectors + 1)
            return false;
        checked = true;
    }
    return checked;
}

}  // namespace

std::optional<TrackGeometry> GeometryOfPartitionTable(const uint8_t* sector) {
    if (!mbr::HasSignature(sector)) return std::nullopt;
    std::vector<EntryAddress> addresses;
    uint32_t endHead = 0;
    uint32_t endSector = 0;
    for (uint8_t number = 0; number < mbr::Entries; ++number) {
        const uint8_t* entry = mbr::EntryAt(sector, number);
        const uint64_t start = mbr::StartLba(entry);
        const uint64_t count = mbr::SectorCount(entry);
        if (entry[mbr::TypeOffset] == 0 || count == 0) continue;
        const uint8_t* end = entry + mbr::EndChsOffset;
        addresses.push_back(AddressAt(entry + mbr::StartChsOffset, start));
        addresses.push_back(AddressAt(end, start + count - 1));
        endHead = std::max<uint32_t>(endHead, end[0]);
        endSector = std::max<uint32_t>(endSector, end[1] & 0x3F);
    }
    if (addresses.empty()) return std::nullopt;
    // Partitions that end on a cylinder's last sector name the geometry in
    // their end address.
    if (endSector != 0 && AgreesWith(addresses, endHead + 1, endSector))
        return TrackGeometry{endHead + 1, endSector};
    // Partitions aligned otherwise (to 1 MiB, as tools do now): the geometry
    // under which every address lands where it says, the commonest first.
    for (uint32_t sectors = 63; sectors >= 1; --sectors)
        for (uint32_t heads = 255; heads >= 1; --heads)
            if (AgreesWith(addresses, heads, sectors)) return TrackGeometry{heads, sectors};
    return std::nullopt;
}

}  // namespace bootward::vpc
