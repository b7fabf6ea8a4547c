/* A .COM image: loaded whole at offset 0x100 of one segment, which its
   code, data and stack share, and entered at its first byte. */
OUTPUT_FORMAT(binary)
ENTRY(hello_start)
SECTIONS
{
  . = 0x100;
  .text : { *(.text.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .bss : { *(.bss .bss.* COMMON) }
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame.*) }
}
/* DOS zeroes nothing, and a .COM file has no room to say what to. */
ASSERT(SIZEOF(.bss) == 0, "the program may hold no zero-initialised data")
/* One segment, less the 256 bytes of the program's prefix and a stack. */
ASSERT(. <= 0xF000, "the program no longer fits a .COM image")
