// SPDX-License-Identifier: MIT
// The lines on stderr about a disk, each said once however often it comes
// (HostNote).
#pragma once
#include <cstdint>
#include <string>

#include "platform/host/machine/machine.h"

namespace bootward::vpc {

// One line on stderr for a request whose address lies outside the geometry,
// so a user sees why a disk that is there cannot be read.
void NoteOutsideGeometry(const Disk& disk, uint8_t drive, uint32_t cylinder, uint32_t head, uint32_t sector,
                         uint32_t count);

// One line on stderr for a request for the extended disk services (int 13h
// function 41h or 42h) of a hard disk on a machine without them
// (disk_extensions = false), so a user sees why a boot sector past cylinder
// 1023 cannot be read.
void NoteNoExtensions(uint8_t drive, uint8_t function);

// One line on stderr for an extended read past the disk's end.
void NotePastTheEnd(uint8_t drive, uint64_t lba, uint32_t count, uint64_t sectors);

// One line on stderr for a read or a write refused with status 09h because
// its buffer crosses a 64 KiB physical boundary (dma_boundary = true).
void NoteBoundary(uint8_t drive, platform::FarAddress buffer, uint32_t length, bool write);

// A write refused because the disk's format is read-only here: one line on
// stderr naming the drive and the format, and the way out: a raw copy to
// put the sector on, and the command that turns it back into the format as
// a new file, the disk itself left as it was.
void NoteReadOnlyFormat(const Disk& disk, uint8_t drive);

// A write to a raw disk refused, by the machine (write-protected) or by the
// host: one line on stderr naming the drive, the file and the reason, the
// disk left as it was.
void NoteWriteRefused(const Disk& disk, uint8_t drive, const std::string& reason);

}  // namespace bootward::vpc
