// SPDX-License-Identifier: Apache-2.0
// One update run at a time per server: an exclusive advisory lock (flock) on a
// file beside the log, held from the start of a run to the process's end. The
// kernel drops it when the process dies, however it dies, so no stale lock
// outlives a crash.
//
// The flash engine inherits the locked descriptor, as flock(1) hands it to the
// command it runs (SystemEnv::RunShielded): when the program is killed
// mid-flash (SIGKILL, a timeout) the engine runs on and keeps the lock until it
// ends, so no second run flashes the same adapter meanwhile. The descriptor
// lies at 10 or above, clear of the engine command's redirections (1>> 2>> 3>>
// the log) and of those a vendor's shell script may make (0 to 9), which would
// close it on the engine's way in. Every other command the program starts
// gets it closed (close-on-exec). The file is root's
// and 0600: flock needs only a read-only open, so a lock file others can read
// would let any user hold it and block every update.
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

  // Takes the lock on `path` without waiting, creating the file (0600) when
  // missing and tightening an existing one to 0600 through its descriptor. The
  // file must be a regular file, reached without a symlink, and owned by root
  // when we are root. For kUnavailable the reason is in *reason.
  State Acquire(const std::string& path, std::string* reason);

  // The descriptor of the lock this process holds, -1 when it holds none: the
  // one descriptor a flash engine inherits.
  static int HeldDescriptor();

  // Lets go of the lock this process holds, before anything is written where
  // another user may read (a FIFO, a terminal): a reader that stalls must
  // never keep every later run out. The descriptor is closed, not unlocked: an
  // engine that inherited it still holds the lock until it ends.
  static void LetGo();

 private:
  int m_fd = -1;
};
