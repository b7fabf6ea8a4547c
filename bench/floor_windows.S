# The Windows floor: the three calls a correct greeter cannot do without
# (GetStdHandle, WriteFile, ExitProcess), no C runtime and nothing else.
# 32-bit x86; a yardstick for the benchmark, never shipped.
        .text
        .globl  _floor_start
_floor_start:
        pushl   $-12                    # GetStdHandle(STD_ERROR_HANDLE)
        call    *"__imp__GetStdHandle@4"
        pushl   $0                      # WriteFile(handle, greeting,
        pushl   $written                #   greeting_length, &written, NULL)
        pushl   $greeting_length
        pushl   $greeting
        pushl   %eax
        call    *"__imp__WriteFile@20"
        pushl   $0                      # ExitProcess(0)
        call    *"__imp__ExitProcess@4"

        .data
written:
        .long   0

        .section .rdata,"dr"
greeting:
#include "greeting.s"
