# The floor: the four system calls a correct greeter cannot do without
# (execve, done by the kernel, then rt_sigaction, write, exit_group) and
# nothing else. A yardstick for the benchmark, never shipped.
        .text
        .globl  _start
_start:
        mov     $13, %eax               # rt_sigaction(SIGPIPE, &ignore, 0, 8)
        mov     $13, %edi
        lea     ignore(%rip), %rsi
        xor     %edx, %edx
        mov     $8, %r10d
        syscall
        mov     $1, %eax                # write(2, greeting, 13)
        mov     $2, %edi
        lea     greeting(%rip), %rsi
        mov     $13, %edx
        syscall
        mov     $231, %eax              # exit_group(0)
        xor     %edi, %edi
        syscall

        .section .rodata
        .balign 8
ignore:                                 # struct sigaction: SIG_IGN, no flags
        .quad   1, 0, 0, 0
greeting:
        .ascii  "hello, world\n"

        .section .note.GNU-stack,"",@progbits
