// Greeters with one known fault each, built to prove that the test drivers
// notice it. FAULT selects the fault.
#include <signal.h>
#include <unistd.h>

namespace {
constexpr char greeting[] = "hello, world\n";
constexpr unsigned long length = sizeof greeting - 1;
}  // namespace

int main() {
#if FAULT == FAULT_ONLY_SIGPIPE
  signal(SIGPIPE, SIG_IGN);
#elif FAULT != FAULT_NO_SIGPIPE
  sigset_t guarded;
  sigemptyset(&guarded);
  sigaddset(&guarded, SIGPIPE);
  sigaddset(&guarded, SIGXFSZ);
  sigprocmask(SIG_BLOCK, &guarded, nullptr);
#endif
#if FAULT == FAULT_READS_STDIN
  char c;
  [[maybe_unused]] auto got = read(0, &c, 1);
#endif
#if FAULT == FAULT_SPLIT_WRITE
  [[maybe_unused]] auto a = write(2, greeting, 5);
  [[maybe_unused]] auto b = write(2, greeting + 5, length - 5);
#elif FAULT == FAULT_STDOUT
  [[maybe_unused]] auto a = write(1, greeting, length);
#elif FAULT == FAULT_TERMINATOR
  [[maybe_unused]] auto a = write(2, greeting, sizeof greeting);
#elif FAULT == FAULT_UNINITIALISED
  char* copy = new char[length];
  copy[0] = greeting[0];
  [[maybe_unused]] auto a = write(2, copy, length);
  delete[] copy;
#else
  auto a = write(2, greeting, length);
#endif
#if FAULT == FAULT_STATUS
  return a == static_cast<long>(length) ? 0 : 1;
#else
  return 0;
#endif
}
