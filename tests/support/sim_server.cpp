// SPDX-License-Identifier: Apache-2.0
#include "support/sim_server.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

// Runs programs on a simulated server kept in a temporary directory and collects their exit code,
// time, peak memory and output. Layout comes first, since it creates the server directory that
// later runs are pointed at. Start launches the runner, plainly or in a new user namespace, and
// Finish waits for it and reads its two output files back; Run is both in a row. Between Start and
// Finish, the WaitFor methods and ReleaseEngine poll files below the same directory, so a test can
// act while a background run is under way.
extern char** environ;

namespace {

struct SpawnResult {
  int exitCode = -1;  // as the shell reports it: 128 + N for signal N
  bool timedOut = false;
  double seconds = 0;
  long maxRssKb = 0;  // of the spawned process; fcsim-run execs the program in its place
};

// Starts argv with stdin from /dev/null and stdout and stderr into files, in
// a process group of its own. -1 when it cannot be started.
pid_t SpawnStart(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile) {
  // The pointers borrow the strings of argv, which has to stay unchanged until the spawn returns;
  // the closing null ends the list.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new group whose id is its own pid, which is what lets
  // SpawnWait kill the group through -pid.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so args[0] must be a path, and it returns its error number
  // instead of setting errno.
  int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Starts argv as SpawnStart does, in a new user namespace whose uid and gid
// maps are "0 0 65536", written from here once the child has entered it.
pid_t SpawnStartInContainer(const std::vector<std::string>& argv, const std::string& outFile,
                            const std::string& errFile) {
  // Built before the fork, because allocating memory in the child could block on a lock that
  // another thread held.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The child reports on `entered` that it is in its namespace, and the parent answers on `mapped`
  // once the maps are written. O_CLOEXEC keeps both pipes out of the program.
  int entered[2], mapped[2];
  if (pipe2(entered, O_CLOEXEC) != 0) return -1;
  if (pipe2(mapped, O_CLOEXEC) != 0) {
    close(entered[0]);
    close(entered[1]);
    return -1;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // Only system calls from here to exec: the parent may have threads.
    setpgid(0, 0);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    char byte = 0;
    // The read holds the child back until its ids are mapped. The child has its own copy of the
    // write end of `mapped`, so the parent closing its end would not wake it; a parent that gives
    // up has to kill it.
    if (unshare(CLONE_NEWUSER) != 0 || write(entered[1], &byte, 1) != 1 || read(mapped[0], &byte, 1) != 1) {
      _exit(126);
    }
    execve(args[0], args.data(), environ);
    _exit(127);
  }
  // With the parent's copy of this write end closed, a child that exits early makes the read below
  // return 0 instead of blocking.
  close(entered[1]);
  close(mapped[0]);
  char byte = 0;
  bool ok = pid > 0 && read(entered[0], &byte, 1) == 1;
  // The kernel takes a map in one write.
  static const char kMap[] = "0 0 65536\n";
  // The first failure leaves ok false, so the remaining map and the go-ahead byte are skipped.
  for (const char* map : {"uid_map", "gid_map"}) {
    const int fd = ok ? open(("/proc/" + std::to_string(pid) + "/" + map).c_str(), O_WRONLY | O_CLOEXEC) : -1;
    ok = fd >= 0 && write(fd, kMap, sizeof kMap - 1) == static_cast<ssize_t>(sizeof kMap - 1);
    if (fd >= 0) close(fd);
  }
  ok = ok && write(mapped[1], &byte, 1) == 1;
  close(entered[0]);
  close(mapped[1]);
  // The test for pid > 0 matters after a failed fork: kill with -1 would signal every process the
  // caller may signal. The waitpid leaves no zombie behind.
  if (pid > 0 && !ok) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

// Waits for a process SpawnStart started at `start`; after `timeoutSeconds`
// its whole group is killed.
SpawnResult SpawnWait(pid_t pid, std::chrono::steady_clock::time_point start, int timeoutSeconds) {
  SpawnResult result;
  if (pid < 0) return result;
  // Counted from the start of the process, not from this call: with a timeout of 60, a run
  // finished 50 seconds after its start has 10 left.
  const auto deadline = start + std::chrono::seconds(timeoutSeconds);
  auto pause = std::chrono::milliseconds(1);
  int status = 0;
  struct rusage usage {};
  for (;;) {
    // wait4 also reports the resource usage of this child, and WNOHANG returns 0 while it still
    // runs, so the deadline can be checked.
    pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return result;
    if (std::chrono::steady_clock::now() >= deadline) {
      // The negative pid addresses the whole group, so children of the runner that stayed in it
      // die too. The result keeps exit code -1 and zero time and memory.
      kill(-pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      result.timedOut = true;
      return result;
    }
    std::this_thread::sleep_for(pause);
    // Pauses of 1, 2, 4, up to 32 and then 50 ms let short runs end promptly without long ones
    // polling hard.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.maxRssKb = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // For example, a process killed by signal 9 gives 137.
    result.exitCode = 128 + WTERMSIG(status);
  }
  return result;
}

// Runs argv as SpawnStart does and waits for it.
SpawnResult Spawn(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile,
                  int timeoutSeconds) {
  const auto start = std::chrono::steady_clock::now();
  return SpawnWait(SpawnStart(argv, outFile, errFile), start, timeoutSeconds);
}

}  // namespace

// The message is checked as well because a program may itself exit with 125.
bool SimRun::SetupFailed() const { return exitCode == 125 && err.compare(0, 10, "fcsim-run:") == 0; }

bool SimServer::Layout(const std::string& scenario, const std::string& referenceXml) {
  m_dir.WriteFile("scenario.txt", scenario);
  SpawnResult layout = Spawn({LayoutTool(), m_dir.Join("scenario.txt"), ServerDir()}, m_dir.Join("layout.out"),
                             m_dir.Join("layout.err"), m_timeoutSeconds);
  // Read on success too, which replaces the error of an earlier call.
  m_error = m_dir.ReadFile("layout.err");
  if (layout.exitCode != 0) {
    if (m_error.empty()) {
      m_error = layout.timedOut ? "fcsim-layout timed out" : "fcsim-layout exited with " + std::to_string(layout.exitCode);
    }
    return false;
  }
  if (!referenceXml.empty()) m_dir.WriteFile("server/package/reference.xml", referenceXml);
  return true;
}

SimRun SimServer::Run(const std::vector<std::string>& argv) const { return Finish(Start(argv, "run")); }

// Call it after Layout: only files that exist now change owner.
bool SimServer::RunAsOrdinaryUser(uid_t user) {
  std::error_code error;
  for (auto entry = std::filesystem::recursive_directory_iterator(m_dir.Join(""), error);
       !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
    // lchown changes a symbolic link itself and leaves its target alone.
    if (lchown(entry->path().c_str(), user, user) != 0) {
      m_error = "cannot give " + entry->path().string() + " away: " + std::strerror(errno);
      return false;
    }
  }
  if (error || lchown(m_dir.Join("").c_str(), user, user) != 0) {
    m_error = "cannot give " + m_dir.Join("") + " away";
    return false;
  }
  // Set only once everything is given away, so after a failure later runs still start as the
  // caller.
  m_user = user;
  return true;
}

BackgroundRun SimServer::Start(const std::vector<std::string>& argv, const std::string& name) const {
  std::vector<std::string> full;
  if (m_user != 0) {
    // The uid doubles as the gid, matching the ownership RunAsOrdinaryUser gives. User 1000 yields
    // setpriv with --reuid=1000 --regid=1000, then the runner, the server directory and argv.
    const std::string id = std::to_string(m_user);
    full = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
  }
  full.insert(full.end(), {Runner(), ServerDir()});
  full.insert(full.end(), argv.begin(), argv.end());
  BackgroundRun run;
  run.name = name;
  run.started = std::chrono::steady_clock::now();
  const std::string out = m_dir.Join(name + ".out"), err = m_dir.Join(name + ".err");
  run.pid = m_container ? SpawnStartInContainer(full, out, err) : SpawnStart(full, out, err);
  return run;
}

// Call it once for each started run, since waiting reaps the process. A run that could not be
// started comes back with exit code -1 and timedOut false.
SimRun SimServer::Finish(const BackgroundRun& background) const {
  SimRun run;
  SpawnResult spawned = SpawnWait(background.pid, background.started, m_timeoutSeconds);
  run.exitCode = spawned.exitCode;
  run.timedOut = spawned.timedOut;
  run.seconds = spawned.seconds;
  run.maxRssKb = spawned.maxRssKb;
  run.out = m_dir.ReadFile(background.name + ".out");
  run.err = m_dir.ReadFile(background.name + ".err");
  return run;
}

bool SimServer::WaitForPackageFile(const std::string& relative, int seconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (PackageFile(relative).empty()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

pid_t SimServer::WaitForHeldEngine(int seconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const std::string running = m_dir.ReadFile("server/engine-running");
    // A trailing newline shows that the last pid is complete; without this test, half of a number
    // could be taken for a pid.
    if (!running.empty() && running.back() == '\n') {
      // The search starts before the final newline: in "311\n4207\n" it finds index 3, so parsing
      // starts at 4 and gives 4207. With a single line nothing is found and parsing starts at 0.
      const std::size_t start = running.rfind('\n', running.size() - 2);
      return static_cast<pid_t>(std::strtol(running.c_str() + (start == std::string::npos ? 0 : start + 1), nullptr, 10));
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool SimServer::ReleaseEngine(int seconds) const {
  const std::string fifo = m_dir.Join("server/engine-release");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int fd;
  // ENXIO: the engine has said it runs but has not opened the FIFO yet.
  while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    // Any error other than ENXIO, such as a missing FIFO, ends the wait at once. O_NONBLOCK is
    // what makes open fail here instead of blocking past the deadline.
    if (errno != ENXIO || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool written = write(fd, "\n", 1) == 1;
  close(fd);
  return written;
}

bool SimServer::WaitForOutput(const BackgroundRun& run, const std::function<bool(const std::string&)>& done,
                              int seconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // `done` gets the whole output so far, which may stop in the middle of a line. The end of the
  // run is not noticed, so unsatisfying output costs the full wait.
  while (!done(m_dir.ReadFile(run.name + ".out"))) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

SimRun SimServer::RunProgram(const std::string& program, const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {BuiltProgram(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv);
}

std::string SimServer::Log() const { return m_dir.ReadFile("server/var/zvr/Component.log"); }

std::string SimServer::PackageFile(const std::string& relative) const {
  return m_dir.ReadFile("server/package/" + relative);
}

std::string SimServer::BuiltProgram(const std::string& name) { return std::string(FWRUN_BINARY_DIR) + "/" + name; }
std::string SimServer::LibraryPath() { return std::string(FWRUN_BINARY_DIR) + "/simserver/libfcsim_hba.so"; }
std::string SimServer::LayoutTool() { return std::string(FWRUN_BINARY_DIR) + "/simserver/fcsim-layout"; }
std::string SimServer::Runner() { return std::string(FWRUN_SOURCE_DIR) + "/simserver/fcsim-run"; }

bool SimServer::NamespacesAvailable() {
  if (geteuid() == 0) return true;
  // Static, so the probe runs once per process and later calls reuse its answer.
  static const int available =
      Spawn({"/usr/bin/unshare", "-rm", "/bin/true"}, "/dev/null", "/dev/null", 30).exitCode == 0;
  return available != 0;
}
