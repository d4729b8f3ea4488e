// The component for Emulex adapters: unpacks the standalone flash kit, builds
// its devices from the kit's query output (a firmware and a boot item each) and
// flashes with the kit's script.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/base_component.h"

namespace EmulexComp {

class CComponent : public CBaseCmp {
 public:
  ~CComponent() override = default;

  bool Discover() override;
  std::wstring NormalizeVersion(const std::wstring& version) override;
  int PrepareKit() override;
  int Flash() override;

 private:
  // False (explained, outcome set) unless every script the kit's wildcard
  // names is a regular file, not a symlink.
  bool KitScriptInPlace();
};

// The devices that one query output of the kit's script describes, in line
// order: one per adapter line whose device id `find` locates among
// `reference.devices` (an index, negative for none), each with its firmware
// item and then its boot item. With `inventory`, every adapter line, supported
// or not, is also appended there.
std::vector<DiscoveredDevice> DevicesFromQueryOutput(const std::string& output, const ReferenceData& reference,
                                                     const std::function<int(const std::wstring&)>& find,
                                                     std::vector<InventoryAdapter>* inventory = nullptr);

// The script's exit code mapped to the run's result code.
int EmulexResultFromExitCode(int exitCode);

}  // namespace EmulexComp
