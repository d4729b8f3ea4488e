// SPDX-License-Identifier: Apache-2.0
#include "vendors/emulex/emulex_component.h"

#include <string>
#include <utility>
#include <vector>

#include "framework/actions.h"
#include "framework/run_outcome.h"
#include "framework/version_compare.h"
#include "host/system_env.h"
#include "host/text.h"
#include "vendors/emulex/emulex_kit.h"
#include "vendors/emulex/query_line.h"

namespace EmulexComp {

namespace {

std::string PadIdentity(const std::string& identity) {
  return identity.size() < 4 ? std::string(4 - identity.size(), '0') + identity : identity;
}

// Non-"OCe" adapters print their versions behind a two-character tag; a value
// no longer than the tag leaves nothing.
std::string DropTag(const std::string& value) { return value.size() > 2 ? value.substr(2) : std::string(); }

void RemoveDots(std::wstring& text) {
  std::wstring kept;
  for (wchar_t c : text) {
    if (c != L'.') kept += c;
  }
  text = kept;
}

// The value of a "KEY=" field of a query line, up to the next comma, or absent
// when the line has no such field. A key counts only at the line's start or
// after a blank or comma, so "VID=" is not found inside "SVID=".
OptionalText FieldValue(const std::string& line, const std::string& key) {
  for (std::size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
    if (at != 0 && line[at - 1] != ' ' && line[at - 1] != ',') continue;
    const std::size_t start = at + key.size();
    const std::size_t end = line.find(',', start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  return std::nullopt;
}

// The identity an adapter line gives: no name, PCI address or port state.
AdapterFinding IdentityOfLine(const std::string& line, const std::string& deviceId) {
  AdapterFinding finding;
  // The model group of the pattern runs to a later comma; the field ends at the first.
  finding.model = FieldValue(line, "HBA=");
  finding.nodeWwn = FieldValue(line, "Node WWN=");
  const OptionalText portWwn = FieldValue(line, "Port WWN=");
  if (portWwn) finding.ports.push_back({portWwn, std::nullopt, std::nullopt});
  finding.deviceId = deviceId;
  return finding;
}

}  // namespace

int CComponent::PrepareKit() {
  m_log << "Preparing the Emulex Kit...";
  std::string problem;
  if (!UnpackKit(&problem)) {
    // The run ends with 7 as for no adapters; the record tells the two apart.
    Fail(RunOutcome::kKitFailed, "FAILED!\n", "Emulex kit: " + problem);
    return 1;
  }
  m_log << "done\n";
  return 0;
}

bool CComponent::Discover() {
  if (PrepareKit() != 0) return false;
  std::string problem;
  std::vector<AdapterFinding> findings;
  if (!QueryKit(&findings, &problem)) {  // the kit changed since it was prepared
    Fail(RunOutcome::kKitFailed, "", "Emulex kit: " + problem);
    return false;
  }
  for (AdapterFinding& finding : findings) RecordFinding(std::move(finding));
  return true;
}

std::vector<AdapterFinding> CComponent::ReadAgain() {
  std::string problem;
  std::vector<AdapterFinding> findings;
  QueryKit(&findings, &problem);
  return findings;
}

bool CComponent::QueryKit(std::vector<AdapterFinding>* findings, std::string* problem) {
  std::string kit;
  if (!FindKit(&kit, problem)) return false;
  std::string output;
  // A query the shell could not run lists no adapter.
  if (!SystemEnv::Current().CaptureCommand(KitQueryCommand(kit), &output)) output.clear();
  const auto find = [this](const std::wstring& deviceId) { return FindReferenceDevice(deviceId); };
  *findings = FindingsFromQueryOutput(output, m_reference, find);
  return true;
}

std::vector<AdapterFinding> FindingsFromQueryOutput(const std::string& output, const ReferenceData& reference,
                                                    const std::function<int(const std::wstring&)>& find) {
  std::vector<AdapterFinding> findings;
  for (const std::string& line : SplitLines(output)) {
    std::vector<std::string> groups;
    if (!MatchQueryLine(line, &groups)) continue;
    const std::string& model = groups[1];
    const std::string deviceId = PadIdentity(groups[3]) + "." + PadIdentity(groups[2]) + "." +
                                 PadIdentity(groups[5]) + "." + PadIdentity(groups[4]);
    const bool oce = model.find("OCe") != std::string::npos;
    const std::string firmwareValue = oce ? groups[6] : DropTag(groups[6]);
    const std::string bootValue = oce ? groups[7] : DropTag(groups[7]);

    AdapterFinding finding = IdentityOfLine(line, deviceId);
    const std::wstring wideId = ToWide(deviceId);
    finding.device.device_id = wideId;
    FwItem firmware;
    firmware.type = L"Firmware";
    firmware.active_version = ToWide(firmwareValue);
    FwItem boot;
    boot.type = L"Boot BIOS ROM";
    boot.active_version = oce ? std::wstring() : ToWide(bootValue);

    const int index = find(wideId);
    if (index >= 0 && static_cast<std::size_t>(index) < reference.devices.size()) {
      const ReferenceDevice& known = reference.devices[static_cast<std::size_t>(index)];
      finding.catalogueEntry = &known;
      finding.device.product_id = known.model;
      firmware.version = known.firmware;
      // A catalogue that writes the firmware version without dots compares undotted.
      if (known.firmware.find(L'.') == std::wstring::npos) RemoveDots(firmware.active_version);
      firmware.action = ActionFromComparison(CompareVersionTexts(firmware.version, firmware.active_version));
      firmware.duration = known.duration;
      firmware.shared = L"no";
      boot.version = known.bios;
      // An OCe adapter's boot code is part of its firmware image: its empty
      // active version would always compare as "upgrade" and flash every run.
      boot.action = oce ? firmware.action
                        : ActionFromComparison(CompareVersionTexts(boot.version, boot.active_version));
      boot.duration = known.duration;
    } else {
      finding.unsupportedReason = kNotInCatalogue;
    }
    finding.device.fw_items = {firmware, boot};
    findings.push_back(std::move(finding));
  }
  return findings;
}

std::wstring CComponent::NormalizeVersion(const std::wstring& version) {
  return version.substr(0, version.find(L' '));
}

int CComponent::Flash() {
  if (!KitScriptInPlace()) return kFlashFailed;
  const std::string command = std::string(kKitScript) + " " + (m_force ? " /f" : " /update");
  // This line has always shown the log redirection too.
  m_log << "Executing flash engine: " << command << " " << m_log.Redirection() << "\n";
  return EmulexResultFromExitCode(RunFlashEngine(command));
}

// Every script the shell's wildcard would name must be a regular file of its
// own; none at all is the shell's to report (127, passed through).
bool CComponent::KitScriptInPlace() {
  const std::vector<std::string> scripts = PackageGlob(kKitScript);
  for (const std::string& script : scripts) {
    if (!EngineInPlace(script)) return false;
  }
  return true;
}

std::vector<std::string> CComponent::PackageFiles() const {
  std::vector<std::string> files = CBaseCmp::PackageFiles();
  for (const std::string& archive : PackageGlob(kKitArchives)) files.push_back(archive);
  for (const char* images : {"boot", "firmware"}) {
    files.push_back(images);
    for (const std::string& image : PackageGlob((std::string(images) + "/*").c_str())) files.push_back(image);
  }
  return files;
}

int EmulexResultFromExitCode(int exitCode) {
  switch (exitCode) {
    case 0:
      return kFlashSucceeded;
    case 1: case 16:
      return kFlashNotApplicable;
    case 2: case 3: case 4: case 5: case 6: case 11: case 12: case 13: case 14: case 15:
      return kFlashFailed;
    default:
      return exitCode;  // 7 to 10 and 17 to 255 are the script's own results
  }
}

}  // namespace EmulexComp
