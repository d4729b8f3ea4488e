// SPDX-License-Identifier: Apache-2.0
// How the layout makes a copy of the simulated library lack entry points, as
// a scenario's "missing = ..." asks.
#pragma once

#include <set>
#include <string>

namespace fcsim {

// Takes entry points away from a copy of the simulated library: each name in
// the dynamic string table gets a lower-case first letter, so the loader no
// longer finds it under its own name while the copy stays the same size and
// every other symbol keeps working. False when the file is not a 64-bit ELF
// object or does not export a name.
[[nodiscard]] bool HideSymbols(const std::string& path, const std::set<std::string>& names, std::string& error);

}  // namespace fcsim
