; Boot program of an adapted Windows NT setup floppy.
;
; ChangeNtFlpyBootSector writes these 512 bytes over the floppy's sector 0 and
; keeps the floppy's own boot sector in its last sector (cylinder 79, head 1,
; sector 18). At boot the program gives the first hard disk's master boot
; record the 0x55 0xAA signature when it lacks one, then loads the saved setup
; boot sector to 0000:7C00 and runs it as the BIOS would have.

%include "fat12_floppy.inc"

        bits 16
        org 0                           ; offsets count from the program's first byte

; ---- FAT12 parameter block of a 1.44 MB floppy ------------------------------
        jmp short start                 ; 0xEB 0x3C
        nop                             ; 0x90
        FAT12_FLOPPY_BPB "MSDOS5.0", 0xAE600E60, "NO NAME    "

%if $ - $$ != 62
%error "the parameter block must end at byte 62"
%endif

MBR_SEGMENT     equ 0x0BC0              ; the hard disk's record is read to 0BC0:0000
COPY_SEGMENT    equ 0x0800              ; 0000:8000, where the program moves itself
SAVED_CYLINDER  equ 79                  ; the floppy's last sector
SAVED_HEAD      equ 1
SAVED_SECTOR    equ 18
READ_RETRIES    equ 3

start:
        ; 1. Stack at 0000:7C00, holding the data segment and the entry ES for
        ;    the hand-over to the saved sector.
        cli
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        cld
        mov ax, 0x07C0
        push ax
        push es
        mov ds, ax

        ; 2. First sector of the first hard disk.
        mov ax, MBR_SEGMENT
        mov es, ax
        xor bx, bx
        mov ax, 0x0201                  ; read one sector
        mov cx, 0x0001                  ; cylinder 0, sector 1
        mov dx, 0x0080                  ; head 0, drive 0x80
        int 0x13
        jc relocate

        ; 3. A record that carries the signature is left alone.
        cmp byte [es:510], 0x55
        jne stamp
        cmp byte [es:511], 0xAA
        je relocate

stamp:
        ; 4. Signature and the "ZVZV" disk signature, written back in place;
        ;    the outcome of the write does not change what follows.
        mov byte [es:510], 0x55
        mov byte [es:511], 0xAA
        mov word [es:440], 'ZV'
        mov word [es:442], 'ZV'
        xor bx, bx
        mov ax, 0x0301                  ; write one sector
        mov cx, 0x0001
        mov dx, 0x0080
        int 0x13

relocate:
        ; 5. The saved sector goes where this program runs now, so move it to
        ;    0000:8000 and go on in the copy. The jump is relative, so it lands
        ;    right whether the BIOS entered at 0000:7C00 or at 07C0:0000.
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov si, 0x7C00
        mov di, 0x8000
        mov cx, 256
        rep movsw
        jmp relocated + 0x400

relocated:
        ; 6. The saved setup boot sector to 0000:7C00. A failed read is tried
        ;    again after a disk reset; memory at 7C00 is only run once a read
        ;    has succeeded.
        mov ax, COPY_SEGMENT
        mov ds, ax                      ; the message is read from the copy
        mov bp, READ_RETRIES + 1
read_saved:
        xor ax, ax
        mov es, ax
        mov bx, 0x7C00
        mov ax, 0x0201
        mov cx, (SAVED_CYLINDER << 8) | SAVED_SECTOR
        mov dx, (SAVED_HEAD << 8) | 0x00
        int 0x13
        jnc run_saved
        dec bp
        jz read_failed
        xor ax, ax                      ; reset the floppy drive before the next try
        xor dx, dx
        int 0x13
        jmp read_saved

run_saved:
        ; 7. Entry ES, then DS 07C0, leaving the stack at 0000:7C00; boot drive
        ;    is the first floppy.
        pop es
        pop ds
        mov dl, 0x00
        jmp 0x0000:0x7C00

read_failed:
        mov si, message
.next:
        lodsb
        test al, al
        jz .halt
        mov ah, 0x0E                    ; teletype output
        mov bx, 0x0007                  ; page 0, light grey
        int 0x10
        jmp .next
.halt:
        cli
        hlt
        jmp .halt

message:
        db "Cannot read the setup boot sector from the floppy.", 13, 10, 0

%if $ - $$ > 510
%error "the boot code does not fit bytes 62 to 509"
%endif
        times 510 - ($ - $$) db 0
        db 0x55, 0xAA
