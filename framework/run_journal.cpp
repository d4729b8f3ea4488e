// SPDX-License-Identifier: Apache-2.0
#include "framework/run_journal.h"

#include <syslog.h>

#include "framework/actions.h"
#include "framework/base_component.h"
#include "host/file_checks.h"
#include "host/program_identity.h"
#include "host/text.h"

namespace {

bool Due(const DiscoveredDevice& device) {
  for (const FwItem& item : device.fw_items) {
    if (item.action == kActionUpgrade) return true;
  }
  return false;
}

}  // namespace

std::string JournalLine(const CBaseCmp& component, int exitCode) {
  const DiscoveryData& discovery = component.Discovery();
  std::size_t due = 0;
  for (const DiscoveredDevice& device : discovery.devices) due += Due(device) ? 1 : 0;
  // The engine flashes every supported adapter that is due, or all of them
  // when forced.
  const std::size_t flashed =
      component.Outcome() == RunOutcome::kFlashed ? (component.IsForced() ? discovery.devices.size() : due) : 0;
  const ProgramIdentity& program = CurrentProgram();
  return program.program + " " + program.version + " (" + program.component + "): " +
         OutcomeWord(component.Outcome()) + ", exit code " + std::to_string(exitCode) + ", adapters: " +
         std::to_string(component.Findings().size()) + " found, " + std::to_string(due) + " due, " +
         std::to_string(flashed) + " flashed, package " + EscapeForTerminal(WorkingDirectory());
}

int JournalPriority(RunOutcome outcome, int exitCode) {
  switch (outcome) {
    case RunOutcome::kFlashed: return LOG_NOTICE;
    case RunOutcome::kFlashNotApplicable: return LOG_WARNING;
    case RunOutcome::kReportFailed:
    case RunOutcome::kFlashFailed: return LOG_ERR;
    default: return exitCode == 7 ? LOG_ERR : LOG_INFO;
  }
}

void JournalRun(const CBaseCmp& component, int exitCode) {
  const std::string line = JournalLine(component, exitCode);
  openlog("fwrun", LOG_PID, LOG_USER);
  syslog(JournalPriority(component.Outcome(), exitCode), "%s", line.c_str());
  closelog();
}
