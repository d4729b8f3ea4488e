// SPDX-License-Identifier: Apache-2.0
#include "framework/base_component.h"

#include <errno.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>

#include "catalog/reference_reader.h"
#include "fcaccess/adapter_enumeration.h"
#include "fcaccess/hba_library_table.h"
#include "catalog/discovery_writer.h"
#include "fcaccess/pci_lookup.h"
#include "framework/actions.h"
#include "host/console.h"
#include "host/file_checks.h"
#include "host/file_digest.h"
#include "framework/adapter_listing.h"
#include "host/signal_shield.h"
#include "host/system_env.h"
#include "host/text.h"
#include "host/trusted_path.h"

namespace {

// What a refusal of the package says on the console: today's line for a
// package directory that others may write, the same style for the rest.
std::string UntrustedLine(const std::string& subject, TrustFault fault) {
  switch (fault) {
    case TrustFault::kOwner:
      return "ERROR! : " + subject + " is owned by another user.\n";
    case TrustFault::kUnexaminable:
    case TrustFault::kMissing:
      return subject == "The package directory" ? "ERROR! : The package directory is writable by other users.\n"
                                                : "ERROR! : " + subject + " cannot be examined.\n";
    default:
      return "ERROR! : " + subject + " is writable by other users.\n";
  }
}

}  // namespace

// The programs read and run files of the package directory as root: when
// anyone but root could have written one of them, or the directory, or a
// directory above it, none can be trusted (a sticky directory such as /tmp
// counts only as an ancestor: others may still add files to it).
bool CBaseCmp::PackageTrusted() {
  const std::string directory = WorkingDirectory();
  PathTrust trust = CheckPathTrust(directory);
  std::string subject = trust.atPath ? "The package directory" : "A directory above the package directory";
  std::string named = "the package directory " + directory;
  if (trust.Trusted()) {
    for (const std::string& file : PackageFiles()) {
      const PathTrust fileTrust = CheckPathTrust(file);
      // What is missing is left to the step that needs it, which fails as it
      // always has; a link whose target is missing is not: whoever made the
      // target later would choose what root reads or runs.
      if (fileTrust.Trusted() || (fileTrust.fault == TrustFault::kMissing && fileTrust.atPath)) continue;
      trust = fileTrust;
      subject = "The package's " + file;
      named = "the package's " + file + " in " + directory;
      break;
    }
  }
  if (trust.Trusted()) return true;
  m_log << UntrustedLine(subject, trust.fault);
  ExplainOnStderr(named + " is not trusted: " + trust.reason +
                  "; nothing in the package is read or run as root (it and every directory above it must be "
                  "root's and writable by root alone)");
  return false;
}

std::vector<std::string> CBaseCmp::PackageFiles() const { return {"reference.xml"}; }

CBaseCmp::CBaseCmp() : m_silent(false), m_selfDiscovery(false), m_force(false) {}

CBaseCmp::~CBaseCmp() = default;

std::wstring CBaseCmp::NormalizeVersion(const std::wstring& version) { return version; }

void CBaseCmp::BuildDeviceList() {}

int CBaseCmp::PrepareKit() { return 0; }

int CBaseCmp::Flash() { return 0; }

bool CBaseCmp::Discover() {
  ResetPciCommandFailure();
  MraGetAdapters(m_adapters);
  // An adapter whose lookup could not run is no adapter without identity: the
  // whole discovery is in doubt, and a run that went on would report it as
  // nothing to do.
  if (!PciCommandFailure().empty()) {
    m_log << "ERROR! : Discovery failed: a system command could not be run.\n";
    ExplainOnStderr("discovery failed: the shell could not run \"" + PciCommandFailure() + "\"");
    Finish(RunOutcome::kDiscoveryFailed);
    return false;
  }
  if (m_adapters.Empty()) {
    m_log << "WARNING! : No supported adapters found.\n";
    ExplainOnStderr(HbaDiscoverySummary());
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
    m_log << "ERROR! : Another update run is in progress.\n";
    ExplainOnStderr("another run holds " + lockPath + "; this one read and ran nothing");
    return Finish(RunOutcome::kRunInProgress);
  }
  if (!PackageTrusted()) return Finish(RunOutcome::kPackageUntrusted);
  m_log << "Loading references...";
  std::string reason;
  if (!LoadReference(m_reference, &reason)) {
    m_log << "FAILED!\n";
    ExplainOnStderr("cannot load the catalogue " + WorkingDirectory() + "/reference.xml: " + reason +
                    "; run the program from the unpacked package directory");
    return Finish(RunOutcome::kCatalogueUnreadable);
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
    SystemEnv::Current().WriteConsole(AdapterListing(m_findings), true);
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
    ExplainOnStderr("no flash: only one run may flash at a time, and the lock cannot be taken: " + lockProblem);
    result = Finish(RunOutcome::kLockUnavailable);
  } else if (!m_log.SafeForEngine(&reason)) {
    // The engine's output goes to the log by name: no flash whose record could
    // be lost or written elsewhere.
    ExplainOnStderr("no flash: the engine's output cannot be logged safely: " + reason);
    result = Finish(RunOutcome::kLogUnwritable);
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

int CBaseCmp::Finish(RunOutcome outcome, int flashResult) {
  if (m_outcome == RunOutcome::kNone) m_outcome = outcome;
  return OutcomeExitCode(outcome, flashResult);
}

int CBaseCmp::GetOverallAction() const {
  unsigned flags = 0;
  for (const DiscoveredDevice& device : m_discoveryData.devices) {
    for (const FwItem& item : device.fw_items) {
      if (item.action == kActionDowngrade) {
        flags |= kDowngrade;
      } else if (item.action == kActionRewrite) {
        flags |= kRewrite;
      } else if (item.action == kActionUpgrade) {
        flags |= kUpgrade;
      }
    }
  }
  if (flags & kUpgrade) return kUpgrade;
  if (flags & kDowngrade) return kDowngrade;
  if (flags & kRewrite) return kRewrite;
  return kNothingToDo;
}

bool CBaseCmp::HasDevices() const { return !m_discoveryData.devices.empty(); }

int CBaseCmp::FindReferenceDevice(const std::wstring& deviceId) {
  const std::vector<ReferenceDevice>& devices = m_reference.devices;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (EqualsIgnoringAsciiCase(devices[i].device_id, deviceId)) return static_cast<int>(i);
  }
  return -1;
}

bool CBaseCmp::WriteDiscoveryXml() {
  std::string error;
  if (SaveDiscoveryReport(m_discoveryData, m_discoveryPath, &error)) return true;
  const std::string where = m_discoveryPath == "-" ? "to standard output" : "'" + m_discoveryPath + "'";
  ExplainOnStderr("cannot write the discovery report " + where + ": " + error);
  return false;
}
