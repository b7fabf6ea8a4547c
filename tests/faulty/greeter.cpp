// Greeters with one known fault each, built to prove that the test drivers
// notice it. The FAULT_... macro that is defined selects the fault; the
// table of faults is in tests/CMakeLists.txt.
#ifndef __wasi__
#include <signal.h>
#endif
#include <unistd.h>
#if defined(FAULT_FWRITE)
#include <stdio.h>
#endif

namespace {
// The program's own greeting, from src/greeting.txt.
constexpr char greeting[] =
#include "greeting.inc"
    ;
constexpr unsigned long length = sizeof greeting;
}  // namespace

#if defined(FAULT_READS_ARGS)
// Takes its arguments, which a WASI start-up then asks the runtime for.
#define MAIN_PARAMETERS [[maybe_unused]] int argc, [[maybe_unused]] char **argv
#else
#define MAIN_PARAMETERS
#endif

int main(MAIN_PARAMETERS) {
#if defined(__wasi__)
  // No signals to guard against.
#elif defined(FAULT_ONLY_SIGPIPE)
  signal(SIGPIPE, SIG_IGN);
#elif !defined(FAULT_NO_SIGNAL_GUARD)
  sigset_t guarded;
  sigemptyset(&guarded);
  sigaddset(&guarded, SIGPIPE);
  sigaddset(&guarded, SIGXFSZ);
  if (sigprocmask(SIG_BLOCK, &guarded, nullptr) != 0) {
#if !defined(FAULT_NO_FALLBACK)
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
#endif
  }
#endif
#if defined(FAULT_READS_STDIN)
  char c;
  [[maybe_unused]] auto got = read(0, &c, 1);
#endif
#if defined(FAULT_SPLIT_WRITE)
  [[maybe_unused]] auto a = write(2, greeting, 5);
  [[maybe_unused]] auto b = write(2, greeting + 5, length - 5);
#elif defined(FAULT_FWRITE)
  // Through stdio, which with glibc happens to make one write too.
  [[maybe_unused]] auto a = fwrite(greeting, 1, length, stderr);
#elif defined(FAULT_STDOUT)
  [[maybe_unused]] auto a = write(1, greeting, length);
#elif defined(FAULT_TERMINATOR)
  char terminated[length + 1] = {};
  for (unsigned long i = 0; i < length; ++i) {
    terminated[i] = greeting[i];
  }
  [[maybe_unused]] auto a = write(2, terminated, sizeof terminated);
#elif defined(FAULT_RETRY)
  // Once more if the write fails: a second write where there must be one.
  auto a = write(2, greeting, length);
  if (a < 0) {
    a = write(2, greeting, length);
  }
#elif defined(FAULT_UNINITIALISED)
  // All but the line feed, so that the bytes still show whose they are.
  char* copy = new char[length];
  for (unsigned long i = 0; i + 1 < length; ++i) {
    copy[i] = greeting[i];
  }
  [[maybe_unused]] auto a = write(2, copy, length);
  delete[] copy;
#else
  auto a = write(2, greeting, length);
#endif
#if defined(FAULT_STATUS)
  return a == static_cast<long>(length) ? 0 : 1;
#else
  return 0;
#endif
}
