// SPDX-License-Identifier: Apache-2.0
// How a run ended, finer than its exit code: the codes merge cases that an
// update manager or a fleet rollout must tell apart (7 is a broken catalogue,
// no adapter and a failed flash alike). Each outcome has one fixed word, used
// in the run record, and one exit code, kept together in one table.
#pragma once

enum class RunOutcome {
  kNone,                 // the run has not ended (or never started)
  kListed,               // --list: the adapter table was printed
  kReportWritten,        // /d: the discovery report was written
  kReportFailed,         // /d: the report could not be written
  kNothingDue,           // no upgrade due and not forced
  kNoSupportedHardware,  // forced or due, but no supported adapter
  kFlashed,              // the flash engine ran and succeeded
  kFlashNotApplicable,   // the engine ran and said the update does not apply
  kFlashFailed,          // the engine ran and failed
  kEngineUnavailable,    // the engine could not be put in place or started
  kLogUnwritable,        // the flash was refused: its output could not be logged safely
  kCatalogueUnreadable,  // reference.xml missing or unreadable
  kNoAdapters,           // discovery found no adapter at all
  kDiscoveryFailed,      // a command of the discovery could not be run
  kKitFailed,            // the vendor's flash kit could not be prepared
  kPackageUntrusted,     // the package, or a directory above it, could have been written by another user
  kRunInProgress,        // another run holds the lock
  kLockUnavailable,      // the lock could not be created, so no flash
};

// The exit codes: the program's own, and the vendors' flash results (the
// engine's exit code mapped by its vendor's table; a code the table does not
// name passes through as it is).
enum ExitCode : int {
  kExitDone = 3,             // usage shown, report written or not, nothing to do
  kExitUnusable = 7,         // the command line, the catalogue, discovery or the run refused
  kFlashSucceeded = 1,       // the engine ran and succeeded
  kFlashNotApplicable = 3,   // the engine said the update does not apply
  kFlashFailed = 7,          // the engine failed, or could not be put in place
};

struct OutcomeRow {
  RunOutcome outcome;
  const char* word;
  int exitCode;       // the run's exit code, unless the flash result decides
  bool flashDecides;  // the exit code is the vendor's flash result
};

inline constexpr OutcomeRow kOutcomeTable[] = {
    {RunOutcome::kNone, "none", kExitUnusable, true},
    {RunOutcome::kListed, "listed", kExitDone, false},
    {RunOutcome::kReportWritten, "report_written", kExitDone, false},
    {RunOutcome::kReportFailed, "report_failed", kExitDone, false},
    {RunOutcome::kNothingDue, "nothing_due", kExitDone, false},
    {RunOutcome::kNoSupportedHardware, "no_supported_hardware", kExitDone, false},
    {RunOutcome::kFlashed, "flashed", kFlashSucceeded, true},
    {RunOutcome::kFlashNotApplicable, "flash_not_applicable", kFlashNotApplicable, true},
    {RunOutcome::kFlashFailed, "flash_failed", kFlashFailed, true},
    {RunOutcome::kEngineUnavailable, "engine_unavailable", kExitUnusable, false},
    {RunOutcome::kLogUnwritable, "log_unwritable", kExitUnusable, false},
    {RunOutcome::kCatalogueUnreadable, "catalogue_unreadable", kExitUnusable, false},
    {RunOutcome::kNoAdapters, "no_adapters", kExitUnusable, false},
    {RunOutcome::kDiscoveryFailed, "discovery_failed", kExitUnusable, false},
    {RunOutcome::kKitFailed, "kit_failed", kExitUnusable, false},
    {RunOutcome::kPackageUntrusted, "package_untrusted", kExitUnusable, false},
    {RunOutcome::kRunInProgress, "run_in_progress", kExitUnusable, false},
    {RunOutcome::kLockUnavailable, "lock_unavailable", kExitUnusable, false},
};

inline const OutcomeRow& RowOf(RunOutcome outcome) {
  for (const OutcomeRow& row : kOutcomeTable) {
    if (row.outcome == outcome) return row;
  }
  return kOutcomeTable[0];
}

// The outcome's word ("report_written"); "none" for kNone.
inline const char* OutcomeWord(RunOutcome outcome) { return RowOf(outcome).word; }

// The exit code a run that ends so gives: `flashResult` where the flash
// result decides, else the outcome's own.
inline int OutcomeExitCode(RunOutcome outcome, int flashResult) {
  const OutcomeRow& row = RowOf(outcome);
  return row.flashDecides ? flashResult : row.exitCode;
}
