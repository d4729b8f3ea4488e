// SPDX-License-Identifier: Apache-2.0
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

  // False when the kit could not be prepared or queried.
  bool Discover() override;
  // The kit's query again, nothing unpacked or copied.
  std::vector<AdapterFinding> ReadAgain() override;
  std::wstring NormalizeVersion(const std::wstring& version) override;
  // Unpacks the package's one elxflashStandalone*.zip, which holds one
  // elxflashStandalone* directory, makes it go-w, checks and makes the script
  // executable and copies the package's boot/ and firmware/ images into the
  // kit, all in a private directory of root's, and then renames the kit into
  // the package under its own name. 0 when every step worked, else 1 (the log
  // line ends "FAILED!", the reason goes to stderr).
  int PrepareKit() override;
  int Flash() override;
  // reference.xml, the kit archives, boot/ and firmware/ with their images.
  std::vector<std::string> PackageFiles() const override;

 private:
  // Runs the prepared kit's query: a finding per adapter line; false with
  // the reason when the kit is not in place.
  bool QueryKit(std::vector<AdapterFinding>* findings, std::string* problem);
  // False (explained, outcome set) unless every script the kit's wildcard
  // names is a regular file, not a symlink; none at all passes (the shell
  // reports it).
  bool KitScriptInPlace();
};

// The findings that one query output of the kit's script describes, one per
// adapter line in line order, each with its firmware item and then its boot
// item; supported when `find` locates its device id among `reference.devices`
// (an index, negative for none).
std::vector<AdapterFinding> FindingsFromQueryOutput(const std::string& output, const ReferenceData& reference,
                                                    const std::function<int(const std::wstring&)>& find);

// The script's exit code mapped to the run's result code.
int EmulexResultFromExitCode(int exitCode);

}  // namespace EmulexComp
