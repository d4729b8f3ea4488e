// SPDX-License-Identifier: Apache-2.0
// CBaseCmp's findings: how discovery matches adapters with the catalogue and
// records one finding per adapter, the views of that one list (the report's
// devices, the overall action), and the check after a flash that reads the
// adapters again and compares.
#include <strings.h>

#include <utility>

#include "fcaccess/adapter_enumeration.h"
#include "framework/actions.h"
#include "framework/base_component.h"
#include "host/console.h"
#include "host/text.h"

namespace {

// Two absent values compare equal, so adapters that both lack a PCI address can still match.
// Versions are left out because a flash is meant to change them.
bool SameAdapter(const AdapterFinding& a, const AdapterFinding& b) {
  return a.deviceId == b.deviceId && a.name == b.name && a.nodeWwn == b.nodeWwn && a.pciAddress == b.pciAddress;
}

// The first item of the type wins. The pointer reaches into `finding` and is good only while that
// finding lives unchanged.
const FwItem* ItemOfType(const AdapterFinding& finding, const std::wstring& type) {
  for (const FwItem& item : finding.device.fw_items) {
    if (item.type == type) return &item;
  }
  return nullptr;
}

// How the stderr line names an adapter: its name, else its model and node WWN.
std::string AdapterLabel(const AdapterFinding& finding) {
  // An empty name counts as absent. With no name and no model, a device id of X gives "adapter X",
  // followed by the node WWN when there is one.
  if (finding.name && !finding.name->empty()) return *finding.name;
  std::string label = finding.model.value_or("adapter " + finding.deviceId);
  if (finding.nodeWwn) label += " (node WWN " + *finding.nodeWwn + ")";
  return label;
}

// The sysfs directories the table's adapters were found in, each once.
std::vector<std::string> PciDirectoriesOf(const AdapterTable& table) {
  std::vector<std::string> directories;
  for (std::size_t i = 0; i < table.Size(); ++i) {
    const std::string& directory = table.PciDirectoryAt(i);
    // Starting as known drops an adapter that has no directory, so no empty path enters the list.
    bool known = directory.empty();
    for (const std::string& seen : directories) known = known || seen == directory;
    if (!known) directories.push_back(directory);
  }
  return directories;
}

}  // namespace

const AdapterFinding* FoundAgain(const AdapterFinding& before, std::size_t position,
                                 const std::vector<AdapterFinding>& again) {
  // The old position is tried first so that adapters equal in all four facts pair up one to one:
  // the second of two such twins gets again[1], where the search below would give both of them
  // again[0]. The search serves adapters whose place in the table moved.
  if (position < again.size() && SameAdapter(before, again[position])) return &again[position];
  for (const AdapterFinding& candidate : again) {
    if (SameAdapter(before, candidate)) return &candidate;
  }
  return nullptr;
}

OptionalText ActiveVersionAgain(const AdapterFinding* again, const FwItem& item) {
  const FwItem* now = again != nullptr ? ItemOfType(*again, item.type) : nullptr;
  // Absent means that the adapter or the item was not found; an item that is there but reports no
  // version gives a present, empty text.
  return now != nullptr ? OptionalText(NarrowBytes(now->active_version)) : OptionalText();
}

std::wstring BuildDeviceId(const CBaseCmp& component, int index) {
  return DeviceIdOf(component.Adapters().At(static_cast<std::size_t>(index)));
}

std::wstring CBaseCmp::NormalizeVersion(const std::wstring& version) { return version; }

int CBaseCmp::FindReferenceDevice(const std::wstring& deviceId) {
  const std::vector<ReferenceDevice>& devices = m_reference.devices;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (EqualsIgnoringAsciiCase(devices[i].device_id, deviceId)) return static_cast<int>(i);
  }
  return -1;
}

const ReferenceDevice* CBaseCmp::MatchReference(const std::wstring& deviceId) {
  const int index = FindReferenceDevice(deviceId);
  // The upper bound guards against an override that returns an index beyond the catalogue. The
  // pointer returned reaches into m_reference.devices and is kept in findings, so that vector must
  // not change while findings are in use.
  if (index < 0 || static_cast<std::size_t>(index) >= m_reference.devices.size()) return nullptr;
  return &m_reference.devices[static_cast<std::size_t>(index)];
}

AdapterFinding CBaseCmp::BootRomFinding(const AdapterTable& table, std::size_t index, const std::wstring& deviceId) {
  const AdapterEntry& entry = table.At(index);
  AdapterFinding finding;
  // The cast assigns only the AdapterFacts part; what the finding adds to it is filled in below.
  static_cast<AdapterFacts&>(finding) = table.FactsAt(index);
  finding.deviceId = NarrowBytes(deviceId);

  FwItem item;
  item.type = L"Boot BIOS ROM";
  item.active_version = NormalizeVersion(ToWide(entry.OptionRomVersion));
  if (const ReferenceDevice* reference = MatchReference(deviceId)) {
    finding.catalogueEntry = reference;
    item.version = reference->bios;
    // The package's version goes first and the active one second; swapping them would turn
    // upgrades into downgrades. Only the active version passes through NormalizeVersion, so an
    // override must yield text comparable with the catalogue's bios as written.
    item.action = ActionFromComparison(CompareVersions(item.version, item.active_version));
    item.duration = reference->duration;
    item.shared = L"no";
  } else {
    // Without its PCI half the id can only match by the subsystem half.
    finding.unsupportedReason = strcasecmp(entry.PciIds, "N/A") == 0 ? kPciIdentityUnreadable : kNotInCatalogue;
  }
  // Filled for an unsupported adapter too, whose item then carries an active version but no
  // package version or action. Whoever reads these items has to ask Supported() first.
  finding.device.device_id = deviceId;
  finding.device.product_id = ToWide(entry.Model);
  finding.device.fw_items.push_back(item);
  return finding;
}

AdapterFinding CBaseCmp::FindingFor(const AdapterTable& table, std::size_t index) {
  return BootRomFinding(table, index, DeviceIdOf(table.At(index)));
}

std::vector<AdapterFinding> CBaseCmp::FindingsOf(const AdapterTable& table) {
  std::vector<AdapterFinding> findings;
  for (std::size_t i = 0; i < table.Size(); ++i) findings.push_back(FindingFor(table, i));
  return findings;
}

void CBaseCmp::BuildDeviceList() {
  // This appends without clearing m_findings, so a second call would record every adapter twice.
  for (AdapterFinding& finding : FindingsOf(m_adapters)) RecordFinding(std::move(finding));
}

void CBaseCmp::RecordFinding(AdapterFinding finding) { m_findings.push_back(std::move(finding)); }

DiscoveryData CBaseCmp::Discovery() const {
  // Devices are added to a copy, so repeated calls do not pile them up in m_discoveryData.
  DiscoveryData report = m_discoveryData;
  for (const AdapterFinding& finding : m_findings) {
    if (finding.Supported()) report.devices.push_back(finding.device);
  }
  return report;
}

int CBaseCmp::GetOverallAction() const {
  // Each item sets one bit and the order of the tests below decides: a rewrite (2) and a downgrade
  // (4) make 6, which returns kDowngrade. Any other action sets no bit.
  unsigned flags = 0;
  for (const AdapterFinding& finding : m_findings) {
    if (!finding.Supported()) continue;
    for (const FwItem& item : finding.device.fw_items) {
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

// Can be false while Findings() is not empty, when no adapter matched the catalogue.
bool CBaseCmp::HasDevices() const {
  for (const AdapterFinding& finding : m_findings) {
    if (finding.Supported()) return true;
  }
  return false;
}

std::vector<AdapterFinding> CBaseCmp::ReadAgain() {
  // The same libraries, and the PCI identities of the adapters discovery
  // found read from their sysfs files: no command runs.
  const std::vector<std::string> directories = PciDirectoriesOf(m_adapters);
  EnumerationOptions options;
  options.reportFailedReads = false;
  // The options hold only a pointer to the local list, which therefore has to outlive the
  // EnumerateAdapters call.
  options.knownPciDirectories = &directories;
  // A table of its own keeps m_adapters as discovery left it, so the findings before and after the
  // flash can be compared.
  AdapterTable again;
  EnumerateAdapters(again, options);
  return FindingsOf(again);
}

const AdapterFinding* CBaseCmp::FoundAgainAfterFlash(std::size_t position) const {
  if (!m_checked || position >= m_findings.size()) return nullptr;
  return FoundAgain(m_findings[position], position, m_findingsAfter);
}

void CBaseCmp::CheckAfterFlash() {
  // An outcome already recorded skips the check, leaving both Checked() and Verified() false.
  if (m_outcome != RunOutcome::kNone) return;
  m_findingsAfter = ReadAgain();
  // Set before the loop because FoundAgainAfterFlash returns null until then, and every due item
  // would be reported as not found again.
  m_checked = true;

  std::string unverified;
  for (std::size_t position = 0; position < m_findings.size(); ++position) {
    const AdapterFinding& finding = m_findings[position];
    const AdapterFinding* again = FoundAgainAfterFlash(position);
    for (const FwItem& item : finding.device.fw_items) {
      // Items are paired by type, not by their place in the list.
      const FwItem* now = again != nullptr ? ItemOfType(*again, item.type) : nullptr;
      // Due: what the flash was to bring to the package's version.
      const bool due = finding.Supported() && (m_force || item.action == kActionUpgrade);
      // Current: the vendor's own comparison, made as discovery makes it, finds them equal.
      const bool current = now != nullptr && again->Supported() && now->action == kActionRewrite;
      // A due item passes only if the new reading compares equal to the package, which discovery's
      // comparison expresses as "rewrite". One that still reads as an upgrade, or is missing, is
      // named below.
      if (!due || current) continue;
      if (!unverified.empty()) unverified += "; ";
      // For an adapter named A with package version 2 still running version 1, this adds: A
      // reports Boot BIOS ROM "1", the package carries 2. An adapter found again without the item
      // shows (none) in place of the version.
      unverified += AdapterLabel(finding) +
                    (again == nullptr ? " was not found again"
                                      : " reports " + NarrowBytes(item.type) + " " +
                                            (now != nullptr ? "\"" + NarrowBytes(now->active_version) + "\"" : "(none)")) +
                    ", the package carries " + NarrowBytes(item.version);
    }
  }
  // Also true when no item was due, since nothing was then added to the text.
  m_verified = unverified.empty();
  if (!m_verified) {
    // Only a message: m_outcome stays as it was, and callers learn the result from Verified().
    ExplainOnStderr("the flash was not verified: " + unverified +
                    " (some firmware reports its new version only after a reset: check again after the reboot)");
  }
}
