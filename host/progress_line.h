// SPDX-License-Identifier: Apache-2.0
// A line on standard error that tells a person watching how long a long step
// has run and how long it should take ("flashing: 0:42 of about 2:00"),
// rewritten in place about once a second and cleared when the step ends. It
// is only for a terminal: when standard error is not one (a pipe, a file, an
// update manager's capture), nothing of it is written, so what the program
// prints there stays exactly as it was. Never on standard output or in the log.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// "0:42", "12:05", "1:02:03": minutes and seconds, hours only when needed.
std::string ClockText(long seconds);

// "flashing: 0:42 of about 2:00"; just "flashing: 0:42" when `expected` is 0
// (the catalogue gives no time).
std::string ProgressText(long elapsed, long expected);

class ProgressLine {
 public:
  // Starts the line on `fd` when `wanted` and `fd` is a terminal; `expected`
  // seconds, 0 when unknown. The line is drawn at once, then every second.
  ProgressLine(bool wanted, long expected, int fd = 2);
  // Stop() when it has not run yet.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Stops the updates and blanks the line, the cursor back at its start, so
  // the next message begins on a clean line. Idempotent.
  void Stop();

 private:
  void Draw(long elapsed);
  void Updates();

  const long m_expected;
  const int m_fd;
  std::size_t m_drawn = 0;  // length of the text on the line now
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stopping = false;
  std::thread m_thread;
};
