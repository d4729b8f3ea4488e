// The component for Emulex adapters: unpacks the standalone flash kit, builds
// its devices from the kit's query output (a firmware and a boot item each) and
// flashes with the kit's script.
#pragma once

#include <string>

#include "framework/base_component.h"

namespace EmulexComp {

class CComponent : public CBaseCmp {
 public:
  ~CComponent() override = default;

  bool Discover() override;
  std::wstring NormalizeVersion(const std::wstring& version) override;
  int PrepareKit() override;
  int Flash() override;
};

// The script's exit code mapped to the run's result code.
int EmulexResultFromExitCode(int exitCode);

}  // namespace EmulexComp
