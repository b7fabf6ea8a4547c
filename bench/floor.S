# The floor: the four system calls a correct greeter cannot do without
# (execve, done by the kernel, then rt_sigprocmask, write, exit_group) and
# nothing else. A yardstick for the benchmark, never shipped.
        .text
        .globl  _start
_start:
        mov     $14, %eax               # rt_sigprocmask(SIG_BLOCK, &guarded, 0, 8)
        xor     %edi, %edi
        lea     guarded(%rip), %rsi
        xor     %edx, %edx
        mov     $8, %r10d
        syscall
        mov     $1, %eax                # write(2, greeting, greeting_length)
        mov     $2, %edi
        lea     greeting(%rip), %rsi
        mov     $greeting_length, %edx
        syscall
        mov     $231, %eax              # exit_group(0)
        xor     %edi, %edi
        syscall

        .section .rodata
        .balign 8
guarded:                                # SIGPIPE (13) and SIGXFSZ (25)
        .quad   (1 << 12) | (1 << 24)
greeting:
#include "greeting.s"

        .section .note.GNU-stack,"",@progbits
