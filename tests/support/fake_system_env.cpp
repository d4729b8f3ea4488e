// SPDX-License-Identifier: Apache-2.0
#include "support/fake_system_env.h"

// An exact answer wins over a prefix. The result is a pointer so that a canned status of 0 differs
// from null, which means no answer and lets the command really run.
const int* FakeSystemEnv::RunAnswer(const std::string& command) const {
  const auto answer = m_runAnswers.find(command);
  if (answer != m_runAnswers.end()) return &answer->second;
  // The map is sorted, so when one matching prefix begins another, the shorter wins: with "./bcu"
  // and "./bcu boot" both set, "./bcu boot -a" gets the answer for "./bcu".
  for (const auto& prefixed : m_runPrefixAnswers) {
    if (command.compare(0, prefixed.first.size(), prefixed.first) == 0) return &prefixed.second;
  }
  return nullptr;
}

int FakeSystemEnv::RunCommand(const std::string& command) {
  m_commands.push_back(command);
  if (const int* answer = RunAnswer(command)) return *answer;
  return SystemEnv::RunCommand(command);
}

int FakeSystemEnv::RunShielded(const std::string& command) {
  m_commands.push_back(command);
  if (const int* answer = RunAnswer(command)) return *answer;
  return SystemEnv::RunShielded(command);
}

bool FakeSystemEnv::CaptureCommand(const std::string& command, std::string* output) {
  // Recorded first, so a command that is answered as failing to start is still listed.
  m_commands.push_back(command);
  const auto answer = m_captureAnswers.find(command);
  if (answer == m_captureAnswers.end()) return SystemEnv::CaptureCommand(command, output);
  if (!answer->second.starts) return false;
  // Appends, so text already in the output stays.
  output->append(answer->second.output);
  return true;
}

void FakeSystemEnv::WriteConsole(const std::string& text, bool) { m_console += text; }

bool FakeSystemEnv::KernelRelease(std::string* release) {
  if (m_kernelRelease.empty()) return false;
  *release = m_kernelRelease;
  return true;
}

bool FakeSystemEnv::HostName(std::string* name) {
  if (m_hostName.empty()) return false;
  *name = m_hostName;
  return true;
}
