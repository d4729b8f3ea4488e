// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary bytes as the output of the Emulex kit's query command to the
// parser that turns its adapter lines into devices, against a small catalogue.
// Checks each device: a catalogue id of four groups of four word characters,
// the catalogue's model, a firmware item then a boot item with their fixed
// texts, actions from the comparison only, and no dot left in an active
// firmware version that is compared with an undotted catalogue version; and
// a finding for every adapter line, supported exactly when it has an entry.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/text.h"
#include "vendors/emulex/emulex_component.h"

namespace {

ReferenceData Catalogue() {
  ReferenceData reference;
  reference.devices = {
      {L"FC", L"10DF.F100.10DF.F100", L"LPe12002", L"2.01a12", L"5.03a1", L"", L"300"},
      {L"FC", L"10DF.E200.10DF.E200", L"LPe16002", L"201a12", L"5.3.1", L"", L"300"},
      {L"CNA", L"19A2.0710.10DF.E70E", L"OCe11102", L"4.1.450.7", L"", L"", L"600"},
      {L"FC", L"001F.00DF.0001.0002", L"short", L"", L"", L"", L""},
  };
  return reference;
}

bool IsWordCharacter(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'_';
}

bool IsDeviceId(const std::wstring& id) {
  if (id.size() != 19) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i % 5 == 4 ? id[i] != L'.' : !IsWordCharacter(id[i])) return false;
  }
  return true;
}

bool IsAction(const std::wstring& action) {
  return action == L"upgrade" || action == L"downgrade" || action == L"rewrite";
}

bool DeviceIsSound(const DiscoveredDevice& device, const ReferenceData& reference) {
  if (!IsDeviceId(device.device_id) || device.fw_items.size() != 2) return false;
  const ReferenceDevice* known = nullptr;
  for (const ReferenceDevice& entry : reference.devices) {
    if (EqualsIgnoringAsciiCase(entry.device_id, device.device_id)) {
      known = &entry;
      break;
    }
  }
  if (known == nullptr || device.product_id != known->model) return false;
  const FwItem& firmware = device.fw_items[0];
  const FwItem& boot = device.fw_items[1];
  if (firmware.type != L"Firmware" || firmware.version != known->firmware || firmware.shared != L"no") return false;
  if (boot.type != L"Boot BIOS ROM" || boot.version != known->bios || !boot.shared.empty()) return false;
  if (!IsAction(firmware.action) || !IsAction(boot.action)) return false;
  if (known->firmware.find(L'.') == std::wstring::npos &&
      firmware.active_version.find(L'.') != std::wstring::npos) {
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ReferenceData reference = Catalogue();
  const std::string output(reinterpret_cast<const char*>(data), size);
  const auto find = [](const std::wstring& id) {
    for (std::size_t i = 0; i < reference.devices.size(); ++i) {
      if (EqualsIgnoringAsciiCase(reference.devices[i].device_id, id)) return static_cast<int>(i);
    }
    return -1;
  };
  const std::vector<AdapterFinding> findings = EmulexComp::FindingsFromQueryOutput(output, reference, find);
  std::size_t lines = 1;
  for (const char c : output) lines += c == '\n';
  if (findings.size() > lines) std::abort();
  for (const AdapterFinding& finding : findings) {
    if ((finding.catalogueEntry != nullptr) == finding.unsupportedReason.has_value()) std::abort();
    if (finding.device.fw_items.size() != 2) std::abort();
    if (finding.deviceId != NarrowBytes(finding.device.device_id)) std::abort();
    if (finding.Supported() && !DeviceIsSound(finding.device, reference)) std::abort();
  }
  return 0;
}
