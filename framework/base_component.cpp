// SPDX-License-Identifier: Apache-2.0
// CBaseCmp's construction, its default vendor operations, and how a run ends.
#include "framework/base_component.h"

#include "host/console.h"

// Paths are relative to the package directory; an override replaces this list rather than adding
// to it.
std::vector<std::string> CBaseCmp::PackageFiles() const { return {"reference.xml"}; }

CBaseCmp::CBaseCmp() : m_silent(false), m_selfDiscovery(false), m_force(false) {}

CBaseCmp::~CBaseCmp() = default;

int CBaseCmp::PrepareKit() { return 0; }

int CBaseCmp::Flash() { return 0; }

int CBaseCmp::Fail(RunOutcome outcome, const std::string& logLine, const std::string& reason) {
  if (!logLine.empty()) m_log << logLine;
  ExplainOnStderr(reason);
  return Finish(outcome);
}

int CBaseCmp::Finish(RunOutcome outcome, int flashResult) {
  // A second call leaves m_outcome alone, yet the code returned comes from that call's outcome, so
  // the two can differ.
  if (m_outcome == RunOutcome::kNone) m_outcome = outcome;
  return OutcomeExitCode(outcome, flashResult);
}
