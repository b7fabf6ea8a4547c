// Starts programs in interleaved rounds and prints, for every run, its wall
// time and what the kernel counted for it. Kept to posix_spawn and wait4 so
// that the spawner adds as little as possible to what it measures.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

struct Run {
  long long wall_ns;
  long minflt;
  int status;
};

// The run in progress, which the alarm kills once its time is up: an
// emulator that spins must fail the round, not hang it.
volatile pid_t running = 0;

void time_up(int) {
  if (running > 0) kill(running, SIGKILL);
}

// via, when not empty, starts each program (wine, or qemu and its options).
Run run_once(const std::vector<char*>& via, char* program, unsigned limit,
             const posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv(via);
  argv.push_back(program);
  argv.push_back(nullptr);
  pid_t pid = 0;
  const long long start = now_ns();
  if (posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    std::exit(2);
  }
  running = pid;
  alarm(limit);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const long long end = now_ns();
  alarm(0);
  running = 0;
  return {end - start, usage.ru_minflt, status};
}

// Peak resident memory of the program itself. wait4's ru_maxrss cannot
// tell it: it also counts the spawner's memory, which the child shares
// until exec. So stop the child as it exits and read its own high-water
// mark.
long peak_rss_kb(char* program) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    char* argv[] = {program, nullptr};
    execve(program, argv, environ);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ptrace(PTRACE_SETOPTIONS, pid, nullptr,
         reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
  long peak = -1;
  for (;;) {
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    if (waitpid(pid, &status, 0) != pid || WIFEXITED(status) ||
        WIFSIGNALED(status)) {
      break;
    }
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      char path[64];
      std::snprintf(path, sizeof path, "/proc/%d/status", pid);
      if (FILE* f = std::fopen(path, "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
          if (std::strncmp(line, "VmHWM:", 6) == 0) peak = std::atol(line + 6);
        }
        std::fclose(f);
      }
    }
  }
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--peak-rss") == 0) {
    for (int i = 2; i < argc; ++i) {
      std::printf("%s\t%ld\n", argv[i], peak_rss_kb(argv[i]));
    }
    return 0;
  }
  // Each --via adds a word to the command that starts every program.
  std::vector<char*> via;
  unsigned limit = 60;
  while (argc >= 3 && (std::strcmp(argv[1], "--via") == 0 ||
                       std::strcmp(argv[1], "--limit") == 0)) {
    if (argv[1][2] == 'v') {
      via.push_back(argv[2]);
    } else {
      limit = static_cast<unsigned>(std::atoi(argv[2]));
    }
    argc -= 2;
    argv += 2;
  }
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: spawn [--via WORD]... [--limit SECONDS] ROUNDS "
                 "WARMUP PROGRAM...\n"
                 "       spawn --peak-rss PROGRAM...\n");
    return 2;
  }
  struct sigaction on_alarm {};
  on_alarm.sa_handler = time_up;
  sigaction(SIGALRM, &on_alarm, nullptr);
  const int rounds = std::atoi(argv[1]);
  const int warmup = std::atoi(argv[2]);
  const int count = argc - 3;
  char** programs = argv + 3;

  // Every run gets /dev/null for all three streams: the terminal is not
  // what is being measured.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                     fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }

  std::printf("round\tprogram\twall_ns\tminflt\n");
  for (int round = -warmup; round < rounds; ++round) {
    // Rotate the starting program so that no program always runs first.
    const int first = (round + warmup) % count;
    for (int k = 0; k < count; ++k) {
      const int i = (first + k) % count;
      const Run r = run_once(via, programs[i], limit, &actions);
      if (WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGKILL) {
        std::fprintf(stderr, "%s: still running after %u s: killed\n",
                     programs[i], limit);
        return 1;
      }
      if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0) {
        std::fprintf(stderr, "%s: exit status %d\n", programs[i], r.status);
        return 1;
      }
      if (round >= 0) {
        std::printf("%d\t%d\t%lld\t%ld\n", round, i, r.wall_ns, r.minflt);
      }
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  return 0;
}
