// SPDX-License-Identifier: Apache-2.0
// The one seam between the component and its host: shell commands, the console,
// the kernel release and where the fixed system paths live.
//
// The shipped program always uses the default environment, which calls the C
// library and leaves every path as it is. A test replaces it for its scope with
// ScopedSystemEnv, to record the commands that ran, answer them, or move the
// fixed paths below a temporary directory. Not thread-safe: the program has one
// thread.
#pragma once

#include <ctime>
#include <string>
#include <vector>

// The PATH of every command the program starts, whatever the caller's.
inline const char kChildPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

struct passwd;

// The environment of every command the program starts, and of the program
// itself (ResetOwnEnvironment), reset as sudo's env_reset does: kChildPath
// first; then HOME, LOGNAME, USER, SHELL and MAIL ("/var/mail/NAME") of
// `account`, the password database's entry of the user the program runs as
// (none of the five without one); then of `inherited` (a NULL-terminated
// array as environ) only TERM, LANG, LANGUAGE and LC_* whose values hold no
// "/", and TZ unless it names a path. Everything else (BASH_ENV, ENV, IFS,
// CDPATH, LD_*, the caller's PATH and HOME) is dropped.
std::vector<std::string> ChildEnvironment(const char* const* inherited, const struct passwd* account);
// The same for the account the program runs as (its effective uid), looked
// up once.
std::vector<std::string> ChildEnvironment(const char* const* inherited);

// Replaces the program's own environment by ChildEnvironment of it, so what
// the program itself reads (TZ for the journal's time) is what its commands
// get. Called first thing in main.
void ResetOwnEnvironment();

class SystemEnv {
 public:
  virtual ~SystemEnv() = default;

  // Every command runs through /bin/sh -c with the environment of
  // ChildEnvironment, and is waited for.
  //
  // Runs a command; returns the raw wait status, -1 when no shell could be
  // started.
  virtual int RunCommand(const std::string& command);

  // Runs a flash engine's command in a session of its own with SIGHUP,
  // SIGINT, SIGTERM and SIGQUIT ignored (as nohup does: a signal to the whole
  // group or service does not cut the flash) and an empty signal mask, holding
  // the run lock's descriptor (RunLock::HeldDescriptor), and waits for it.
  // Returns the raw wait status, -1 when no shell could be started.
  virtual int RunShielded(const std::string& command);

  // Runs a command with its standard output read to the end. False when it
  // could not be run at all: no shell could be started, or the shell could not
  // run (126) or find (127) the command. Any other exit status is not reported.
  virtual bool CaptureCommand(const std::string& command, std::string* output);

  // Writes text to standard output, through the one narrow stream that every
  // console message shares, and flushes when asked.
  virtual void WriteConsole(const std::string& text, bool flush);

  // Writes text to standard error, unbuffered: the diagnostics that say why a
  // run failed, apart from the console and the log.
  virtual void WriteError(const std::string& text);

  // The running kernel's release, as `uname -r` prints it. False when uname fails.
  virtual bool KernelRelease(std::string* release);

  // The host's name, as uname's nodename gives it. False when uname fails.
  virtual bool HostName(std::string* name);

  // The current time.
  virtual std::time_t Now();

  // Where a fixed absolute system path ("/etc/hba.conf") lives on this host.
  // The default returns it unchanged.
  virtual std::string HostPath(const std::string& path) const;

  // The environment in force; the default one unless a ScopedSystemEnv is alive.
  static SystemEnv& Current();

 private:
  friend class ScopedSystemEnv;
  static SystemEnv* s_current;
};

// Puts `env` in force until this object is destroyed, then restores the one before.
class ScopedSystemEnv {
 public:
  explicit ScopedSystemEnv(SystemEnv& env);
  ~ScopedSystemEnv();
  ScopedSystemEnv(const ScopedSystemEnv&) = delete;
  ScopedSystemEnv& operator=(const ScopedSystemEnv&) = delete;

 private:
  SystemEnv* m_previous;
};

// A shorthand for SystemEnv::Current().HostPath(path).
std::string HostPath(const std::string& path);
