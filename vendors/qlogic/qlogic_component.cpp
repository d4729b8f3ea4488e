// SPDX-License-Identifier: Apache-2.0
#include "vendors/qlogic/qlogic_component.h"

#include <string>
#include <utility>

#include "fcaccess/adapter_enumeration.h"
#include "host/file_checks.h"
#include "host/system_env.h"

namespace QLogicComp {

std::wstring CComponent::NormalizeVersion(const std::wstring& version) {
  std::wstring bare = version.substr(0, version.find(L' '));  // "1.28 (Build 5)"
  const std::size_t prefix = bare.find(L"v.");                // "v.2.02"
  if (prefix != std::wstring::npos) bare.erase(prefix, 2);
  return bare;
}

AdapterFinding CComponent::FindingFor(const AdapterTable& table, std::size_t index) {
  AdapterFinding finding = CBaseCmp::FindingFor(table, index);
  // Reported under the catalogue's id: the adapter's may lack its PCI half
  // (see FindReferenceDevice).
  if (finding.catalogueEntry) finding.device.device_id = finding.catalogueEntry->device_id;
  return finding;
}

int CComponent::Flash() {
  // Nothing at all at the tool's path is the shell's to report: its 127 is
  // logged and passed through. Anything else there must be a file of its own.
  if (!NothingAt("./kxqlafwupdate") && !EngineInPlace("./kxqlafwupdate")) return kFlashFailed;
  std::string command = "./kxqlafwupdate";
  if (m_silent) command += " /s";
  if (m_force) command += " /f";
  m_log << "Executing flash engine: " << command << "\n";
  SystemEnv::Current().RunCommand("chmod 755 ./kxqlafwupdate");
  return QLogicResultFromExitCode(RunFlashEngine(command));
}

// An adapter whose PCI identities sysfs did not give has only the subsystem
// half in its id; it still finds the catalogue entry that contains that half.
int CComponent::FindReferenceDevice(const std::wstring& deviceId) {
  const int exact = CBaseCmp::FindReferenceDevice(deviceId);
  if (exact >= 0) return exact;
  const std::wstring key = ToUpper(deviceId);
  for (std::size_t i = 0; i < m_reference.devices.size(); ++i) {
    if (ToUpper(m_reference.devices[i].device_id).find(key) != std::wstring::npos) return static_cast<int>(i);
  }
  return -1;
}

std::vector<std::string> CComponent::PackageFiles() const {
  std::vector<std::string> files = CBaseCmp::PackageFiles();
  files.push_back("kxqlafwupdate");
  return files;
}

int QLogicResultFromExitCode(int exitCode) {
  switch (exitCode) {
    case 0:
      return kFlashSucceeded;
    case 1:
      return kFlashNotApplicable;
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 14: case 16: case 17:
      return kFlashFailed;
    default:
      return exitCode;  // 11, 12, 13, 15 and 18 to 255 are the tool's own results
  }
}

}  // namespace QLogicComp
