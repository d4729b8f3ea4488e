// SPDX-License-Identifier: Apache-2.0
// A SystemEnv for unit tests: fixed system paths live below a temporary root,
// the console is captured, commands are recorded and, when a canned answer is
// given, answered without running anything. Unanswered commands really run
// (through the shell, on the paths below the root).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "host/system_env.h"

class FakeSystemEnv : public SystemEnv {
 public:
  explicit FakeSystemEnv(std::string root) : m_root(std::move(root)) {}

  int RunCommand(const std::string& command) override;
  // Recorded and answered as RunCommand is (AnswerRun serves both).
  int RunShielded(const std::string& command) override;
  bool CaptureCommand(const std::string& command, std::string* output) override;
  void WriteConsole(const std::string& text, bool flush) override;
  void WriteError(const std::string& text) override { m_errors += text; }
  bool KernelRelease(std::string* release) override;
  std::string HostPath(const std::string& path) const override { return m_root + path; }
  bool HostName(std::string* name) override;
  std::time_t Now() override { return m_now != 0 ? m_now : SystemEnv::Now(); }

  // Canned answers: a RunCommand of `command` returns `waitStatus`; a
  // CaptureCommand returns `output` (or fails to start when `starts` is false).
  void AnswerRun(const std::string& command, int waitStatus) { m_runAnswers[command] = waitStatus; }
  // The same for every command that begins with `prefix` and has no answer of its own.
  void AnswerRunStartingWith(const std::string& prefix, int waitStatus) { m_runPrefixAnswers[prefix] = waitStatus; }
  void AnswerCapture(const std::string& command, const std::string& output, bool starts = true) {
    m_captureAnswers[command] = {output, starts};
  }
  // The kernel release uname reports; empty makes uname fail.
  void SetKernelRelease(const std::string& release) { m_kernelRelease = release; }
  // The host name uname reports; empty makes uname fail.
  void SetHostName(const std::string& name) { m_hostName = name; }
  // The time the clock shows from now on; 0 for the real clock.
  void SetNow(std::time_t now) { m_now = now; }

  const std::vector<std::string>& Commands() const { return m_commands; }
  // The commands recorded after the first `count`: take Commands().size()
  // before a step, and this after it, for what the step ran.
  std::vector<std::string> CommandsSince(std::size_t count) const {
    if (count >= m_commands.size()) return {};
    return std::vector<std::string>(m_commands.begin() + static_cast<std::ptrdiff_t>(count), m_commands.end());
  }
  const std::string& Console() const { return m_console; }
  void ClearConsole() { m_console.clear(); }
  // What went to standard error.
  const std::string& Errors() const { return m_errors; }

 private:
  // The canned wait status for `command`, or none.
  const int* RunAnswer(const std::string& command) const;

  struct Capture {
    std::string output;
    bool starts;
  };
  std::string m_root;
  std::map<std::string, int> m_runAnswers;
  std::map<std::string, int> m_runPrefixAnswers;
  std::map<std::string, Capture> m_captureAnswers;
  std::string m_kernelRelease = "2.6.32-71.el6.x86_64";
  std::string m_hostName = "fakehost";
  std::time_t m_now = 0;
  std::vector<std::string> m_commands;
  std::string m_console;
  std::string m_errors;
};
