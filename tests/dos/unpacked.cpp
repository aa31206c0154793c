// SPDX-License-Identifier: MIT
// UNPACKED.COM PROGRAM OUT: runs the start-up of a packed program and saves
// the image it rebuilt into file OUT.
//
// PROGRAM is loaded at 100h of a 64 KiB block of its own, as DOS loads a
// .COM, and entered at 100h with its segment in every segment register and
// the stack at FFFEh. Its unpacker's last instruction, the jump to the
// program at 100h, is made an int 60h first, which comes back here: OUT then
// holds the bytes from 100h to the image's end as the unpacker left them
// (its End word, at E000h of the block). Exit code 0, or 1 on any failure.
#include <cstdint>

#include "platform/dos_files.h"
#include "platform/interrupts.h"
#include "platform/memory.h"
#include "platform/process.h"

// The unpacker's jump to the program; int 60h in its place.
constexpr uint8_t JumpToProgram[4] = {0x68, 0x00, 0x01, 0xC3};
constexpr uint8_t ReturnHere[4] = {0xCD, 0x60, 0x90, 0x90};
constexpr uint8_t ReturnInterrupt = 0x60;
constexpr uint16_t UnpackerEndWord = 14;  // the head's word: where the record follows the unpacker
constexpr uint16_t ImageEndAddress = 0xE000;
constexpr uint16_t Origin = 0x100;
constexpr uint16_t BlockParagraphs = 0x1000;
constexpr uint16_t MostBytes = 0x8000;

uint8_t Image[MostBytes];

extern "C" {
// Enters the program's start-up in `segment` (in AX); returns when its int
// 60h comes back. Both in the asm below.
void RunStartUp(uint16_t segment);
void StartUpReturned();
// Copies `count` bytes between this program and `segment`:0100h.
void CopyToSegment(uint16_t segment, const void* from, uint16_t count);
void CopyFromSegment(uint16_t segment, void* to, uint16_t count);
}

asm(R"(
    .pushsection .text
    .code16
    .globl RunStartUp
RunStartUp:
    pushal
    pushw %ds
    pushw %es
    movw %sp, %cs:SavedSp
    movw %ss, %cs:SavedSs
    cli
    movw %ax, %ss
    movw $0xFFFE, %sp
    sti
    movw %ax, %ds
    movw %ax, %es
    pushw %ax
    pushw $0x100
    lretw
    .globl StartUpReturned
StartUpReturned:
    cli
    movw %cs:SavedSs, %ss
    movw %cs:SavedSp, %sp
    sti
    cld
    popw %es
    popw %ds
    popal
    retl
SavedSp: .word 0
SavedSs: .word 0

    .globl CopyToSegment
CopyToSegment:
    pushw %es
    pushl %edi
    pushl %esi
    movw %ax, %es
    movw %dx, %si
    movw $0x100, %di
    rep movsb
    popl %esi
    popl %edi
    popw %es
    retl
    .globl CopyFromSegment
CopyFromSegment:
    pushw %ds
    pushl %edi
    pushl %esi
    movw %dx, %di
    movw %ax, %ds
    movw $0x100, %si
    rep movsb
    popl %esi
    popl %edi
    popw %ds
    retl
    .code16gcc
    .popsection
)");

namespace bootward {
namespace {

[[noreturn]] void Fail() { platform::ExitProgram(1); }

// DOS function AH with BX, ES; the carry fails the run; gives AX.
uint16_t Dos(uint8_t function, uint16_t bx, uint16_t es) {
    platform::RegisterBlock registers{};
    registers.ax = platform::MakeWord(function, 0);
    registers.bx = bx;
    registers.es = es;
    registers.ds = platform::CodeAddressOf(Image).segment;
    platform::RaiseInterrupt(0x21, registers);
    if ((registers.flags & platform::CarryFlag) != 0) Fail();
    return registers.ax;
}

struct Name {
    const char* characters;
    uint16_t length;
};

// The next name of the command tail from `at`.
Name NextName(const platform::CommandTail& tail, uint16_t& at) {
    while (at < tail.length && tail.characters[at] == ' ') ++at;
    const uint16_t start = at;
    while (at < tail.length && tail.characters[at] > ' ') ++at;
    if (at == start) Fail();
    return Name{tail.characters + start, static_cast<uint16_t>(at - start)};
}

}  // namespace

void ProgramMain() {
    const platform::CommandTail tail = platform::GetCommandTail();
    uint16_t at = 0;
    const Name program = NextName(tail, at);
    const Name out = NextName(tail, at);

    const platform::OpenResult opened =
        platform::OpenFile(program.characters, program.length, platform::AccessMode::Read);
    if (opened.error != 0) Fail();
    const platform::CountResult read = platform::ReadFile(opened.handle, Image, MostBytes);
    platform::CloseFile(opened.handle);
    if (read.error != 0 || read.count < 16) Fail();
    const uint16_t unpackerEnd =
        static_cast<uint16_t>(Image[UnpackerEndWord] | Image[UnpackerEndWord + 1] << 8);
    if (unpackerEnd < 4 || unpackerEnd > read.count) Fail();
    for (uint16_t index = 0; index < 4; ++index) {
        if (Image[unpackerEnd - 4 + index] != JumpToProgram[index]) Fail();
        Image[unpackerEnd - 4 + index] = ReturnHere[index];
    }

    // This program keeps its own 64 KiB; the program under test gets the next.
    const uint16_t self = platform::CodeAddressOf(Image).segment;
    Dos(0x4A, BlockParagraphs, self);
    const uint16_t segment = Dos(0x48, BlockParagraphs, 0);
    CopyToSegment(segment, Image, read.count);
    const platform::FarAddress vector = platform::GetInterruptVector(ReturnInterrupt);
    platform::SetInterruptVector(ReturnInterrupt,
                                 platform::CodeAddressOf(reinterpret_cast<const void*>(StartUpReturned)));
    RunStartUp(segment);
    platform::SetInterruptVector(ReturnInterrupt, vector);

    const platform::FarWords end = platform::ReadFarMemory(platform::FarAddress{ImageEndAddress, segment});
    if (end.first <= Origin || end.first - Origin > MostBytes) Fail();
    const auto length = static_cast<uint16_t>(end.first - Origin);
    CopyFromSegment(segment, Image, length);
    const platform::OpenResult created = platform::CreateFile(out.characters, out.length);
    if (created.error != 0) Fail();
    const platform::CountResult written = platform::WriteFile(created.handle, Image, length);
    platform::CloseFile(created.handle);
    platform::ExitProgram(written.error == 0 && written.count == length ? 0 : 1);
}

}  // namespace bootward
