// The greeting as OutputString takes it, for every UEFI image of this tree
// that greets (the program, the faulty greeters, the benchmark's floor):
// a NUL-terminated CHAR16 string in which each byte of src/greeting.txt
// becomes the code unit of the same value (the greeting is printable
// ASCII), the line feed staying a line feed alone.
#ifndef HELLO_UEFI_TEXT_H
#define HELLO_UEFI_TEXT_H

#include "efi.h"

namespace hello_text {

// The build spells out src/greeting.txt's bytes here.
constexpr char bytes[] =
#include "greeting.inc"
    ;
constexpr size_t length = sizeof bytes;

struct Text {
  efi::Char16 units[length + 1];
};

// The greeting's bytes at [from, to), widened, and a NUL after them. Run
// by the compiler alone, where an index out of bounds fails the build.
constexpr Text widen(size_t from = 0, size_t to = length) {
  Text text{};
  for (size_t i = from; i < to; ++i) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index)
    text.units[i - from] = static_cast<unsigned char>(bytes[i]);
  }
  return text;
}

}  // namespace hello_text

#endif
