// SPDX-License-Identifier: Apache-2.0
// The component for QLogic adapters: exact or containment match of the device
// id, the bare option ROM version, and the kxqlafwupdate tool with its exit-code
// table.
#pragma once

#include <string>
#include <vector>

#include "framework/base_component.h"

namespace QLogicComp {

class CComponent : public CBaseCmp {
 public:
  ~CComponent() override = default;

  std::wstring NormalizeVersion(const std::wstring& version) override;
  // The base finding, reported under the catalogue entry's id.
  AdapterFinding FindingFor(const AdapterTable& table, std::size_t index) override;
  int Flash() override;
  int FindReferenceDevice(const std::wstring& deviceId) override;
  // reference.xml and kxqlafwupdate.
  std::vector<std::string> PackageFiles() const override;
};

// The tool's exit code mapped to the run's result code.
int QLogicResultFromExitCode(int exitCode);

}  // namespace QLogicComp
