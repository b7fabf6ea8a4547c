; The DOS greeter's test bench, run by dosbox: for each case it points
; handles 0, 1 and 2 where the case says, runs HELLO.COM (INT 21h, 4Bh),
; takes its exit code (4Dh) and how far it read handle 0, puts the handles
; back, and writes one line to RESULT.TXT:
;
;   case L code CC type TT stdin PPPP
;
; L is the case's letter, CC the exit code, TT how the program ended (00:
; normally), PPPP handle 0's position afterwards, all in hex. Handle 1 goes
; to OUT1L.TXT and handle 2 to OUT2L.TXT, handle 0 comes from IN.TXT.
; tests/dos.py holds the table of what each case must give.
        org     100h

        mov     sp, stack_top
        ; Keep 4 KiB (this program and its stack): the rest is the
        ; greeter's to load into.
        mov     bx, 4096 / 16
        mov     ah, 4Ah
        int     21h
        mov     [psp], cs

        mov     dx, result_name
        xor     cx, cx
        mov     ah, 3Ch
        int     21h
        jc      fail
        mov     [result], ax

        ; The handles as the shell gave them, to put back after each case.
        xor     bx, bx
        call    dup
        mov     [saved0], ax
        mov     bx, 1
        call    dup
        mov     [saved1], ax
        mov     bx, 2
        call    dup
        mov     [saved2], ax

        mov     si, cases
.next:  lodsb
        or      al, al
        jz      .done
        mov     [letter], al
        lodsb
        mov     [stderr_kind], al
        lodsw
        mov     [tail_at], ax
        push    si
        call    run_case
        pop     si
        jmp     .next
.done:  mov     bx, [result]
        mov     ah, 3Eh
        int     21h
        mov     ax, 4C00h
        int     21h
fail:   mov     ax, 4C01h
        int     21h

; A new handle for handle BX (45h), in AX.
dup:    mov     ah, 45h
        int     21h
        jc      fail
        ret

; Handle CX becomes the file whose handle is AX, which is then closed.
take:   push    ax
        mov     bx, ax
        mov     ah, 46h
        int     21h
        jc      fail
        pop     bx
        mov     ah, 3Eh
        int     21h
        ret

; Creates the file named at DX, letter patched in at DI, in AX.
create: mov     al, [letter]
        mov     [di], al
        xor     cx, cx
        mov     ah, 3Ch
        int     21h
        jc      fail
        ret

run_case:
        mov     dx, out1_name
        mov     di, out1_name + 4
        call    create
        mov     cx, 1
        call    take

        mov     al, [stderr_kind]
        cmp     al, 1
        je      .closed
        cmp     al, 2
        je      .read_only
        mov     dx, out2_name
        mov     di, out2_name + 4
        call    create
        jmp     .to_2
.read_only:
        mov     dx, read_only_name
        mov     ax, 3D00h
        int     21h
        jc      fail
.to_2:  mov     cx, 2
        call    take
        jmp     .stdin
.closed:
        mov     bx, 2
        mov     ah, 3Eh
        int     21h

.stdin: mov     dx, in_name
        mov     ax, 3D00h
        int     21h
        jc      fail
        xor     cx, cx
        call    take

        ; The parameter block: the environment inherited, the case's tail.
        mov     ax, [tail_at]
        mov     [block + 2], ax
        mov     ax, [psp]
        mov     [block + 4], ax
        mov     [block + 8], ax
        mov     [block + 12], ax
        mov     [saved_sp], sp
        mov     dx, greeter
        mov     bx, block
        mov     ax, 4B00h
        int     21h
        ; EXEC keeps no register but CS and IP.
        cli
        mov     ax, cs
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        mov     sp, [saved_sp]
        sti
        jc      fail

        mov     ah, 4Dh
        int     21h
        mov     [code], ax
        ; How far handle 0 was read: its position now.
        mov     ax, 4201h
        xor     bx, bx
        xor     cx, cx
        xor     dx, dx
        int     21h
        mov     [position], ax

        ; The handles back as they were.
        mov     bx, [saved0]
        xor     cx, cx
        mov     ah, 46h
        int     21h
        mov     bx, [saved1]
        mov     cx, 1
        mov     ah, 46h
        int     21h
        mov     bx, [saved2]
        mov     cx, 2
        mov     ah, 46h
        int     21h

        mov     al, [letter]
        mov     [line + 5], al
        mov     al, [code]
        mov     di, line + 12
        call    hex
        mov     al, [code + 1]
        mov     di, line + 20
        call    hex
        mov     al, [position + 1]
        mov     di, line + 29
        call    hex
        mov     al, [position]
        call    hex
        mov     bx, [result]
        mov     cx, line_end - line
        mov     dx, line
        mov     ah, 40h
        int     21h
        ret

; AL as two hex digits at DI, DI moved past them.
hex:    push    ax
        shr     al, 4
        call    .digit
        pop     ax
        and     al, 0Fh
.digit: and     al, 0Fh
        add     al, '0'
        cmp     al, '9'
        jbe     .put
        add     al, 'a' - '0' - 10
.put:   mov     [di], al
        inc     di
        ret

; Each case: its letter, what handle 2 is (0: a new file, 1: closed,
; 2: a file opened read-only) and its command tail.
cases:  db      'A', 0
        dw      no_tail
        db      'B', 1
        dw      no_tail
        db      'C', 2
        dw      no_tail
        db      'D', 0
        dw      arguments
        db      0

no_tail:        db      0, 0Dh
arguments:      db      arguments_end - arguments - 1, ' /? --help extra words'
arguments_end:  db      0Dh

greeter:        db      'HELLO.COM', 0
result_name:    db      'RESULT.TXT', 0
out1_name:      db      'OUT1?.TXT', 0
out2_name:      db      'OUT2?.TXT', 0
read_only_name: db      'RO.TXT', 0
in_name:        db      'IN.TXT', 0
line:           db      'case ? code ?? type ?? stdin ????', 0Dh, 0Ah
line_end:

psp:            dw      0
result:         dw      0
saved0:         dw      0
saved1:         dw      0
saved2:         dw      0
saved_sp:       dw      0
letter:         db      0
stderr_kind:    db      0
tail_at:        dw      0
code:           dw      0
position:       dw      0
block:          dw      0, 0, 0, 5Ch, 0, 6Ch, 0

        align   2
stack:          times   512 db 0
stack_top:
