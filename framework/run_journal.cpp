// SPDX-License-Identifier: Apache-2.0
#include "framework/run_journal.h"

#include <syslog.h>

#include "framework/actions.h"
#include "framework/base_component.h"
#include "host/file_checks.h"
#include "host/program_identity.h"
#include "host/text.h"

namespace {

// One item to upgrade is enough, so an adapter with several such items still counts once.
bool Due(const DiscoveredDevice& device) {
  for (const FwItem& item : device.fw_items) {
    if (item.action == kActionUpgrade) return true;
  }
  return false;
}

}  // namespace

RunAdapterCounts CountAdapters(const CBaseCmp& component) {
  const DiscoveryData& discovery = component.Discovery();
  RunAdapterCounts counts;
  counts.found = component.Findings().size();
  for (const DiscoveredDevice& device : discovery.devices) counts.due += Due(device) ? 1 : 0;
  // The engine flashes every supported adapter that is due, or all of them
  // when forced.
  if (component.Outcome() == RunOutcome::kFlashed) {
    // With three supported adapters of which one is due, a forced run counts 3 and an ordinary one
    // 1. Any other outcome, a failed flash included, leaves the count at 0.
    counts.flashed = component.IsForced() ? discovery.devices.size() : counts.due;
  }
  return counts;
}

std::string JournalLine(const CBaseCmp& component, int exitCode) {
  const RunAdapterCounts counts = CountAdapters(component);
  const ProgramIdentity& program = CurrentProgram();
  return program.program + " " + program.version + " (" + program.component + "): " +
         OutcomeWord(component.Outcome()) + ", exit code " + std::to_string(exitCode) + ", adapters: " +
         std::to_string(counts.found) + " found, " + std::to_string(counts.due) + " due, " +
         std::to_string(counts.flashed) + " flashed, package " + EscapeForTerminal(WorkingDirectory());
}

int JournalPriority(RunOutcome outcome, int exitCode) {
  switch (outcome) {
    case RunOutcome::kFlashed: return LOG_NOTICE;
    case RunOutcome::kFlashNotApplicable: return LOG_WARNING;
    case RunOutcome::kReportFailed:
    case RunOutcome::kFlashFailed: return LOG_ERR;
    // Only outcomes without a case of their own depend on the exit code; kFlashed stays LOG_NOTICE
    // whatever the code.
    default: return exitCode == 7 ? LOG_ERR : LOG_INFO;
  }
}

void JournalRun(const CBaseCmp& component, int exitCode) {
  const std::string line = JournalLine(component, exitCode);
  // openlog may keep the pointer instead of copying the text, so the identity must outlive the
  // syslog call, as a string literal does.
  openlog("fwrun", LOG_PID, LOG_USER);
  // The line goes in as an argument to "%s", never as the format: a percent sign in the package
  // directory's name would otherwise be read as a conversion.
  syslog(JournalPriority(component.Outcome(), exitCode), "%s", line.c_str());
  closelog();
}
