// SPDX-License-Identifier: Apache-2.0
// One update run at a time per server: an exclusive advisory lock (flock) on a
// file beside the log, held from the start of a run to the process's end. The
// kernel drops it when the process dies, however it dies, so no stale lock
// outlives a crash.
//
// The descriptor is close-on-exec: flash engines and the commands around them
// do not inherit it. Were an engine to keep it, anything the engine leaves
// running (a helper daemon) would lock out every later run; the program itself
// outlives its engine, since it shields itself from signals during the flash.
#pragma once

#include <string>

// Where the lock lives, as a fixed system path (see HostPath).
inline const char kRunLockPath[] = "/var/zvr/fwrun.lock";

class RunLock {
 public:
  enum State {
    kHeld,         // this run holds the lock
    kBusy,         // another run holds it
    kUnavailable,  // the lock file cannot be created, opened or locked
  };

  RunLock() = default;
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Takes the lock on `path` without waiting, creating the file (0644) when
  // missing. The file must be a regular file, reached without a symlink, and
  // owned by root when we are root. For kUnavailable the reason is in *reason.
  State Acquire(const std::string& path, std::string* reason);

 private:
  int m_fd = -1;
};
