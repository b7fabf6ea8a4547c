// The Windows program without the count pointer, which WriteFile needs on
// Windows before 8 when there is no OVERLAPPED: the trace must see it gone.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {
// The program's own greeting, from src/greeting.txt.
constexpr char greeting[] =
#include "greeting.inc"
    ;
}  // namespace

int main() {
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), greeting,
            static_cast<DWORD>(sizeof greeting), nullptr, nullptr);
}
