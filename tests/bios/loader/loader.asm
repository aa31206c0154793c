; SPDX-License-Identifier: MIT
; The test loader: a boot image the BIOS starts from a CD-ROM (El Torito, no
; emulation) that runs a list of .COM programs one after the other, giving
; them the few DOS calls the DOS build makes over files kept in memory, and
; sends what each run leaves through port E9h. See README.md beside it.
;
; The image is this code followed by the payload the test appends:
;   byte files, byte runs, 14 bytes unused (16 in all)
;   per file: name (14 bytes, ASCIIZ, upper case), word size, the data
;             padded to 16 bytes
;   per run:  program (14 bytes, ASCIIZ), byte keys, byte raise (the
;             program is loaded raise * 256 bytes above the usual segment),
;             16 key words, the command tail (128 bytes: length, text, CR)
; Sent: "BWLOADER" (where the records start in a stream the emulator shares
; with its own messages), then records, each a tag byte and its fields
; (words and dwords little-endian):
;   'B' vector 13h, vector 40h, the four bytes at the int 13h entry, boot drive
;   'U' AX of an int 21h call the loader does not give (it fails with error 1)
;   'R' run, exit code, how it ended (0 4Ch, 1 31h, 2 int 20h, 3 int 23h),
;       cursor column and row, video mode, vectors 13h, 1Bh, 23h and 24h,
;       the 4000 bytes of the text screen (character, attribute)
;   'F' name (14 bytes), word size, the data: a file the run created or changed
;   'L' the BIOS's status when the rest of the image could not be read from
;       the CD-ROM; then the machine is stopped
;   'E' the end; then the machine is stopped (QEMU's isa-debug-exit at F4h,
;       Bochs's shutdown port 8900h).
        cpu 386
        bits 16
        org 0

LoadSegment     equ 0x07C0
FileSegment     equ 0x2000          ; file i at FileSegment + i * SlotParagraphs
SlotParagraphs  equ 0x400
SlotBytes       equ 0x4000
MaxFiles        equ 16
FileEntrySize   equ 18              ; name[14], size, dirty, used
FirstProgram    equ 0x6000          ; each resident moves the next program up 64 KiB
MaxHandles      equ 8
FirstHandle     equ 5
NameLength      equ 14
RunSize         equ 176
DebugPort       equ 0xE9
ExitPort        equ 0xF4
ShutdownPort    equ 0x8900
BiosLoaded      equ 4096                ; the boot catalogue's load size: 8 sectors of 512 bytes

start:
        jmp LoadSegment:main
        times 8 - ($ - $$) db 0
; The boot information table xorriso writes here (-boot-info-table).
infoVolume:     dd 0                ; the primary volume descriptor's sector
infoImage:      dd 0                ; this image's first sector (2048 bytes)
infoLength:     dd 0                ; its length in bytes
infoChecksum:   dd 0
        times 64 - ($ - $$) db 0

main:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        mov fs, ax                  ; FS: the vector table, all along
        mov ax, cs
        mov ds, ax
        mov es, ax
        cld
        sti
        mov [bootDrive], dl
        mov ax, 0x0003
        int 0x10

        mov si, syncText
        mov cx, 8
        mov dx, DebugPort
        rep outsb

        ; The BIOS loads the first BiosLoaded bytes (some load no more);
        ; the rest comes from the CD-ROM, a sector at a time.
        mov ecx, [infoLength]
        sub ecx, BiosLoaded
        jbe .loaded
        add ecx, 2047
        shr ecx, 11
        mov eax, [infoImage]
        add eax, BiosLoaded / 2048
        mov [packetSector], eax
.read:  mov si, packet
        mov ah, 0x42
        mov dl, [bootDrive]
        push cx
        int 0x13
        pop cx
        jnc .next
        mov al, 'L'                 ; the files cannot be read: say so and stop
        call PutByte
        mov al, ah
        call PutByte
        jmp Stop
.next:  add word [packetSegment], 2048 / 16
        inc dword [packetSector]
        loop .read
.loaded:
        mov al, 'B'
        call PutByte
        mov eax, [fs:0x13*4]
        call PutDword
        mov eax, [fs:0x40*4]
        call PutDword
        les bx, [fs:0x13*4]
        mov cx, 4
.entry: mov al, [es:bx]
        call PutByte
        inc bx
        loop .entry
        push ds
        pop es
        mov al, [bootDrive]
        call PutByte

        cli
        mov word [fs:0x20*4], Int20
        mov [fs:0x20*4+2], cs
        mov word [fs:0x21*4], Int21
        mov [fs:0x21*4+2], cs
        mov word [fs:0x22*4], Int20
        mov [fs:0x22*4+2], cs
        mov word [fs:0x23*4], Int23
        mov [fs:0x23*4+2], cs
        mov word [fs:0x24*4], Int24
        mov [fs:0x24*4+2], cs
        sti

        ; the files into their slots
        mov si, payload + 16
        xor bx, bx                  ; file index
        mov di, fileTable
.file:  cmp bl, [payload]
        jae .files
        push di
        mov cx, NameLength + 2
        rep movsb                   ; name and size
        mov byte [di], 0            ; not changed
        mov byte [di+1], 1          ; used
        pop di
        mov cx, [di+NameLength]
        push es
        mov ax, bx
        imul ax, ax, SlotParagraphs
        add ax, FileSegment
        mov es, ax
        push di
        xor di, di
        push cx
        rep movsb
        pop cx
        pop di
        pop es
        neg cx
        and cx, 15
        add si, cx                  ; the padding
        add di, FileEntrySize
        inc bx
        jmp .file
.files: mov [runs], si

RunNext:
        mov al, [runIndex]
        cmp al, [payload+1]
        jb .run
        jmp Finish
.run:   mov ah, 0
        mov bx, RunSize
        mul bx
        add ax, [runs]
        mov si, ax                  ; the run's record
        mov ax, 0x0003              ; a clear screen, as after CLS
        int 0x10
        call FindFile               ; the program's file
        jnc .found
        mov byte [exitCode], 0xFF
        mov byte [exitHow], 0xFF
        jmp Report
.found: mov [programFile], bx
        ; the program segment prefix, raised as the run asks
        movzx ax, byte [si+NameLength+1]
        shl ax, 4
        add ax, [programSegment]
        mov [runSegment], ax
        mov es, ax
        xor di, di
        mov cx, 128
        xor ax, ax
        rep stosw
        mov word [es:0], 0x20CD
        mov ax, es
        add ax, 0x1000
        mov [es:2], ax              ; the end of its memory
        mov eax, [fs:0x22*4]
        mov [es:0x0A], eax
        mov eax, [fs:0x23*4]
        mov [es:0x0E], eax
        mov eax, [fs:0x24*4]
        mov [es:0x12], eax
        push si
        add si, NameLength + 2 + 32
        mov di, 0x80
        mov cx, 128
        rep movsb                   ; the command tail
        pop si
        ; the program's bytes
        push ds
        mov ax, [programFile]
        call FileEntry
        mov cx, [bx+NameLength]
        mov ax, [programFile]
        call SlotSegment
        mov ds, ax
        push si
        xor si, si
        mov di, 0x100
        rep movsb
        pop si
        pop ds
        ; no file changed yet
        mov bx, fileTable
        mov cx, MaxFiles
.clean: mov byte [bx+NameLength+2], 0
        add bx, FileEntrySize
        loop .clean
        ; its keys typed ahead
        push es
        mov ax, 0x40
        mov es, ax
        cli
        mov di, [es:0x80]
        test di, di
        jnz .ring
        mov di, 0x1E
.ring:  mov [es:0x1A], di
        movzx cx, byte [si+NameLength]
        push si
        add si, NameLength + 2
        rep movsw
        pop si
        mov [es:0x1C], di
        sti
        pop es
        ; entered as DOS enters a .COM program
        mov [loaderStack], sp
        mov ax, es
        cli
        mov ss, ax
        mov sp, 0xFFFE
        mov word [ss:0xFFFE], 0
        sti
        mov ds, ax
        push ax
        push word 0x100
        xor ax, ax
        xor bx, bx
        mov cx, 0x00FF
        retf

; AL the exit code, BL how the program ended; any stack, any DS.
Terminate:
        cli
        mov dx, LoadSegment
        mov ds, dx
        xor dx, dx
        mov fs, dx
        mov ss, dx
        mov sp, [loaderStack]
        sti
        cld
        mov [exitCode], al
        mov [exitHow], bl
        mov es, [runSegment]        ; DOS puts back the vectors the PSP keeps
        mov eax, [es:0x0A]
        mov [fs:0x22*4], eax
        mov eax, [es:0x0E]
        mov [fs:0x23*4], eax
        mov eax, [es:0x12]
        mov [fs:0x24*4], eax
        push ds
        pop es
        mov di, handleFile
        mov cx, MaxHandles
        mov al, 0xFF
        rep stosb                   ; every handle closed
        cmp byte [exitHow], 1
        jne Report
        mov ax, [runSegment]        ; the next program goes above the resident
        add ax, 0x1000
        mov [programSegment], ax

Report:
        mov al, 'R'
        call PutByte
        mov al, [runIndex]
        call PutByte
        mov al, [exitCode]
        call PutByte
        mov al, [exitHow]
        call PutByte
        push fs
        pop es
        mov bh, [es:0x462]          ; the active page
        mov ah, 0x03
        int 0x10
        mov al, dl
        call PutByte
        mov al, dh
        call PutByte
        mov al, [fs:0x449]
        call PutByte
        mov eax, [fs:0x13*4]
        call PutDword
        mov eax, [fs:0x1B*4]
        call PutDword
        mov eax, [fs:0x23*4]
        call PutDword
        mov eax, [fs:0x24*4]
        call PutDword
        push ds
        mov si, [fs:0x44E]          ; the page's start
        mov ax, 0xB800
        mov ds, ax
        mov cx, 4000
        mov dx, DebugPort
        rep outsb
        pop ds
        ; the files it created or changed
        mov bx, fileTable
        xor ax, ax
.file:  cmp byte [bx+NameLength+2], 0
        je .next
        push ax
        mov al, 'F'
        call PutByte
        mov si, bx
        mov cx, NameLength + 2
        mov dx, DebugPort
        rep outsb
        pop ax
        push ax
        push ds
        mov cx, [bx+NameLength]
        call SlotSegment
        mov ds, ax
        xor si, si
        rep outsb
        pop ds
        pop ax
.next:  add bx, FileEntrySize
        inc ax
        cmp ax, MaxFiles
        jb .file
        inc byte [runIndex]
        jmp RunNext

Finish:
        mov al, 'E'
        call PutByte
Stop:   mov al, 0
        out ExitPort, al
        mov dx, ShutdownPort
        mov si, shutdownText
        mov cx, 8
        rep outsb
.stop:  cli
        hlt
        jmp .stop

PutByte:
        out DebugPort, al
        ret

PutDword:
        mov cx, 4
.byte:  out DebugPort, al
        shr eax, 8
        loop .byte
        ret

; BX the file's entry for AX the file's index.
FileEntry:
        push dx
        mov bx, FileEntrySize
        mul bx
        add ax, fileTable
        mov bx, ax
        pop dx
        ret

; AX the segment of file AX's data.
SlotSegment:
        imul ax, ax, SlotParagraphs
        add ax, FileSegment
        ret

; The file named at DS:SI (upper case, ASCIIZ); BX its index, carry when none.
FindFile:
        push ax
        push cx
        push di
        xor bx, bx
.entry: cmp bx, MaxFiles
        jae .none
        mov ax, bx
        push bx
        call FileEntry
        mov di, bx
        pop bx
        cmp byte [di+NameLength+3], 0
        je .other
        push si
        mov cx, NameLength
        push es
        push ds
        pop es
        repe cmpsb
        pop es
        pop si
        je .done
.other: inc bx
        jmp .entry
.none:  stc
.done:  pop di
        pop cx
        pop ax
        ret

; ------------------------------------------------------------------ DOS calls

; The frame of int 21h: ES, DS, then PUSHAD's registers, then IP, CS, FLAGS.
%define CallerEs    word [bp+0]
%define CallerDs    word [bp+2]
%define CallerBx    word [bp+20]
%define CallerDx    word [bp+24]
%define CallerCx    word [bp+28]
%define CallerAx    word [bp+32]
%define CallerFlags byte [bp+40]

Int20:
        mov al, 0
        mov bl, 2
        jmp Terminate

; DOS's own handlers: Ctrl-C ends the program, a critical error fails the call.
Int23:
        mov al, 0
        mov bl, 3
        jmp Terminate

Int24:
        mov al, 3
        iret

Int21:
        sti
        pushad
        push ds
        push es
        mov bp, sp
        cld
        mov ax, cs
        mov ds, ax
        and CallerFlags, 0xFE
        mov ax, CallerAx
        cmp ah, 0x4C
        je .exit
        cmp ah, 0x31
        je .resident
        cmp ah, 0x25
        je SetVector
        cmp ah, 0x35
        je GetVector
        cmp ah, 0x3C
        je Create
        cmp ah, 0x3D
        je Open
        cmp ah, 0x3E
        je Close
        cmp ah, 0x3F
        je Read
        cmp ah, 0x40
        je Write
        cmp ah, 0x42
        je Seek
        mov al, 'U'
        call PutByte
        mov ax, CallerAx
        call PutByte
        mov al, ah
        call PutByte
        mov ax, 1                   ; invalid function
        jmp Fail
.exit:  mov bl, 0
        jmp Terminate
.resident:
        mov bl, 1
        jmp Terminate

Fail:   mov CallerAx, ax
        or CallerFlags, 1
Return: pop es
        pop ds
        popad
        iret
ReturnAx:
        mov CallerAx, ax
        jmp Return

SetVector:
        movzx bx, al
        shl bx, 2
        mov ax, CallerDs
        mov dx, CallerDx
        cli
        mov [fs:bx], dx
        mov [fs:bx+2], ax
        sti
        jmp Return

GetVector:
        movzx bx, al
        shl bx, 2
        mov ax, [fs:bx]
        mov CallerBx, ax
        mov ax, [fs:bx+2]
        mov CallerEs, ax
        jmp Return

; The name at the caller's DS:DX into nameBuffer, upper case, padded with
; zeros; carry and AX = 3 (path not found) for a name with a drive or a
; folder in it, or too long.
TakeName:
        push ds
        push ds
        pop es
        mov di, nameBuffer
        mov cx, NameLength
        xor al, al
        rep stosb
        mov di, nameBuffer
        mov si, CallerDx
        mov ds, CallerDs
        mov cx, NameLength
.char:  lodsb
        test al, al
        jz .done
        cmp al, ':'
        je .bad
        cmp al, '\'
        je .bad
        cmp al, 'a'
        jb .store
        cmp al, 'z'
        ja .store
        sub al, 0x20
.store: stosb
        loop .char
        lodsb
        test al, al
        jz .done
.bad:   pop ds
        mov ax, 3
        stc
        ret
.done:  pop ds
        clc
        ret

; A free handle's index in DI for file BX, opened with access AL; carry and
; AX = 4 (too many open files) when none is free.
TakeHandle:
        xor di, di
.free:  cmp byte [handleFile+di], 0xFF
        je .take
        inc di
        cmp di, MaxHandles
        jb .free
        mov ax, 4
        stc
        ret
.take:  mov [handleFile+di], bl
        mov [handleMode+di], al
        shl di, 2
        mov dword [handlePosition+di], 0
        shr di, 2
        clc
        ret

Create:
        call TakeName
        jc Fail
        mov si, nameBuffer
        call FindFile
        jnc .empty
        xor bx, bx                  ; a new file: the first unused entry
.unused:
        mov ax, bx
        push bx
        call FileEntry
        mov di, bx
        pop bx
        cmp byte [di+NameLength+3], 0
        je .new
        inc bx
        cmp bx, MaxFiles
        jb .unused
        mov ax, 5                   ; access denied: no room
        jmp Fail
.new:   mov cx, NameLength
        rep movsb
        mov byte [di+3], 1          ; used
.empty: mov ax, bx
        push bx
        call FileEntry
        mov word [bx+NameLength], 0
        mov byte [bx+NameLength+2], 1
        pop bx
        mov al, 2
        jmp Opened

Open:
        call TakeName
        jc Fail
        mov si, nameBuffer
        call FindFile
        jnc .found
        mov ax, 2                   ; file not found
        jmp Fail
.found: mov al, byte CallerAx
        and al, 7
        cmp al, 2
        jbe Opened
        mov ax, 12                  ; invalid access
        jmp Fail
Opened: call TakeHandle
        jc Fail
        lea ax, [di+FirstHandle]
        jmp ReturnAx

; DI the index of the caller's file handle BX; carry and AX = 6 when it is
; not one of the open files'.
TakeOpenHandle:
        mov di, CallerBx
        sub di, FirstHandle
        jb .bad
        cmp di, MaxHandles
        jae .bad
        cmp byte [handleFile+di], 0xFF
        je .bad
        clc
        ret
.bad:   mov ax, 6
        stc
        ret

Close:
        cmp CallerBx, FirstHandle
        jb Return                   ; the standard handles stay
        call TakeOpenHandle
        jc Fail
        mov byte [handleFile+di], 0xFF
        jmp Return

; For handle DI: BX its file's entry, AX its data's segment, ESI its position.
HandleFile:
        movzx ax, byte [handleFile+di]
        push ax
        call FileEntry
        pop ax
        call SlotSegment
        push di
        shl di, 2
        mov esi, [handlePosition+di]
        pop di
        ret

Read:
        call TakeOpenHandle
        jc Fail
        cmp byte [handleMode+di], 1
        jne .allowed
        mov ax, 5
        jmp Fail
.allowed:
        call HandleFile
        movzx ecx, word [bx+NameLength]
        sub ecx, esi
        jae .some
        xor ecx, ecx
.some:  movzx edx, CallerCx
        cmp ecx, edx
        jbe .count
        mov ecx, edx
.count: push di
        shl di, 2
        add [handlePosition+di], ecx
        pop di
        push ds
        mov es, CallerDs
        mov di, CallerDx
        mov ds, ax
        mov ax, cx
        rep movsb
        pop ds
        jmp ReturnAx

Write:
        cmp CallerBx, FirstHandle
        jae .file
        mov cx, CallerCx            ; the console, through the BIOS
        mov si, CallerDx
        push fs
        pop es
        mov bh, [es:0x462]
        mov bl, 0x07
        mov es, CallerDs
.char:  jcxz .written
        mov al, [es:si]
        inc si
        mov ah, 0x0E
        pusha
        int 0x10
        popa
        dec cx
        jmp .char
.written:
        mov ax, CallerCx
        jmp ReturnAx
.file:  call TakeOpenHandle
        jc Fail
        test byte [handleMode+di], 3
        jnz .allowed
        mov ax, 5
        jmp Fail
.allowed:
        call HandleFile
        mov byte [bx+NameLength+2], 1
        movzx ecx, CallerCx
        test ecx, ecx
        jnz .data
        cmp esi, SlotBytes          ; a write of nothing sets the size
        jbe .size
        mov esi, SlotBytes
.size:  mov [bx+NameLength], si
        xor ax, ax
        jmp ReturnAx
.data:  mov edx, SlotBytes          ; what fits in the slot
        sub edx, esi
        jae .room
        xor edx, edx
.room:  cmp ecx, edx
        jbe .fits
        mov ecx, edx
.fits:  jecxz .full
        push di
        shl di, 2
        add [handlePosition+di], ecx
        mov edx, [handlePosition+di]
        pop di
        cmp dx, [bx+NameLength]
        jbe .copy
        mov [bx+NameLength], dx
.copy:  mov es, ax
        mov di, si
        mov si, CallerDx
        mov ax, cx
        push ds
        mov ds, CallerDs
        rep movsb
        pop ds
        jmp ReturnAx
.full:  xor ax, ax                  ; no room left: nothing written
        jmp ReturnAx

Seek:
        call TakeOpenHandle
        jc Fail
        call HandleFile
        mov al, byte CallerAx
        cmp al, 1
        je .from
        xor esi, esi
        cmp al, 0
        je .from
        movzx esi, word [bx+NameLength]
        cmp al, 2
        je .from
        mov ax, 1
        jmp Fail
.from:  movzx edx, CallerCx
        shl edx, 16
        mov dx, CallerDx
        add esi, edx
        jns .set
        mov ax, 25                  ; seek error: before the start
        jmp Fail
.set:   shl di, 2
        mov [handlePosition+di], esi
        mov eax, esi
        shr eax, 16
        mov CallerDx, ax
        mov ax, si
        jmp ReturnAx

; ------------------------------------------------------------------ data
packet:         db 16, 0            ; the disk address packet of the CD-ROM reads
                dw 1
                dw 0
packetSegment:  dw LoadSegment + BiosLoaded / 16
packetSector:   dd 0, 0
syncText:       db "BWLOADER"
shutdownText:   db "Shutdown"
bootDrive:      db 0
runIndex:       db 0
exitCode:       db 0
exitHow:        db 0
programSegment: dw FirstProgram
runSegment:     dw FirstProgram
programFile:    dw 0
loaderStack:    dw 0
runs:           dw 0
nameBuffer:     times NameLength db 0
handleFile:     times MaxHandles db 0xFF
handleMode:     times MaxHandles db 0
handlePosition: times MaxHandles dd 0
fileTable:      times MaxFiles * FileEntrySize db 0
        align 16
payload:
