// SPDX-License-Identifier: Apache-2.0
// Signal handling around a run. A run is never ended by a closed console pipe,
// and the flash, once started, is never cut off by a hang-up or an operator's
// keystroke: the engine runs in a session of its own with these signals
// ignored (SystemEnv::RunShielded), and the program waits for it, logs its
// result and exits with it.
#pragma once

#include <string>

// Makes SIGPIPE harmless for the rest of the process: a write to a closed pipe
// fails with EPIPE and the console text is dropped. A handler that does
// nothing, not SIG_IGN, so that the commands the program starts get the
// default disposition back when they exec.
void KeepRunningOnBrokenPipe();

// While alive, SIGHUP, SIGINT, SIGTERM and SIGQUIT are caught and remembered
// rather than acted on; the dispositions before it come back when it goes.
// One at a time.
class SignalShield {
 public:
  SignalShield();
  ~SignalShield();
  SignalShield(const SignalShield&) = delete;
  SignalShield& operator=(const SignalShield&) = delete;

  // The first signal that arrived while the shield was up, or 0.
  int Arrived() const;
};

// "NOTICE : Signal 15 (Terminated) arrived during the flash; the flash was not
// interrupted.\n"
std::string SignalNotice(int signal);
