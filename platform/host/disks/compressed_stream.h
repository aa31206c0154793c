// SPDX-License-Identifier: MIT
// A compressed cluster or grain of a disk image, expanded whole: its stream
// is decompressed to its very end, and the end is checked (a deflate stream's
// last block, a zlib stream's Adler-32, a zstd frame's checksum where it has
// one), whatever part of it a read wants. A stream that is damaged, that
// runs past the bytes its table gives it, or that comes out longer or
// shorter than its cluster fails, as a sector the file does not hold.
#pragma once
#include <cstdint>
#include <string>

#include "platform/host/disks/disk_file.h"

namespace bootward::vpc {

enum class Compression : uint8_t {
    Deflate,  // raw deflate with a 4 KiB window, no header or check (qcow, qcow2)
    Zlib,     // deflate in a zlib wrapper, with its Adler-32 (VMDK)
    Zstd,     // one or more zstd frames (qcow2)
};

struct CompressedStream {
    Compression method = Compression::Deflate;
    uint64_t at = 0;    // where it starts in the file
    uint64_t span = 0;  // the bytes it may take: its stream must end within them
    // What it expands to: exactly `expanded` bytes, or at most that many
    // when `exact` is false (a VMDK grain at the disk's end).
    uint64_t expanded = 0;
    bool exact = true;
};

// Expands `stream` from `file` to its end, keeping the `length` bytes from
// byte `from` of what comes out in `data`. Done, or Unreadable with the
// reason in `why` (a phrase: "does not end within its 1536 bytes"), or the
// host's failure.
TransferResult ExpandStream(const DiskFile& file, const CompressedStream& stream, uint64_t from,
                            uint8_t* data, uint64_t length, std::string& why);

}  // namespace bootward::vpc
