// SPDX-License-Identifier: Apache-2.0
// fwmeasure: runs programs and reports what each run cost the program itself,
// apart from the child processes it starts.
//
//   fwmeasure [-n RUNS] [-w WARMUP] [-m] @LABEL PROGRAM [ARGS...] [@LABEL PROGRAM [ARGS...]]...
//
// The programs run in rounds, interleaved (round 1: A B, round 2: A B, ...),
// so that a noisy moment hits them alike; the WARMUP first rounds are run and
// not reported. Each program is forked and exec'd directly by this tool, with
// standard input from /dev/null and its output discarded, and one line per run
// goes to standard output:
//
//   label=L exit=E wall_us=W own_us=O own_user_ticks=U own_sys_ticks=S children_us=C
//
// How: after the program exits, waitid(WEXITED | WNOWAIT) leaves it a zombie
// that can still be read. Its own CPU time is the first field of
// /proc/PID/schedstat (nanoseconds on a CPU, the program's single thread,
// children excluded). The kernel splits that into user and system time only
// in clock ticks (utime and stime of /proc/PID/stat, 10 ms each), too coarse
// for one short run: they are printed raw, for a split over many runs.
// Reaping the program with wait4 then gives the run's total CPU (the program
// plus every descendant it waited for, in microseconds); the children's share
// is that total less its own.
//
// -m (memory) adds max_rss_kb, the program's own peak resident set: the child
// is traced (PTRACE_O_TRACEEXIT) so that it stops on its way out while its
// memory is still mapped, and VmHWM is read from /proc/PID/status there. The
// stops that tracing adds on every SIGCHLD make those runs slower, so memory
// runs are reported apart from timed ones (their wall and CPU fields are those
// of a traced run). wait4's ru_maxrss cannot serve: it is the largest of the
// program and all of its children.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Command {
  std::string label;
  std::vector<char*> argv;  // null-terminated
};

struct RunCost {
  int exitCode = -1;
  int64_t wallUs = 0;
  int64_t ownUs = 0;
  unsigned long long ownUserTicks = 0;
  unsigned long long ownSysTicks = 0;
  int64_t childrenUs = 0;
  long maxRssKb = -1;
};

int64_t NowUs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
}

int64_t TimevalUs(const timeval& t) { return int64_t{t.tv_sec} * 1000000 + t.tv_usec; }

bool ReadFile(const std::string& path, std::string& text) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  text.clear();
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return true;
}

// Own CPU of a live or zombie process: nanoseconds from schedstat, and the
// user and system tick counts (fields 14 and 15) from stat.
bool ReadOwnCpu(pid_t pid, int64_t& ns, unsigned long long& userTicks, unsigned long long& sysTicks) {
  std::string text;
  if (!ReadFile("/proc/" + std::to_string(pid) + "/schedstat", text)) return false;
  ns = std::strtoll(text.c_str(), nullptr, 10);
  if (!ReadFile("/proc/" + std::to_string(pid) + "/stat", text)) return false;
  // The command name (field 2) may hold blanks; count fields after its ")".
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  const char* p = text.c_str() + close + 2;  // field 3, the state
  for (int field = 3; field < 14 && *p != '\0'; ++field) {
    p = std::strchr(p, ' ');
    if (p == nullptr) return false;
    ++p;
  }
  char* end = nullptr;
  userTicks = std::strtoull(p, &end, 10);
  sysTicks = std::strtoull(end, nullptr, 10);
  return true;
}

long ReadPeakRssKb(pid_t pid) {
  std::string text;
  if (!ReadFile("/proc/" + std::to_string(pid) + "/status", text)) return -1;
  const size_t at = text.find("VmHWM:");
  if (at == std::string::npos) return -1;
  return std::strtol(text.c_str() + at + 6, nullptr, 10);
}

[[noreturn]] void ExecChild(const Command& command, bool traced) {
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (null > 2) close(null);
  }
  if (traced) ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
  execv(command.argv[0], command.argv.data());
  _exit(127);
}

// Follows a traced child until its exit stop, reads its peak RSS there, and
// lets it go. Signals it receives on the way are passed on.
long FollowToExit(pid_t pid) {
  long peak = -1;
  bool options = false;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return peak;
    if (WIFEXITED(status) || WIFSIGNALED(status)) return peak;  // not expected: it was reaped
    if (!WIFSTOPPED(status)) continue;
    int deliver = 0;
    if (!options) {
      // The first stop is the SIGTRAP of its execve.
      ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
      options = true;
    } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      peak = ReadPeakRssKb(pid);
      ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
      return peak;
    } else {
      deliver = WSTOPSIG(status);
    }
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(deliver)));
  }
}

bool RunOnce(const Command& command, bool memory, RunCost& cost) {
  const int64_t start = NowUs();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) ExecChild(command, memory);
  if (memory) cost.maxRssKb = FollowToExit(pid);

  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return false;
  }
  cost.wallUs = NowUs() - start;
  int64_t ns = 0;
  unsigned long long userTicks = 0;
  unsigned long long sysTicks = 0;
  const bool own = ReadOwnCpu(pid, ns, userTicks, sysTicks);

  int status = 0;
  rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  cost.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const int64_t totalUs = TimevalUs(usage.ru_utime) + TimevalUs(usage.ru_stime);
  if (!own) return false;
  cost.ownUs = ns / 1000;
  cost.ownUserTicks = userTicks;
  cost.ownSysTicks = sysTicks;
  cost.childrenUs = totalUs > cost.ownUs ? totalUs - cost.ownUs : 0;
  return true;
}

void Print(const std::string& label, const RunCost& cost, bool memory) {
  std::printf("label=%s exit=%d wall_us=%" PRId64 " own_us=%" PRId64 " own_user_ticks=%llu own_sys_ticks=%llu"
              " children_us=%" PRId64,
              label.c_str(), cost.exitCode, cost.wallUs, cost.ownUs, cost.ownUserTicks, cost.ownSysTicks,
              cost.childrenUs);
  if (memory) std::printf(" max_rss_kb=%ld", cost.maxRssKb);
  std::printf("\n");
  std::fflush(stdout);
}

int Usage() {
  std::fprintf(stderr, "usage: fwmeasure [-n RUNS] [-w WARMUP] [-m] @LABEL PROGRAM [ARGS...] [@LABEL ...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 1;
  int warmup = 0;
  bool memory = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string option = argv[i];
    if (option == "-m") {
      memory = true;
    } else if ((option == "-n" || option == "-w") && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < 0 || value > 100000) return Usage();
      (option == "-n" ? runs : warmup) = static_cast<int>(value);
    } else {
      return Usage();
    }
  }
  std::vector<Command> commands;
  for (; i < argc; ++i) {
    if (argv[i][0] == '@') {
      commands.push_back(Command{argv[i] + 1, {}});
    } else if (commands.empty()) {
      return Usage();
    } else {
      commands.back().argv.push_back(argv[i]);
    }
  }
  if (commands.empty()) return Usage();
  for (Command& command : commands) {
    if (command.argv.empty() || command.argv[0][0] != '/') {
      std::fprintf(stderr, "fwmeasure: @%s needs an absolute program path\n", command.label.c_str());
      return 2;
    }
    command.argv.push_back(nullptr);
  }

  for (int round = 0; round < warmup + runs; ++round) {
    for (const Command& command : commands) {
      RunCost cost;
      if (!RunOnce(command, memory, cost)) {
        std::fprintf(stderr, "fwmeasure: cannot run %s: %s\n", command.argv[0], std::strerror(errno));
        return 1;
      }
      if (round >= warmup) Print(command.label, cost, memory);
    }
  }
  return 0;
}
