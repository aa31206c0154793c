/* SPDX-License-Identifier: MIT */
/* The start-up of a packed .COM program (packer/com_packer.cpp makes it):
   it rebuilds the program's image at 100h as linked, then runs it there.

   The file: this head (whose two immediates the packer fills in), the
   unpacker, the installation record as the program holds it, and the packed
   image. The head moves everything from the unpacker on to just above the
   image's end, where rebuilding the image cannot reach it (the file is
   shorter than the image, so that the move can run forwards), and jumps
   there; the unpacker, which runs wherever it lies, unpacks the image
   to 100h, turns the calls' targets back into displacements, puts the
   record in its place and jumps to 100h with the segment registers and the
   stack as DOS left them. The format is described in the packer. */
    .code16
    .text
    .set RecordLength, 20
/* The unpacker's own room, between the program's data and its stack (the
   program needs that memory in any case and clears nothing of it): the
   image's end once it is rebuilt, the last copy's distance, the byte it
   points at, the bits' probabilities, and whether the last item was a
   copy (100h) or not (0). */
    .set Room, 0xE000
    .set End, Room
    .set LastDistance, Room + 2
    .set Pointed, Room + 4
    .set Odds, Room + 6
    .set HighOdds, Odds               /* N(H): 16 pairs */
    .set LengthOdds, HighOdds + 64    /* N(L): 16 pairs */
    .set LowOdds, LengthOdds + 64     /* LOW: a tree of 255, then one for H over 1 */
    .set ByteOdds, LowOdds + 1024     /* BYTE: a tree of 255, then two by the pointed-at bit */
    .set CopyOdds, ByteOdds + 1536    /* a copy, not a byte as it is */
    .set LastOdds, CopyOdds + 2       /* the last distance again */
    .set OddsWords, (LastOdds + 256 + 2 - Odds) / 2  /* the two after a copy 100h on */
    .set State, Odds + 2 * OddsWords  /* cleared right after the probabilities */
    .globl head
head:
    movw $unpack, %si
    .byte 0xBF       /* movw $target, %di: the image's end */
target:
    .word 0
    .byte 0xB9       /* movw $moved, %cx: the bytes moved */
moved:
    .word 0
    pushw %di
    pushw %di
    rep movsb
    ret
/* At 14, as every packed program has it: the unpacker's end, where the
   record follows. */
UnpackerEnd:
    .word record - head

/* Registers while unpacking: SI the packed bytes, DI the image, EDX the
   range, EBP the code, BX the probability of the bit to come. */
unpack:
    popw %di
    leaw (record - unpack)(%di), %si
    pushw %si
    addw $RecordLength, %si
    movw $Odds, %di
    movw $OddsWords, %cx
    movw $2048, %ax
    rep stosw
    xorw %ax, %ax
    stosw
    xorl %ebp, %ebp
    xorl %edx, %edx
    incw %dx
    movw $0x100, %di
item:
    .byte 0x81, 0xFF  /* cmpw $image_end, %di */
image_end:
    .word 0
    jae calls
    movw State, %bx
    addw $CopyOdds, %bx
    call bit
    jc copy
    movw $ByteOdds, %bx
    call byte        /* leaves State 0: the byte is not the pointed one */
    stosb
    jmp item
copy:
    incw %bx         /* LastOdds, or its twin after a copy */
    incw %bx
    movb $0, State + 1
    call bit
    jc length        /* 1: the last distance again */
    movw $HighOdds, %bx
    call number
    decw %cx
    pushw %cx
    movw $LowOdds, %bx
    jcxz 1f
    addb $2, %bh     /* H over 1: the far tree, 512 bytes on */
1:  call byte
    popw %cx
    movb %cl, %ch
    movb %al, %cl
    incw %cx
    movw %cx, LastDistance
length:
    movw $LengthOdds, %bx
    call number
    cmpw $513, LastDistance  /* carry: from 512 bytes or nearer */
    sbbw $-2, %cx            /* L + 1, or L + 2 from further */
    pushw %si
    movw %di, %si
    subw LastDistance, %si
    rep movsb
    lodsb            /* the byte the distance points at next */
    movb %al, Pointed
    popw %si
    incb State + 1
    jmp item

/* The next bit into the carry, its probability of being 0 the word at BX
   (in 4096ths), which then moves 1/32 of the way towards what came. The
   range is made at least 2^24 first, a byte at a time. Keeps BX and CX. */
bit:
    cmpl $0x1000000, %edx
    jae 1f
    shll $8, %edx
    xchgl %eax, %ebp
    shll $8, %eax
    lodsb
    xchgl %eax, %ebp
    jmp bit
1:  pushl %ecx
    movl %edx, %ecx
    shrl $12, %ecx
    movzwl (%bx), %eax
    imull %ecx, %eax
    cmpl %eax, %ebp
    jae 2f
    movl %eax, %edx
    movw $4096, %ax
    subw (%bx), %ax
    shrw $5, %ax
    addw %ax, (%bx)
    popl %ecx
    ret
2:  subl %eax, %ebp
    subl %eax, %edx
    movw (%bx), %ax
    shrw $5, %ax
    subw %ax, (%bx)
    stc
    popl %ecx
    ret

/* A number of 1 or more into CX: bit pairs while the first of a pair is 1,
   each pair of places its own two probabilities from BX on. */
number:
    movw $1, %cx
1:  call bit
    jnc 2f
    incw %bx
    incw %bx
    call bit
    adcw %cx, %cx
    incw %bx
    incw %bx
    jmp 1b
2:  ret

/* A byte into AL, highest bit first, each bit's probability by the bits
   before it: the tree of 255 words from BX + 2 on; while State is 100h and
   the bits so far are Pointed's, the tree of those 256 words on, or 512
   where Pointed's bit is 1. State is 100h after such a byte, else 0. */
byte:
    movw $1, %cx
1:  shlw Pointed
    movw State, %ax
    andw Pointed, %ax
    addw State, %ax
    addw %cx, %ax
    pushw %bx
    addw %ax, %bx
    addw %ax, %bx
    call bit
    popw %bx
    sbbw %ax, %ax    /* FFFFh for a 1, keeping the carry */
    adcw %cx, %cx
    xorw Pointed, %ax
    notw %ax         /* Pointed where the bit is 1, its complement else */
    andw %ax, State
    orb %ch, %ch
    jz 1b
    movb %cl, %al
    ret

/* Each 66h E8h with four bytes after it, from the image's start: the packer
   made the four bytes of a 32-bit call the target's offset in the file; the
   call wants it less the offset of the call's end. DI is the image's end. */
calls:
    movw %di, End
    movw $0x100, %si
    leaw -5(%di), %bx
1:  cmpw %bx, %si
    jae place
    lodsw
    cmpw $0xE866, %ax
    je 2f
    decw %si
    jmp 1b
2:  leaw -0xFC(%si), %ax
    subw %ax, (%si)
    sbbw $0, 2(%si)
    lodsw
    lodsw
    jmp 1b

place:
    popw %si
    .byte 0xBF       /* movw $record_place, %di */
record_place:
    .word 0
    movw $RecordLength, %cx
    rep movsb
    pushw $0x100
    ret

/* The record follows here, then the packed image. The words below are the
   packer's, not the file's: where in the head and the unpacker it fills
   in the move's target and length, the record's place and the image's end. */
record:
    .word target - head, moved - head, record_place - head, image_end - head
