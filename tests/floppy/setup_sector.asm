; Stands in for the boot sector of a Windows NT setup floppy in the boot tests.
;
; It holds the marker "NTLDR" as a real setup boot sector does, and when it runs
; it reports on COM2 how it was entered (boot drive, data segment, stack
; pointer), then halts. The tests splice bytes 0..2 and 62..511 of it into a
; freshly formatted floppy, so the floppy keeps its own parameter block.
;
; COM2 is its own: SeaBIOS mirrors BIOS text output on COM1 a little behind
; the screen, and that text could land in the middle of the report.

        bits 16
        org 0x7C00

        jmp short start
        nop
        times 62 - ($ - $$) db 0         ; the floppy's parameter block goes here

start:
        mov [cs:entry_dx], dx
        mov [cs:entry_ds], ds
        mov [cs:entry_sp], sp
        xor ax, ax
        mov ds, ax
        cld

        mov si, banner
        call puts
        mov si, dl_text
        call puts
        mov al, [entry_dx]
        call put_hex_byte
        mov si, ds_text
        call puts
        mov ax, [entry_ds]
        call put_hex_word
        mov si, sp_text
        call puts
        mov ax, [entry_sp]
        call put_hex_word
        mov si, line_end
        call puts
halt:
        cli
        hlt
        jmp halt

; Writes the zero-terminated text at DS:SI to COM2.
puts:
        lodsb
        test al, al
        jz .done
        call putc
        jmp puts
.done:
        ret

; Writes AL to COM2 once the transmitter holding register is empty.
putc:
        push dx
        push ax
        mov dx, 0x2FD
.wait:
        in al, dx
        test al, 0x20
        jz .wait
        pop ax
        mov dx, 0x2F8
        out dx, al
        pop dx
        ret

put_hex_word:
        push ax
        mov al, ah
        call put_hex_byte
        pop ax
put_hex_byte:
        push ax
        shr al, 4
        call put_hex_digit
        pop ax
put_hex_digit:
        push ax
        and al, 0x0F
        add al, '0'
        cmp al, '9'
        jbe .out
        add al, 'A' - '0' - 10
.out:
        call putc
        pop ax
        ret

banner:   db "setup boot sector ran:", 0
dl_text:  db " DL=", 0
ds_text:  db " DS=", 0
sp_text:  db " SP=", 0
line_end: db 13, 10, 0
loader:   db "NTLDR", 0                  ; the name a setup boot sector loads

entry_dx: dw 0
entry_ds: dw 0
entry_sp: dw 0

        times 510 - ($ - $$) db 0
        db 0x55, 0xAA
