# The Windows floor for 64-bit x86: the same three calls as
# floor_windows.S, in the x64 calling convention (arguments in rcx, rdx,
# r8, r9, then the stack, above 32 bytes of home space the callee owns).
        .text
        .globl  floor_start
floor_start:
        subq    $56, %rsp               # home space, the fifth argument, alignment
        movl    $-12, %ecx              # GetStdHandle(STD_ERROR_HANDLE)
        call    *__imp_GetStdHandle(%rip)
        movq    %rax, %rcx              # WriteFile(handle, greeting,
        leaq    greeting(%rip), %rdx    #   greeting_length, &written, NULL)
        movl    $greeting_length, %r8d
        leaq    written(%rip), %r9
        movq    $0, 32(%rsp)
        call    *__imp_WriteFile(%rip)
        xorl    %ecx, %ecx              # ExitProcess(0)
        call    *__imp_ExitProcess(%rip)

        .data
written:
        .long   0

        .section .rdata,"dr"
greeting:
#include "greeting.s"
