// sandbox ERRNO PROGRAM [ARG]...: runs PROGRAM under a seccomp filter that
// makes rt_sigprocmask fail with ERRNO (a number), as a container runtime's
// policy may. SIGPIPE and SIGXFSZ are reset to their defaults and unblocked
// first, so that nothing inherited guards the program; and the filter is
// proven to deny the call before the program starts. Exits 125 when it
// cannot set that up.
#include <errno.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Classic BPF and seccomp, as <linux/filter.h> and <linux/seccomp.h>
// define them; a musl toolchain has no kernel headers.
struct Instruction {
  uint16_t code;
  uint8_t jump_true;
  uint8_t jump_false;
  uint32_t k;
};
struct Program {
  unsigned short length;
  const Instruction* instructions;
};
struct SeccompData {
  int nr;
  uint32_t arch;
  uint64_t instruction_pointer;
  uint64_t args[6];
};
constexpr uint16_t load_word = 0x20;    // BPF_LD | BPF_W | BPF_ABS
constexpr uint16_t jump_equal = 0x15;   // BPF_JMP | BPF_JEQ | BPF_K
constexpr uint16_t give = 0x06;         // BPF_RET | BPF_K
constexpr uint32_t allow = 0x7fff0000;  // SECCOMP_RET_ALLOW
constexpr uint32_t fail = 0x00050000;   // SECCOMP_RET_ERRNO
constexpr int set_no_new_privs = 38;    // PR_SET_NO_NEW_PRIVS
constexpr int set_seccomp = 22;         // PR_SET_SECCOMP
constexpr int mode_filter = 2;          // SECCOMP_MODE_FILTER
// rt_sigprocmask on each architecture a native test runs here.
constexpr uint32_t arch_x86_64 = 0xc000003e;
constexpr uint32_t arch_i386 = 0x40000003;
constexpr uint32_t nr_x86_64 = 14;
constexpr uint32_t nr_i386 = 175;

int refuse(const char* what) {
  fprintf(stderr, "sandbox: %s\n", what);
  return 125;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    return refuse("usage: sandbox ERRNO PROGRAM [ARG]...");
  }
  const auto denied = static_cast<uint32_t>(atoi(argv[1]));
  sigset_t guarded;
  sigemptyset(&guarded);
  sigaddset(&guarded, SIGPIPE);
  sigaddset(&guarded, SIGXFSZ);
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
  if (sigprocmask(SIG_UNBLOCK, &guarded, nullptr) != 0) {
    return refuse("cannot unblock SIGPIPE and SIGXFSZ");
  }
  const uint32_t arch_at = offsetof(SeccompData, arch);
  const uint32_t nr_at = offsetof(SeccompData, nr);
  // A jump skips its first count of rows when equal, its second when not.
  const Instruction filter[] = {
      {load_word, 0, 0, arch_at},              // 0: the caller's ABI
      {jump_equal, 0, 3, arch_x86_64},         // 1: x86-64 to 2, else to 5
      {load_word, 0, 0, nr_at},                // 2: the system call
      {jump_equal, 4, 5, nr_x86_64},           // 3: to 8 (deny), else to 9
      {give, 0, 0, allow},                     // 4: not reached
      {jump_equal, 0, 3, arch_i386},           // 5: i386 to 6, else to 9
      {load_word, 0, 0, nr_at},                // 6: the system call
      {jump_equal, 0, 1, nr_i386},             // 7: to 8 (deny), else to 9
      {give, 0, 0, fail | (denied & 0xffff)},  // 8: deny
      {give, 0, 0, allow},                     // 9: allow
  };
  const Program program = {sizeof filter / sizeof filter[0], filter};
  if (prctl(set_no_new_privs, 1, 0, 0, 0) != 0 ||
      prctl(set_seccomp, mode_filter, &program, 0, 0) != 0) {
    return refuse("cannot install the seccomp filter");
  }
  errno = 0;
  if (sigprocmask(SIG_BLOCK, &guarded, nullptr) == 0 ||
      errno != static_cast<int>(denied)) {
    return refuse("the filter does not deny rt_sigprocmask");
  }
  execv(argv[2], argv + 2);
  return refuse("cannot start the program");
}
