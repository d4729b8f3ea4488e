// SPDX-License-Identifier: Apache-2.0
// The component for Brocade adapters: matches adapters by device id, reads the
// boot code version from the option ROM text, and flashes with the bcu build
// that suits the running kernel.
#pragma once

#include <string>
#include <vector>

#include "framework/base_component.h"

namespace BrocadeComp {

class CComponent : public CBaseCmp {
 public:
  ~CComponent() override = default;

  // The last run of four dot-separated numbers in the text, each number whole
  // ("BIOS 10.1.2.3" gives "10.1.2.3", "1.2.3.4.5" gives "2.3.4.5"), or the
  // text unchanged when it has none.
  std::wstring NormalizeVersion(const std::wstring& version) override;
  // Copies the right bcu, runs its boot-code update; 1 when it exits 0, else 7.
  // A copy that fails, or leaves no file of its own at ./bcu, flashes nothing;
  // a package without that build runs the command all the same, with nothing
  // at ./bcu, and the shell's 127 gives 7.
  int Flash() override;
  // reference.xml, both bcu builds with their directories, bfa_boot_fw.
  std::vector<std::string> PackageFiles() const override;
  // True: bcu's update runs with -a, for all adapters at once.
  bool FlashWritesEveryAdapter() const override { return true; }

  // True for a kernel release of 2.6.32 or later; logs what it found.
  // Public so that tests can give it a release text.
  bool CheckKernelVersion();
};

}  // namespace BrocadeComp
