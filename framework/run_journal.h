// SPDX-License-Identifier: Apache-2.0
// One line per run in the system journal, through syslog(3) with the identity
// "fwrun" (all three programs) and the facility user: so `journalctl -t fwrun`
// or /var/log/syslog shows every run that touched a server's adapters, beside
// the component log that only this program writes. Sent when the run ends,
// for the same runs that get a run record; nothing of it reaches the
// console, the component log or the exit code.
#pragma once

#include "framework/run_outcome.h"

#include <cstddef>
#include <string>

class CBaseCmp;

// The adapters of a run as the journal line and the metrics count them: all
// found; the supported ones due for an upgrade; those the engine flashed
// (the due ones, or all when forced, after a flash that succeeded).
struct RunAdapterCounts {
  std::size_t found = 0;
  std::size_t due = 0;
  std::size_t flashed = 0;
};
RunAdapterCounts CountAdapters(const CBaseCmp& component);

// "fwrun 1.0.0 (brocade): flashed, exit code 1, adapters: 3 found, 1 due,
// 1 flashed, package /srv/fw/brocade-3.0.1". Control bytes in the package
// directory's name are written as \xNN, so a name cannot forge a second line.
std::string JournalLine(const CBaseCmp& component, int exitCode);

// LOG_NOTICE for a flash that succeeded, LOG_WARNING for one the engine
// found not applicable, LOG_ERR for a run that failed or was refused,
// LOG_INFO for the rest (a report, a listing, nothing due).
int JournalPriority(RunOutcome outcome, int exitCode);

// Sends JournalLine to syslog. Without a syslog socket the line is dropped.
void JournalRun(const CBaseCmp& component, int exitCode);
