// SPDX-License-Identifier: Apache-2.0
#include "host/system_env.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

extern char** environ;

namespace {

SystemEnv& DefaultEnv() {
  static SystemEnv env;
  return env;
}

struct PipeCloser {
  void operator()(FILE* stream) const { pclose(stream); }
};

}  // namespace

SystemEnv* SystemEnv::s_current = nullptr;

int SystemEnv::RunCommand(const std::string& command) {
  std::fflush(stdout);  // keep our console text ahead of what the command prints
  return std::system(command.c_str());
}

int SystemEnv::RunShielded(const std::string& command) {
  std::fflush(stdout);
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return -1;
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGPIPE}) sigaddset(&defaults, signal);
  sigset_t noneBlocked;
  sigemptyset(&noneBlocked);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &noneBlocked);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const char* const argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  const int started =
      posix_spawn(&pid, "/bin/sh", nullptr, &attributes, const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  if (started != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

bool SystemEnv::CaptureCommand(const std::string& command, std::string* output) {
  std::fflush(stdout);
  std::unique_ptr<FILE, PipeCloser> stream(popen(command.c_str(), "r"));
  if (!stream) return false;
  // Read by size, not by line: a NUL byte in the output must not cut it short.
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, stream.get())) > 0) output->append(buffer, got);
  return true;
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
