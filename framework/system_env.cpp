/*
 * Carries out the program's dealings with the operating system: shell commands, console and error
 * output, the kernel and host names, and the clock. Callers reach it through SystemEnv::Current(),
 * which gives the instance a ScopedSystemEnv has put in place, or else one shared default. Console
 * text is buffered by stdio, so the methods that start a command or write an error flush it first
 * to keep the output in order.
 */
#include "framework/system_env.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

SystemEnv& DefaultEnv() {
  static SystemEnv env;
  return env;
}

// pclose waits for the command to end; its exit status is dropped here.
struct PipeCloser {
  void operator()(FILE* stream) const { pclose(stream); }
};

}  // namespace

SystemEnv* SystemEnv::s_current = nullptr;

// The result is the wait status, not the exit code: on Linux a command that exits with 3 gives
// 768.
int SystemEnv::RunCommand(const std::string& command) {
  std::fflush(stdout);  // keep our console text ahead of what the command prints
  return std::system(command.c_str());
}

// Appends to *output without clearing it. True means that the pipe was opened, even if the command
// then failed.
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

// Keeps a pointer only, so `env` must outlive this scope. Nested scopes must end in reverse order,
// since each restores the one it found.
ScopedSystemEnv::ScopedSystemEnv(SystemEnv& env) : m_previous(SystemEnv::s_current) {
  SystemEnv::s_current = &env;
}

ScopedSystemEnv::~ScopedSystemEnv() { SystemEnv::s_current = m_previous; }

std::string HostPath(const std::string& path) { return SystemEnv::Current().HostPath(path); }
