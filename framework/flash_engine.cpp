// SPDX-License-Identifier: Apache-2.0
#include "framework/flash_engine.h"

#include <sys/wait.h>

#include <chrono>

#include "framework/base_component.h"
#include "framework/flash_duration.h"
#include "host/console.h"
#include "host/file_checks.h"
#include "host/progress_line.h"
#include "host/system_env.h"

int ExitCodeFromWaitStatus(int waitStatus) {
  if (waitStatus == -1) return 255;
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return (waitStatus >> 8) & 0xFF;
}

int CBaseCmp::RunFlashEngine(const std::string& command) {
  m_engineCommand = command;  // the record shows the engine's own command
  const auto started = std::chrono::steady_clock::now();
  ProgressLine progress(!m_silent, ExpectedFlashSeconds(Discovery(), m_force));  // a terminal only
  const int status = SystemEnv::Current().RunShielded(command + " " + m_log.Redirection());
  progress.Stop();
  m_engineSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const int exitCode = ExitCodeFromWaitStatus(status);
  m_engineExitCode = exitCode;
  m_engineEndedItself = status != -1 && WIFEXITED(status);
  m_log << "Flash Engine exit code: " << exitCode << "\n";
  // The shell's own codes: no shell, a command it cannot run (126) or find
  // (127). An engine may end with either code itself: the line says what the
  // code means, not which of the two ended.
  if (status == -1 || exitCode == 126 || exitCode == 127) {
    Fail(RunOutcome::kEngineUnavailable, "",
         (status == -1 ? std::string("the flash engine could not be started: no shell")
                       : "the flash engine exited " + std::to_string(exitCode) +
                             (exitCode == 127 ? " (not found or not runnable)" : " (not runnable)")) +
             " (" + m_engineCommand + "); its output, if any, is in " + m_log.Path());
  }
  return exitCode;
}

bool CBaseCmp::EngineInPlace(const std::string& path) {
  std::string reason;
  if (IsRegularFileNoFollow(path, &reason)) return true;
  Fail(RunOutcome::kEngineUnavailable, "",
       "no flash: the flash engine " + path + " in " + WorkingDirectory() + " is unusable: " + reason);
  return false;
}
