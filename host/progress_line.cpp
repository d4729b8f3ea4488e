// SPDX-License-Identifier: Apache-2.0
#include "host/progress_line.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

// Writes all of `text`; a terminal that will not take it loses the line,
// nothing else.
void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

}  // namespace

std::string ClockText(long seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
  }
  return text;
}

std::string ProgressText(long elapsed, long expected) {
  std::string text = "flashing: " + ClockText(elapsed);
  if (expected > 0) text += " of about " + ClockText(expected);
  return text;
}

ProgressLine::ProgressLine(bool wanted, long expected, int fd) : m_expected(expected), m_fd(fd) {
  if (!wanted || isatty(fd) != 1) return;
  std::fflush(stdout);  // what the console already holds comes first
  Draw(0);
  // The thread takes no signal: those the program shields during the flash
  // reach the main thread, whose handler remembers them.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  m_thread = std::thread(&ProgressLine::Updates, this);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

ProgressLine::~ProgressLine() { Stop(); }

void ProgressLine::Stop() {
  if (!m_thread.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_one();
  m_thread.join();
  WriteAll(m_fd, "\r" + std::string(m_drawn, ' ') + "\r");
  m_drawn = 0;
}

void ProgressLine::Draw(long elapsed) {
  const std::string text = ProgressText(elapsed, m_expected);
  // Blanks over what a longer text before left behind.
  const std::string padding(m_drawn > text.size() ? m_drawn - text.size() : 0, ' ');
  WriteAll(m_fd, "\r" + text + padding);
  m_drawn = text.size() + padding.size();
}

void ProgressLine::Updates() {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(m_mutex);
  for (long second = 1;; ++second) {
    if (m_wake.wait_until(lock, start + std::chrono::seconds(second), [this] { return m_stopping; })) return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    Draw(static_cast<long>(elapsed.count()));
  }
}
