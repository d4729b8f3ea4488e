// SPDX-License-Identifier: Apache-2.0
// How a run ended, finer than its exit code: the codes merge cases that an
// update manager or a fleet rollout must tell apart (7 is a broken catalogue,
// no adapter and a failed flash alike). Each outcome has one fixed word, used
// in the run record.
#pragma once

enum class RunOutcome {
  kNone,                 // the run has not ended (or never started)
  kListed,               // --list: the adapter table was printed (3)
  kReportWritten,        // /d: the discovery report was written (3)
  kReportFailed,         // /d: the report could not be written (3)
  kNothingDue,           // no upgrade due and not forced (3)
  kNoSupportedHardware,  // forced or due, but no supported adapter (3)
  kFlashed,              // the flash engine ran and succeeded
  kFlashNotApplicable,   // the engine ran and said the update does not apply (3)
  kFlashFailed,          // the engine ran and failed
  kEngineUnavailable,    // the engine could not be put in place or started (7)
  kLogUnwritable,        // the flash was refused: its output could not be logged safely (7)
  kCatalogueUnreadable,  // reference.xml missing or unreadable (7)
  kNoAdapters,           // discovery found no adapter at all (7)
  kKitFailed,            // the vendor's flash kit could not be prepared (7)
  kPackageUntrusted,     // the package directory is writable by other users (7)
  kRunInProgress,        // another run holds the lock (7)
  kLockUnavailable,      // the lock could not be created, so no flash (7)
};

// The outcome's word ("report_written"); "none" for kNone.
inline const char* OutcomeWord(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::kNone: return "none";
    case RunOutcome::kListed: return "listed";
    case RunOutcome::kReportWritten: return "report_written";
    case RunOutcome::kReportFailed: return "report_failed";
    case RunOutcome::kNothingDue: return "nothing_due";
    case RunOutcome::kNoSupportedHardware: return "no_supported_hardware";
    case RunOutcome::kFlashed: return "flashed";
    case RunOutcome::kFlashNotApplicable: return "flash_not_applicable";
    case RunOutcome::kFlashFailed: return "flash_failed";
    case RunOutcome::kEngineUnavailable: return "engine_unavailable";
    case RunOutcome::kLogUnwritable: return "log_unwritable";
    case RunOutcome::kCatalogueUnreadable: return "catalogue_unreadable";
    case RunOutcome::kNoAdapters: return "no_adapters";
    case RunOutcome::kKitFailed: return "kit_failed";
    case RunOutcome::kPackageUntrusted: return "package_untrusted";
    case RunOutcome::kRunInProgress: return "run_in_progress";
    case RunOutcome::kLockUnavailable: return "lock_unavailable";
  }
  return "none";
}
