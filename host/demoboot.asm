; Boot sector of the demo machine's floppies.
;
; Assembled twice: as is, it is the boot sector of the demo's recovery boot
; image (the El Torito boot image of KAVRY.ISO); with SETUP_FLOPPY defined it is
; the boot sector of the demo's Windows NT setup floppy stand-in, whose banner
; names NTLDR as a setup boot sector does.
;
; It prints its banner on the screen (BIOS teletype, int 0x10) and on the first
; serial port (COM1, programmed directly so that it works without BIOS serial
; support), then halts. The parameter block describes a 1.44 MB FAT12 floppy,
; so the image it starts is also a readable floppy.

%include "fat12_floppy.inc"

bits 16
org 0x7C00

        jmp short start
        nop

; FAT12 parameter block of a 3.5-inch 1.44 MB floppy.
%ifdef SETUP_FLOPPY
        FAT12_FLOPPY_BPB 'PELCOR  ', 0x50434F52, 'DEMO SETUP '
%else
        FAT12_FLOPPY_BPB 'PELCOR  ', 0x50434F52, 'DEMO DR    '
%endif

COM1    equ 0x3F8

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        cld

        ; COM1: 9600 baud, 8 data bits, no parity, one stop bit, FIFO on.
        mov dx, COM1 + 1        ; no interrupts
        xor al, al
        out dx, al
        mov dx, COM1 + 3        ; divisor latch access
        mov al, 0x80
        out dx, al
        mov dx, COM1            ; divisor 12 = 9600 baud
        mov al, 12
        out dx, al
        mov dx, COM1 + 1
        xor al, al
        out dx, al
        mov dx, COM1 + 3        ; 8N1, latch closed
        mov al, 0x03
        out dx, al
        mov dx, COM1 + 2        ; FIFO enabled and cleared
        mov al, 0xC7
        out dx, al
        mov dx, COM1 + 4        ; DTR and RTS
        mov al, 0x03
        out dx, al

        mov si, banner
.next:
        lodsb
        test al, al
        jz .done
        mov cl, al
        mov ah, 0x0E            ; teletype output, page 0
        mov bx, 0x0007
        int 0x10
        mov dx, COM1 + 5        ; wait until the transmitter holds nothing
.wait:
        in al, dx
        test al, 0x20
        jz .wait
        mov dx, COM1
        mov al, cl
        out dx, al
        jmp .next

.done:
        cli
.halt:
        hlt
        jmp .halt

banner:
%ifdef SETUP_FLOPPY
        db 'pelcor demo setup floppy booted: NTLDR would start Windows NT setup now', 13, 10, 0
%else
        db 'pelcor demo recovery image booted', 13, 10
        db 'This is the sample machine of pelcor; a real image starts Windows NT setup here.', 13, 10, 0
%endif

        times 510 - ($ - $$) db 0
        dw 0xAA55
