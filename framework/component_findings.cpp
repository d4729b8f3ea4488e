// SPDX-License-Identifier: Apache-2.0
// CBaseCmp's findings: how discovery records one per adapter, and the check
// after a flash that reads the adapters again and compares.
#include <strings.h>

#include <utility>

#include "fcaccess/adapter_enumeration.h"
#include "framework/actions.h"
#include "framework/base_component.h"
#include "host/console.h"
#include "host/text.h"

namespace {

OptionalText Known(const char* text) { return text[0] == '\0' ? OptionalText() : OptionalText(text); }
OptionalText Known(const std::string& text) { return text.empty() ? OptionalText() : OptionalText(text); }

bool SameAdapter(const AdapterFinding& a, const AdapterFinding& b) {
  return a.deviceId == b.deviceId && a.name == b.name && a.nodeWwn == b.nodeWwn && a.pciAddress == b.pciAddress;
}

// `before` among the adapters read again: at its own position when it is
// there, else the first with its identity; null when it is gone.
const AdapterFinding* FoundAgain(const AdapterFinding& before, std::size_t position,
                                 const std::vector<AdapterFinding>& again) {
  if (position < again.size() && SameAdapter(before, again[position])) return &again[position];
  for (const AdapterFinding& candidate : again) {
    if (SameAdapter(before, candidate)) return &candidate;
  }
  return nullptr;
}

const FwItem* ItemOfType(const AdapterFinding& finding, const std::wstring& type) {
  for (const FwItem& item : finding.device.fw_items) {
    if (item.type == type) return &item;
  }
  return nullptr;
}

// How the stderr line names an adapter: its name, else its model and node WWN.
std::string AdapterLabel(const AdapterFinding& finding) {
  if (finding.name && !finding.name->empty()) return *finding.name;
  std::string label = finding.model.value_or("adapter " + finding.deviceId);
  if (finding.nodeWwn) label += " (node WWN " + *finding.nodeWwn + ")";
  return label;
}

}  // namespace

std::wstring BuildDeviceId(const CBaseCmp& component, int index) {
  return DeviceIdOf(component.Adapters().At(static_cast<std::size_t>(index)));
}

const ReferenceDevice* CBaseCmp::MatchReference(const std::wstring& deviceId) {
  const int index = FindReferenceDevice(deviceId);
  if (index < 0 || static_cast<std::size_t>(index) >= m_reference.devices.size()) return nullptr;
  return &m_reference.devices[static_cast<std::size_t>(index)];
}

AdapterFinding CBaseCmp::BootRomFinding(std::size_t index, const std::wstring& deviceId) {
  const AdapterEntry& entry = m_adapters.At(index);
  const AdapterIdentity& identity = m_adapters.IdentityAt(index);

  AdapterFinding finding;
  finding.model = Known(entry.Model);
  finding.nodeWwn = Known(entry.NodeWwnText);
  if (identity.known) {
    finding.name = identity.name;
    for (const AdapterPortIdentity& port : identity.ports) finding.ports.push_back({port.wwn, port.state, port.speed});
    finding.pciAddress = Known(identity.pciAddress);
  } else if (entry.PortWwnText[0] != '\0') {
    finding.ports.push_back({std::string(entry.PortWwnText), std::nullopt, std::nullopt});
  }
  finding.deviceId = NarrowBytes(deviceId);

  FwItem item;
  item.type = L"Boot BIOS ROM";
  item.active_version = NormalizeVersion(ToWide(entry.OptionRomVersion));
  if (const ReferenceDevice* reference = MatchReference(deviceId)) {
    finding.catalogueEntry = *reference;
    item.version = reference->bios;
    item.action = ActionFromComparison(CompareVersions(item.version, item.active_version));
    item.duration = reference->duration;
    item.shared = L"no";
  } else {
    // Without its PCI half the id can only match by the subsystem half.
    finding.unsupportedReason = strcasecmp(entry.PciIds, "N/A") == 0 ? kPciIdentityUnreadable : kNotInCatalogue;
  }
  finding.device.device_id = deviceId;
  finding.device.product_id = ToWide(entry.Model);
  finding.device.fw_items.push_back(item);
  return finding;
}

void CBaseCmp::RecordFinding(AdapterFinding finding) {
  if (m_readingAgain) {
    m_findingsAfter.push_back(std::move(finding));
    return;
  }
  if (finding.Supported()) m_discoveryData.devices.push_back(finding.device);
  m_findings.push_back(std::move(finding));
}

bool CBaseCmp::ReadAgain() {
  AdapterTable fresh;
  MraGetAdapters(fresh, /*reportFailedReads=*/false);
  if (fresh.Empty()) return false;
  std::swap(m_adapters, fresh);
  BuildDeviceList();
  std::swap(m_adapters, fresh);  // the run's own table stays what it discovered
  return true;
}

void CBaseCmp::CheckAfterFlash() {
  if (m_outcome != RunOutcome::kNone) return;
  m_findingsAfter.clear();
  m_readingAgain = true;  // RecordFinding keeps what the vendor finds now apart
  ReadAgain();
  m_readingAgain = false;
  m_checked = true;

  std::string unverified;
  for (std::size_t position = 0; position < m_findings.size(); ++position) {
    AdapterFinding& finding = m_findings[position];
    const AdapterFinding* again = FoundAgain(finding, position, m_findingsAfter);
    finding.activeVersionsAfter.clear();
    for (const FwItem& item : finding.device.fw_items) {
      const FwItem* now = again != nullptr ? ItemOfType(*again, item.type) : nullptr;
      finding.activeVersionsAfter.push_back(now != nullptr ? OptionalText(NarrowBytes(now->active_version))
                                                           : OptionalText());
      // Due: what the flash was to bring to the package's version.
      const bool due = finding.Supported() && (m_force || item.action == kActionUpgrade);
      // Current: the vendor's own comparison, made as discovery makes it, finds them equal.
      const bool current = now != nullptr && again->Supported() && now->action == kActionRewrite;
      if (!due || current) continue;
      if (!unverified.empty()) unverified += "; ";
      unverified += AdapterLabel(finding) +
                    (again == nullptr ? " was not found again"
                                      : " reports " + NarrowBytes(item.type) + " " +
                                            (now != nullptr ? "\"" + NarrowBytes(now->active_version) + "\"" : "(none)")) +
                    ", the package carries " + NarrowBytes(item.version);
    }
  }
  m_findingsAfter.clear();
  m_verified = unverified.empty();
  if (!m_verified) {
    ExplainOnStderr("the flash was not verified: " + unverified +
                    " (some firmware reports its new version only after a reset: check again after the reboot)");
  }
}
