/* SPDX-License-Identifier: MIT */
/* Tiny-model .COM image: one segment, loaded at offset 100h behind the PSP. */

/* Linked as ELF, since ld collects unused sections only for ELF output;
   objcopy then copies the image out flat. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(ComEntry)

ProgramSegmentPrefix = 0;

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
    ImageEnd = .;
    .bss (NOLOAD) : {
        BssStart = .;
        *(.bss .bss.*)
        *(COMMON)
        BssEnd = .;
    }
    ProgramEnd = .;
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors*) }
}

ASSERT(SIZEOF(.init_array) == 0, "global constructors cannot run: nothing calls them")
ASSERT(ProgramEnd < 0xF000, "program and data leave too little room for the stack")
