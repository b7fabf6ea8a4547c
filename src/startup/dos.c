/* The .COM program's entry point, its first byte: DOS jumps there with
 * every segment register on the program's one segment and the stack at
 * its top. The code GCC writes with -m16 addresses the stack through ESP,
 * whose high half DOS leaves as it was: it is cleared first. The program
 * then ends by INT 21h, function 4Ch, with exit code 0 whatever main
 * returned. It is C because C++ may not call main. */

int main(void);

__asm__(
    ".section .text.start,\"ax\",@progbits\n"
    ".globl hello_start\n"
    "hello_start:\n"
    "  cld\n"
    "  movzwl %sp, %esp\n"
    "  calll main\n"
    "  movw $0x4c00, %ax\n"
    "  int $0x21\n"
    ".text\n");
