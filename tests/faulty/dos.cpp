// DOS greeters with one known fault each, built to prove that the dosbox
// test notices it. The FAULT_... macro that is defined selects the fault;
// the table of faults is in tests/CMakeLists.txt.
namespace {
// The program's own greeting, from src/greeting.txt.
constexpr char greeting[] =
#include "greeting.inc"
    ;
}  // namespace

int main() {
#if defined(FAULT_STDOUT)
  // Standard output instead of standard error.
  constexpr unsigned short handle = 1;
#else
  constexpr unsigned short handle = 2;
#endif
  unsigned short function = 0x4000;
  __asm__ volatile("int $0x21"
                   : "+a"(function)
                   : "b"(handle), "c"(sizeof greeting), "d"(greeting)
                   : "cc", "memory");
#if defined(FAULT_STATUS)
  // Ends the program itself, with exit code 1.
  __asm__ volatile("int $0x21" : : "a"(0x4c01));
#endif
  return 0;
}
