// SPDX-License-Identifier: Apache-2.0
#include "host/signal_shield.h"

#include <signal.h>

#include <cstring>
#include <string>

namespace {

// Replaces the action of four terminating signals with a recorded number for as long as a
// SignalShield exists. Its constructor installs one handler and saves each earlier disposition;
// the destructor restores them from the same slots. Record and slots are file-wide, so a second
// shield inside the first would overwrite the saved originals.
constexpr int kShielded[] = {SIGHUP, SIGINT, SIGTERM, SIGQUIT};
constexpr int kShieldedCount = sizeof kShielded / sizeof kShielded[0];

volatile sig_atomic_t g_arrived = 0;
struct sigaction g_before[kShieldedCount];

void Remember(int signal) {
  if (g_arrived == 0) g_arrived = signal;
}

void Nothing(int) {}

}  // namespace

void KeepRunningOnBrokenPipe() {
  struct sigaction action {};
  action.sa_handler = Nothing;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &action, nullptr);
}

SignalShield::SignalShield() {
  // Cleared before the first handler goes in, so a signal during the loop is kept.
  g_arrived = 0;
  struct sigaction action {};
  action.sa_handler = Remember;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // the wait for the engine goes on where it was
  for (int i = 0; i < kShieldedCount; ++i) sigaction(kShielded[i], &action, &g_before[i]);
}

SignalShield::~SignalShield() {
  for (int i = 0; i < kShieldedCount; ++i) sigaction(kShielded[i], &g_before[i], nullptr);
}

int SignalShield::Arrived() const { return g_arrived; }

std::string SignalNotice(int signal) {
  const char* name = strsignal(signal);
  return "NOTICE : Signal " + std::to_string(signal) + " (" + (name != nullptr ? name : "unknown") +
         ") arrived during the flash; the flash was not interrupted.\n";
}
