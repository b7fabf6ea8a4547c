# The DOS floor: INT 21h function 40h, the greeting to handle 2, and
# function 4Ch, exit code 0, in 16-bit code: nothing else. A yardstick for
# the benchmark, never shipped.
        .code16
        .section .text.start,"ax",@progbits
        .globl  hello_start
hello_start:
        movw    $0x4000, %ax
        movw    $2, %bx
        movw    $greeting_length, %cx
        movw    $greeting, %dx
        int     $0x21
        movw    $0x4c00, %ax
        int     $0x21
greeting:
#include "greeting.s"
