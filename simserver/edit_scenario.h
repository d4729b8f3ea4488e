// SPDX-License-Identifier: Apache-2.0
// Edits a scenario's text in place: what a stand-in flash does to the
// adapters it writes, so the library reads their new versions afterwards.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>

namespace fcsim {

// Values to set in a scenario's text: keys of the N-th [adapter] (from 0),
// and the N-th query-line (from 0).
struct ScenarioEdit {
  std::map<std::pair<size_t, std::string>, std::string> adapterValues;
  std::map<size_t, std::string> queryLines;
};

// `text` with the edit made: a key line replaced, a key the adapter's section
// lacks added right after its header, a query line replaced; every other line
// as it was. Values are written quoted.
std::string EditScenario(const std::string& text, const ScenarioEdit& edit);

}  // namespace fcsim
