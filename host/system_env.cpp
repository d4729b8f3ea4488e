// SPDX-License-Identifier: Apache-2.0
#include "host/system_env.h"

#include <errno.h>
#include <fcntl.h>
#include <paths.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/run_lock.h"

extern char** environ;

namespace {

SystemEnv& DefaultEnv() {
  static SystemEnv env;
  return env;
}

}  // namespace

SystemEnv* SystemEnv::s_current = nullptr;

namespace {

// What sudo sets for the target user: its home, names, shell and mailbox.
std::vector<std::string> AccountVariables(const struct passwd* account) {
  if (account == nullptr || account->pw_name == nullptr) return {};
  const std::string name = account->pw_name;
  return {"HOME=" + std::string(account->pw_dir != nullptr ? account->pw_dir : ""), "LOGNAME=" + name,
          "USER=" + name, "SHELL=" + std::string(account->pw_shell != nullptr ? account->pw_shell : ""),
          std::string("MAIL=") + _PATH_MAILDIR + "/" + name};
}

// Of `inherited`, what says how to show text, after `environment`.
std::vector<std::string> WithKeptVariables(std::vector<std::string> environment, const char* const* inherited) {
  for (const char* const* entry = inherited; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    const std::size_t equals = variable.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = variable.substr(0, equals);
    const std::string value = variable.substr(equals + 1);
    const bool shown = name == "TERM" || name == "LANG" || name == "LANGUAGE" || name.compare(0, 3, "LC_") == 0;
    // Names only: a value with a "/" would have a locale or terminal
    // description read from a path of the caller's choosing.
    if (shown && value.find('/') == std::string::npos) environment.push_back(variable);
    // A zone name may hold "/" (Europe/Berlin), but never lead out of the zone files.
    if (name == "TZ" && value.find("..") == std::string::npos && value.compare(0, 1, "/") != 0 &&
        value.compare(0, 2, ":/") != 0) {
      environment.push_back(variable);
    }
  }
  return environment;
}

}  // namespace

std::vector<std::string> ChildEnvironment(const char* const* inherited, const struct passwd* account) {
  std::vector<std::string> environment = AccountVariables(account);
  environment.insert(environment.begin(), kChildPath);
  return WithKeptVariables(std::move(environment), inherited);
}

std::vector<std::string> ChildEnvironment(const char* const* inherited) {
  // Looked up once: the account does not change during a run, and every
  // command would read the password database again.
  static const std::vector<std::string> account = AccountVariables(getpwuid(geteuid()));
  std::vector<std::string> environment = account;
  environment.insert(environment.begin(), kChildPath);
  return WithKeptVariables(std::move(environment), inherited);
}

void ResetOwnEnvironment() {
  const std::vector<std::string> environment = ChildEnvironment(environ);
  clearenv();
  for (const std::string& variable : environment) {
    const std::size_t equals = variable.find('=');
    setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
  }
}

namespace {

// Starts `sh -c command` with the reset environment; -1 when no shell could
// be started. `prepare` adds the caller's spawn attributes and file actions.
pid_t SpawnShell(const std::string& command, posix_spawnattr_t* attributes, posix_spawn_file_actions_t* actions) {
  std::fflush(stdout);  // keep our console text ahead of what the command prints
  const std::vector<std::string> environment = ChildEnvironment(environ);
  std::vector<char*> envp;
  for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  const char* const argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", actions, attributes, const_cast<char* const*>(argv), envp.data()) != 0) return -1;
  return pid;
}

// The child's raw wait status; -1 when it cannot be waited for.
int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

constexpr int kShieldedSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGQUIT};

}  // namespace

int SystemEnv::RunCommand(const std::string& command) {
  const pid_t pid = SpawnShell(command, nullptr, nullptr);
  return pid < 0 ? -1 : WaitFor(pid);
}

int SystemEnv::RunShielded(const std::string& command) {
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return -1;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t noneBlocked;
  sigemptyset(&noneBlocked);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &noneBlocked);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // The engine starts with the four signals ignored, as nohup starts a
  // command: an ignored disposition survives exec, a handler does not. They
  // are blocked here meanwhile, so one that arrives stays pending for the
  // program's own handler instead of being lost.
  sigset_t shielded;
  sigemptyset(&shielded);
  for (int signal : kShieldedSignals) sigaddset(&shielded, signal);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &shielded, &before);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction saved[sizeof kShieldedSignals / sizeof kShieldedSignals[0]];
  for (std::size_t i = 0; i < sizeof kShieldedSignals / sizeof kShieldedSignals[0]; ++i) {
    sigaction(kShieldedSignals[i], &ignore, &saved[i]);
  }
  // The engine holds the run lock too (see RunLock): its descriptor stays
  // open across this one exec.
  const int lock = RunLock::HeldDescriptor();
  if (lock >= 0) fcntl(lock, F_SETFD, 0);
  const pid_t pid = SpawnShell(command, &attributes, nullptr);
  if (lock >= 0) fcntl(lock, F_SETFD, FD_CLOEXEC);
  for (std::size_t i = 0; i < sizeof kShieldedSignals / sizeof kShieldedSignals[0]; ++i) {
    sigaction(kShieldedSignals[i], &saved[i], nullptr);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  posix_spawnattr_destroy(&attributes);
  return pid < 0 ? -1 : WaitFor(pid);
}

bool SystemEnv::CaptureCommand(const std::string& command, std::string* output) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  const pid_t pid = SpawnShell(command, nullptr, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  // Read by size, not by line: a NUL byte in the output must not cut it short.
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(ends[0], buffer, sizeof buffer);
    if (got > 0) {
      output->append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(ends[0]);
  if (pid < 0) return false;
  const int status = WaitFor(pid);
  // The shell's own codes: it could not run (126) or find (127) the command.
  return status != -1 && !(WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127));
}

void SystemEnv::WriteConsole(const std::string& text, bool flush) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (flush) std::fflush(stdout);
}

void SystemEnv::WriteError(const std::string& text) {
  std::fflush(stdout);  // what the console already shows comes first
  std::fwrite(text.data(), 1, text.size(), stderr);
}

bool SystemEnv::KernelRelease(std::string* release) {
  struct utsname names;
  if (uname(&names) != 0) return false;
  *release = names.release;
  return true;
}

bool SystemEnv::HostName(std::string* name) {
  struct utsname names;
  if (uname(&names) != 0) return false;
  *name = names.nodename;
  return true;
}

std::time_t SystemEnv::Now() { return std::time(nullptr); }

std::string SystemEnv::HostPath(const std::string& path) const { return path; }

SystemEnv& SystemEnv::Current() { return s_current != nullptr ? *s_current : DefaultEnv(); }

ScopedSystemEnv::ScopedSystemEnv(SystemEnv& env) : m_previous(SystemEnv::s_current) {
  SystemEnv::s_current = &env;
}

ScopedSystemEnv::~ScopedSystemEnv() { SystemEnv::s_current = m_previous; }

std::string HostPath(const std::string& path) { return SystemEnv::Current().HostPath(path); }
