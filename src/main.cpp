// hello: writes its greeting to standard error, exits 0.
//
// The bytes go out in one raw write, with no buffer and no translation in
// between, and whatever that write reports is ignored on purpose: a greeting
// nobody can read is not an error worth a non-zero status.

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#elif defined(HELLO_DOS)
// DOS: two calls of INT 21h, made here, and no library.
#elif defined(__wasi__)
#include <unistd.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// Held with its length, not a terminator, so no NUL can reach the stream.
// The build spells out src/greeting.txt's bytes here.
constexpr char greeting[] =
#include "greeting.inc"
    ;

}  // namespace

int main() {
  const void* const bytes = static_cast<const void*>(greeting);
#ifdef _WIN32
  // WriteFile never translates line ends. Windows before 8 needs a count
  // pointer whenever there is no OVERLAPPED.
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes,
            static_cast<DWORD>(sizeof greeting), &written, nullptr);
#elif defined(HELLO_DOS)
  // Function 40h writes CX bytes at DS:DX to handle BX, 2 being standard
  // error, and says how it went in AX and the carry flag, which nothing
  // reads. The start-up (src/startup/dos.c) ends the program with code 0.
  constexpr unsigned short write_handle = 0x4000;  // AH = 40h
  unsigned short function = write_handle;
  __asm__ volatile("int $0x21"
                   : "+a"(function)
                   : "b"(2), "c"(sizeof greeting), "d"(bytes)
                   : "cc", "memory");
#elif defined(__wasi__)
  // WASI has no signals: a write to a closed pipe fails with EPIPE and
  // raises nothing, so there is nothing to block.
  [[maybe_unused]] const auto written = write(2, bytes, sizeof greeting);
#else
  // A failed write may raise a signal whose default is to end the process:
  // SIGPIPE when the reader has gone, SIGXFSZ when the file is at its size
  // limit. It must cost us only EPIPE or EFBIG. Blocking both (one call)
  // works whatever disposition the parent left: a blocked signal just stays
  // pending until the process ends. A sandbox may refuse that call; only
  // then are the two ignored instead.
  sigset_t guarded;
  sigemptyset(&guarded);
  sigaddset(&guarded, SIGPIPE);
  sigaddset(&guarded, SIGXFSZ);
  if (sigprocmask(SIG_BLOCK, &guarded, nullptr) != 0) {
    static_cast<void>(signal(SIGPIPE, SIG_IGN));
    static_cast<void>(signal(SIGXFSZ, SIG_IGN));
  }
  [[maybe_unused]] const auto written = write(2, bytes, sizeof greeting);
#endif
  return 0;
}
