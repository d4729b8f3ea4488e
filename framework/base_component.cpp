// SPDX-License-Identifier: Apache-2.0
#include "framework/base_component.h"

#include <errno.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>

#include "catalog/reference_reader.h"
#include "fcaccess/adapter_enumeration.h"
#include "fcaccess/hba_library_table.h"
#include "framework/actions.h"
#include "host/console.h"
#include "host/file_checks.h"
#include "framework/flash_engine.h"
#include "host/signal_shield.h"
#include "host/system_env.h"
#include "host/text.h"

namespace {

// The programs run files of the package directory as root: when anyone but
// its owner may write to it, none of them can be trusted (the sticky bit does
// not help: others may still add files, such as a ./bcu link).
bool PackageDirectoryTrusted(CCmpLog& log) {
  struct stat status {};
  const bool examined = lstat(".", &status) == 0;
  if (examined && !WritableByOthers(status.st_mode)) return true;
  log << "ERROR! : The package directory is writable by other users.\n";
  ExplainOnStderr(examined ? "the package directory " + WorkingDirectory() + " has mode " +
                                 OctalMode(status.st_mode) +
                                 ": its group or others may write to it, so nothing in it is run as root "
                                 "(chmod go-w it)"
                           : "the package directory cannot be examined: " + std::string(std::strerror(errno)));
  return false;
}

}  // namespace

CBaseCmp::CBaseCmp() : m_silent(false), m_selfDiscovery(false), m_force(false) {}

CBaseCmp::~CBaseCmp() = default;

std::wstring CBaseCmp::NormalizeVersion(const std::wstring& version) { return version; }

void CBaseCmp::BuildDeviceList() {}

int CBaseCmp::PrepareKit() { return 0; }

int CBaseCmp::Flash() { return 0; }

bool CBaseCmp::Discover() {
  MraGetAdapters(m_adapters);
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
    return Finish(RunOutcome::kRunInProgress, 7);
  }
  if (!PackageDirectoryTrusted(m_log)) return Finish(RunOutcome::kPackageUntrusted, 7);
  m_log << "Loading references...";
  std::string reason;
  if (!LoadReference(m_reference, &reason)) {
    m_log << "FAILED!\n";
    ExplainOnStderr("cannot load the catalogue " + WorkingDirectory() + "/reference.xml: " + reason +
                    "; run the program from the unpacked package directory");
    return Finish(RunOutcome::kCatalogueUnreadable, 7);
  }
  m_log << "done.\n";
  m_log << "Performing discovery...\n";
  IdentifyOs();
  if (!Discover()) return Finish(RunOutcome::kNoAdapters, 7);

  if (m_list) {
    PrintInventory();
    return Finish(RunOutcome::kListed, 3);
  }
  if (m_selfDiscovery) {
    m_log << "Generating self-discovery XML...";
    const bool written = WriteDiscoveryXml();
    m_log << (written ? "done.\n" : "FAILED!\n");
    return Finish(written ? RunOutcome::kReportWritten : RunOutcome::kReportFailed, 3);
  }
  if (GetOverallAction() != kUpgrade && !m_force) {
    m_log << "NOTICE : No operation was done.\n";
    return Finish(RunOutcome::kNothingDue, 3);
  }
  if (!HasDevices()) {
    m_log << "ERROR! : No supported hardware was found.\n";
    return Finish(RunOutcome::kNoSupportedHardware, 3);
  }
  // From here until the result is logged, a hang-up or an interrupt is
  // remembered, not obeyed: a flash cut off half-way can leave an adapter
  // without firmware.
  const SignalShield shield;
  m_log << "Performing flash -- DO NOT INTERRUPT!\n";
  int result = 7;
  if (lock != RunLock::kHeld) {
    ExplainOnStderr("no flash: only one run may flash at a time, and the lock cannot be taken: " + lockProblem);
    Finish(RunOutcome::kLockUnavailable, 7);
  } else if (!m_log.SafeForEngine(&reason)) {
    // The engine's output goes to the log by name: no flash whose record could
    // be lost or written elsewhere.
    ExplainOnStderr("no flash: the engine's output cannot be logged safely: " + reason);
    Finish(RunOutcome::kLogUnwritable, 7);
  } else {
    result = Flash();
  }
  m_log << "Flash complete [" << result << "]\n";
  if (shield.Arrived() != 0) m_log << SignalNotice(shield.Arrived());
  if (m_engineExitCode == 0) return Finish(RunOutcome::kFlashed, result);
  return Finish(result == 3 ? RunOutcome::kFlashNotApplicable : RunOutcome::kFlashFailed, result);
}

int CBaseCmp::Finish(RunOutcome outcome, int exitCode) {
  if (m_outcome == RunOutcome::kNone) m_outcome = outcome;
  return exitCode;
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

int CBaseCmp::RunFlashEngine(const std::string& command) {
  // The record shows the engine's own command, without the log redirection.
  const std::string redirection = " " + m_log.Redirection();
  const bool redirected = command.size() >= redirection.size() &&
                          command.compare(command.size() - redirection.size(), redirection.size(), redirection) == 0;
  m_engineCommand = redirected ? command.substr(0, command.size() - redirection.size()) : command;
  const int status = SystemEnv::Current().RunShielded(command);
  const int exitCode = ExitCodeFromWaitStatus(status);
  m_engineExitCode = exitCode;
  m_log << "Flash Engine exit code: " << exitCode << "\n";
  // The shell's own codes: no shell, a command it cannot run (126) or find (127).
  if (status == -1 || exitCode == 126 || exitCode == 127) {
    ExplainOnStderr("the flash engine could not be " +
                    std::string(status == -1 ? "started: no shell" : exitCode == 127 ? "found" : "run") +
                    " (" + m_engineCommand + "); its output, if any, is in " + m_log.Path());
    Finish(RunOutcome::kEngineUnavailable, 0);
  }
  return exitCode;
}

bool CBaseCmp::EngineInPlace(const std::string& path) {
  std::string reason;
  if (IsRegularFileNoFollow(path, &reason)) return true;
  ExplainOnStderr("no flash: the flash engine " + path + " in " + WorkingDirectory() + " is unusable: " + reason);
  Finish(RunOutcome::kEngineUnavailable, 7);
  return false;
}

const ReferenceDevice* CBaseCmp::MatchReference(const std::wstring& deviceId) {
  const int index = FindReferenceDevice(deviceId);
  if (index < 0 || static_cast<std::size_t>(index) >= m_reference.devices.size()) return nullptr;
  return &m_reference.devices[static_cast<std::size_t>(index)];
}

namespace {

OptionalText Known(const char* text) { return text[0] == '\0' ? OptionalText() : OptionalText(text); }
OptionalText Known(const std::string& text) { return text.empty() ? OptionalText() : OptionalText(text); }

}  // namespace

const ReferenceDevice* CBaseCmp::MatchAdapter(std::size_t index, const std::wstring& deviceId) {
  const ReferenceDevice* reference = MatchReference(deviceId);
  const AdapterEntry& entry = m_adapters.At(index);
  const AdapterIdentity& identity = m_adapters.IdentityAt(index);

  InventoryAdapter adapter;
  adapter.model = Known(entry.Model);
  adapter.nodeWwn = Known(entry.NodeWwnText);
  if (identity.known) {
    adapter.name = identity.name;
    for (const AdapterPortIdentity& port : identity.ports) adapter.ports.push_back({port.wwn, port.state, port.speed});
    adapter.pciAddress = Known(identity.pciAddress);
  } else if (entry.PortWwnText[0] != '\0') {
    adapter.ports.push_back({std::string(entry.PortWwnText), std::nullopt, std::nullopt});
  }
  adapter.deviceId = NarrowBytes(deviceId);
  if (reference != nullptr) {
    adapter.catalogueEntry =
        InventoryCatalogueEntry{NarrowBytes(reference->device_id), NarrowBytes(reference->model),
                                NarrowBytes(reference->type)};
  } else {
    // Without its PCI half the id can only match by the subsystem half.
    adapter.unsupportedReason = strcasecmp(entry.PciIds, "N/A") == 0 ? kPciIdentityUnreadable : kNotInCatalogue;
    const std::string active = NarrowBytes(NormalizeVersion(ToWide(entry.OptionRomVersion)));
    adapter.firmware.push_back({"Boot BIOS ROM", std::nullopt, active, std::nullopt});
  }
  m_inventory.push_back(std::move(adapter));
  m_inventoryEntry = &entry;
  return reference;
}

DiscoveredDevice CBaseCmp::BootRomDevice(const std::wstring& deviceId, const ReferenceDevice& reference,
                                         const AdapterEntry& entry) {
  FwItem item;
  item.type = L"Boot BIOS ROM";
  item.version = reference.bios;
  item.active_version = NormalizeVersion(ToWide(entry.OptionRomVersion));
  item.action = ActionFromComparison(CompareVersions(item.version, item.active_version));
  item.duration = reference.duration;
  item.shared = L"no";

  DiscoveredDevice device;
  device.device_id = deviceId;
  device.product_id = ToWide(entry.Model);
  device.fw_items.push_back(item);
  if (m_inventoryEntry == &entry && !m_inventory.empty()) {
    m_inventory.back().firmware = {InventoryItemOf(item)};
  }
  return device;
}

void CBaseCmp::PrintInventory() { SystemEnv::Current().WriteConsole(InventoryListing(m_inventory), true); }
