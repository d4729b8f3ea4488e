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

// The exit codes the program gives itself; a flash that ran passes on its
// vendor's result instead (kFromFlash).
enum ExitCode : int {
  kExitDone = 3,           // usage shown, report written or not, nothing to do
  kExitUnusable = 7,       // the command line, the catalogue, discovery or the run refused
  kFromFlash = -1,         // the vendor's flash result
};

struct OutcomeRow {
  RunOutcome outcome;
  const char* word;
  int exitCode;
};

inline constexpr OutcomeRow kOutcomeTable[] = {
    {RunOutcome::kNone, "none", kFromFlash},
    {RunOutcome::kListed, "listed", kExitDone},
    {RunOutcome::kReportWritten, "report_written", kExitDone},
    {RunOutcome::kReportFailed, "report_failed", kExitDone},
    {RunOutcome::kNothingDue, "nothing_due", kExitDone},
    {RunOutcome::kNoSupportedHardware, "no_supported_hardware", kExitDone},
    {RunOutcome::kFlashed, "flashed", kFromFlash},
    {RunOutcome::kFlashNotApplicable, "flash_not_applicable", kFromFlash},
    {RunOutcome::kFlashFailed, "flash_failed", kFromFlash},
    {RunOutcome::kEngineUnavailable, "engine_unavailable", kExitUnusable},
    {RunOutcome::kLogUnwritable, "log_unwritable", kExitUnusable},
    {RunOutcome::kCatalogueUnreadable, "catalogue_unreadable", kExitUnusable},
    {RunOutcome::kNoAdapters, "no_adapters", kExitUnusable},
    {RunOutcome::kDiscoveryFailed, "discovery_failed", kExitUnusable},
    {RunOutcome::kKitFailed, "kit_failed", kExitUnusable},
    {RunOutcome::kPackageUntrusted, "package_untrusted", kExitUnusable},
    {RunOutcome::kRunInProgress, "run_in_progress", kExitUnusable},
    {RunOutcome::kLockUnavailable, "lock_unavailable", kExitUnusable},
};

inline const OutcomeRow& RowOf(RunOutcome outcome) {
  for (const OutcomeRow& row : kOutcomeTable) {
    if (row.outcome == outcome) return row;
  }
  return kOutcomeTable[0];
}

// The outcome's word ("report_written"); "none" for kNone.
inline const char* OutcomeWord(RunOutcome outcome) { return RowOf(outcome).word; }

// The exit code a run that ends so gives, kFromFlash when the flash result decides.
inline int OutcomeExitCode(RunOutcome outcome) { return RowOf(outcome).exitCode; }
