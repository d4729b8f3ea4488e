// SPDX-License-Identifier: Apache-2.0
// CBaseCmp's run sequence: the package judged, the catalogue loaded, the
// system identified, the adapters discovered, then a listing, a report or a
// flash and the check after it.
#include "framework/base_component.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "catalog/discovery_writer.h"
#include "catalog/reference_reader.h"
#include "fcaccess/adapter_enumeration.h"
#include "fcaccess/hba_library_table.h"
#include "framework/adapter_listing.h"
#include "host/console.h"
#include "host/file_checks.h"
#include "host/file_digest.h"
#include "host/signal_shield.h"
#include "host/system_env.h"
#include "host/text.h"
#include "host/trusted_path.h"

namespace {

// What a refusal of the package says on the console: what is wrong, in
// words of its own. A file of the package that is missing is left to the
// step that needs it; one that reaches the line is a link whose target is
// missing, which cannot be examined.
std::string UntrustedLine(const std::string& subject, bool file, TrustFault fault) {
  switch (fault) {
    case TrustFault::kOwner:
      return "ERROR! : " + subject + " is owned by another user.\n";
    case TrustFault::kMissing:
      return "ERROR! : " + subject + (file ? " cannot be examined.\n" : " is missing.\n");
    case TrustFault::kUnexaminable:
      return "ERROR! : " + subject + " cannot be examined.\n";
    default:
      return "ERROR! : " + subject + " is writable by other users.\n";
  }
}

// The judgement of the package directory, the working directory. getcwd
// names none that was removed (nor one outside the process's root).
PathTrust PackageDirectoryTrust(const std::string& directory) {
  if (!directory.empty() && directory[0] == '/') return CheckPathTrust(directory);
  PathTrust trust;
  struct stat status {};
  const bool removed = stat(".", &status) != 0 || status.st_nlink == 0;
  trust.fault = removed ? TrustFault::kMissing : TrustFault::kUnexaminable;
  trust.atPath = true;
  trust.reason = removed ? "the working directory was removed" : "the working directory has no name";
  return trust;
}

}  // namespace

// The programs read and run files of the package directory as root: when
// anyone but root could have written one of them, or the directory, or a
// directory above it, none can be trusted (a sticky directory such as /tmp
// counts only as an ancestor: others may still add files to it).
bool CBaseCmp::PackageTrusted() {
  const std::string directory = WorkingDirectory();
  PathTrust trust = PackageDirectoryTrust(directory);
  std::string subject = trust.atPath ? "The package directory" : "A directory above the package directory";
  std::string named = "the package directory " + directory;
  bool file = false;
  if (trust.Trusted()) {
    for (const std::string& entry : PackageFiles()) {
      const PathTrust fileTrust = CheckPathTrust(entry);
      // What is missing is left to the step that needs it, which fails as it
      // always has; a link whose target is missing is not: whoever made the
      // target later would choose what root reads or runs.
      if (fileTrust.Trusted() || (fileTrust.fault == TrustFault::kMissing && fileTrust.atPath)) continue;
      trust = fileTrust;
      subject = "The package's " + entry;
      named = "the package's " + entry + " in " + directory;
      file = true;
      break;
    }
  }
  if (trust.Trusted()) return true;
  const bool another = trust.fault == TrustFault::kOwner || trust.fault == TrustFault::kWritable;
  Fail(RunOutcome::kPackageUntrusted, UntrustedLine(subject, file, trust.fault),
       named + " is not trusted: " + trust.reason + "; nothing in the package is read or run as root" +
           (another ? " (it and every directory above it must be root's and writable by root alone)" : ""));
  return false;
}

bool CBaseCmp::Discover() {
  const EnumerationResult found = EnumerateAdapters(m_adapters, EnumerationOptions());
  // An adapter whose lookup could not run is no adapter without identity: the
  // whole discovery is in doubt, and a run that went on would report it as
  // nothing to do.
  if (!found.unrunCommand.empty()) {
    Fail(RunOutcome::kDiscoveryFailed, "ERROR! : Discovery failed: a system command could not be run.\n",
         "discovery failed: the shell could not run \"" + found.unrunCommand + "\"");
    return false;
  }
  if (m_adapters.Empty()) {
    Fail(RunOutcome::kNoAdapters, "WARNING! : No supported adapters found.\n", HbaDiscoverySummary(found.confProblem));
    return false;
  }
  m_discoveryData.type = m_reference.devices.empty() ? std::wstring() : m_reference.devices.front().type;
  m_discoveryData.alt_name.clear();
  m_discoveryData.version.clear();
  m_discoveryData.takes_effect.clear();
  BuildDeviceList();
  return true;
}

int CBaseCmp::Run() {
  KeepRunningOnBrokenPipe();
  const std::string lockPath = HostPath(kRunLockPath);
  std::string lockProblem;
  const RunLock::State lock = m_runLock.Acquire(lockPath, &lockProblem);
  m_log << "---------------------------------------------------\n";
  if (lock == RunLock::kBusy) {
    return Fail(RunOutcome::kRunInProgress, "ERROR! : Another update run is in progress.\n",
                "another run holds " + lockPath + "; this one read and ran nothing");
  }
  if (!PackageTrusted()) return Finish(RunOutcome::kPackageUntrusted);
  m_log << "Loading references...";
  std::string reason;
  if (!LoadReference(m_reference, &reason)) {
    return Fail(RunOutcome::kCatalogueUnreadable, "FAILED!\n",
                "cannot load the catalogue " + WorkingDirectory() + "/reference.xml: " + reason +
                    "; run the program from the unpacked package directory");
  }
  m_log << "done.\n";
  // For the run record alone: the digest library's start-up costs a run
  // without --result a few percent of its own CPU for nothing.
  std::string digest;
  if (!m_resultPath.empty() && FileSha256("reference.xml", &digest, &reason)) m_catalogueSha256 = digest;
  m_log << "Performing discovery...\n";
  IdentifyOs();
  if (!Discover()) return Finish(RunOutcome::kNoAdapters);

  if (m_list) {
    SystemEnv::Current().WriteConsole(AdapterListing(m_findings, FlashWritesEveryAdapter()), true);
    return Finish(RunOutcome::kListed);
  }
  if (m_selfDiscovery) {
    m_log << "Generating self-discovery XML...";
    const bool written = WriteDiscoveryXml();
    m_log << (written ? "done.\n" : "FAILED!\n");
    return Finish(written ? RunOutcome::kReportWritten : RunOutcome::kReportFailed);
  }
  if (GetOverallAction() != kUpgrade && !m_force) {
    m_log << "NOTICE : No operation was done.\n";
    return Finish(RunOutcome::kNothingDue);
  }
  if (!HasDevices()) {
    m_log << "ERROR! : No supported hardware was found.\n";
    return Finish(RunOutcome::kNoSupportedHardware);
  }
  // From here until the result is logged, a hang-up or an interrupt is
  // remembered, not obeyed: a flash cut off half-way can leave an adapter
  // without firmware.
  const SignalShield shield;
  m_log << "Performing flash -- DO NOT INTERRUPT!\n";
  int result = kExitUnusable;
  if (lock != RunLock::kHeld) {
    result = Fail(RunOutcome::kLockUnavailable, "",
                  "no flash: only one run may flash at a time, and the lock cannot be taken: " + lockProblem);
  } else if (!m_log.SafeForEngine(&reason)) {
    // The engine's output goes to the log by name: no flash whose record could
    // be lost or written elsewhere.
    result = Fail(RunOutcome::kLogUnwritable, "", "no flash: the engine's output cannot be logged safely: " + reason);
  } else {
    result = Flash();
  }
  m_log << "Flash complete [" << result << "]\n";
  // Only an engine that ended by itself was not interrupted.
  if (shield.Arrived() != 0 && m_engineEndedItself) m_log << SignalNotice(shield.Arrived());
  if (m_engineExitCode == 0) {
    CheckAfterFlash();
    return Finish(RunOutcome::kFlashed, result);
  }
  return Finish(result == kFlashNotApplicable ? RunOutcome::kFlashNotApplicable : RunOutcome::kFlashFailed, result);
}

bool CBaseCmp::WriteDiscoveryXml() {
  std::string error;
  if (SaveDiscoveryReport(Discovery(), m_discoveryPath, &error)) return true;
  const std::string where = m_discoveryPath == "-" ? "to standard output" : "'" + m_discoveryPath + "'";
  ExplainOnStderr("cannot write the discovery report " + where + ": " + error);
  return false;
}
