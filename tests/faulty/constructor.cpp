// A Windows greeter with a static constructor, which a start-up without a
// C runtime never runs: the binary check has to notice it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {
// The program's own greeting, from src/greeting.txt.
constexpr char greeting[] =
#include "greeting.inc"
    ;
DWORD written = 0;
struct Early {
  Early() {
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "early\n", 6, &written, nullptr);
  }
};
const Early early;
}  // namespace

int main() {
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), greeting, sizeof greeting, &written,
            nullptr);
  return 0;
}
