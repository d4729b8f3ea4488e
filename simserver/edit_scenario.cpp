// SPDX-License-Identifier: Apache-2.0
#include "simserver/edit_scenario.h"

#include <set>
#include <vector>

#include "simserver/scenario_text.h"

namespace fcsim {

// Rewrites a scenario's text in two passes, so that comments, blank lines and the order of lines
// survive the edit. The first pass splits the text and tags each line with its section and key;
// the second writes the lines out and swaps in edited values. Two passes are needed because a key
// the section lacks goes right after the header, before the section's own keys have been met.
std::string EditScenario(const std::string& text, const ScenarioEdit& edit) {
  // Each line with the adapter section it lies in (-1 outside one) and its
  // key, as the parser reads them.
  struct Line {
    std::string text;
    int adapter = -1;
    bool adapterHeader = false;
    bool queryLine = false;
    std::string key;
  };
  std::vector<Line> lines;
  // Adapter index and key of every key line found; the second pass adds only edited keys that are
  // not in here.
  std::set<std::pair<size_t, std::string>> present;
  int adapters = 0;
  int current = -1;
  bool top = true;
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    Line line;
    line.text = text.substr(pos, nl - pos);
    pos = nl + 1;
    const std::string trimmed = Trim(line.text);
    if (!trimmed.empty() && trimmed[0] == '[') {
      top = false;
      const size_t close = trimmed.find(']');
      line.adapterHeader = close != std::string::npos && Trim(trimmed.substr(1, close - 1)) == "adapter";
      // Each [adapter] header takes the next index from 0; another header, even a malformed one,
      // ends the adapter section.
      current = line.adapterHeader ? adapters++ : -1;
      line.adapter = current;
    } else if (!trimmed.empty() && trimmed[0] != '#' && trimmed.find('=') != std::string::npos) {
      line.key = Trim(trimmed.substr(0, trimmed.find('=')));
      line.queryLine = top && line.key == "query-line";
      line.adapter = current;
      if (current >= 0) present.insert({static_cast<size_t>(current), line.key});
    }
    lines.push_back(line);
  }
  std::string out;
  size_t query = 0;
  for (const Line& line : lines) {
    if (line.queryLine) {
      // Advances for every query line, edited or not, so it stays the index that edit.queryLines
      // uses.
      auto it = edit.queryLines.find(query++);
      out += (it == edit.queryLines.end() ? line.text : "query-line = " + QuoteValue(it->second)) + "\n";
      continue;
    }
    if (line.adapter >= 0 && !line.key.empty()) {
      auto it = edit.adapterValues.find({static_cast<size_t>(line.adapter), line.key});
      out += (it == edit.adapterValues.end() ? line.text : line.key + " = " + QuoteValue(it->second)) + "\n";
      continue;
    }
    out += line.text + "\n";
    if (!line.adapterHeader) continue;
    // Keys the section does not have yet come right after its header.
    for (const auto& [where, value] : edit.adapterValues) {
      if (where.first == static_cast<size_t>(line.adapter) && present.count(where) == 0) {
        out += where.second + " = " + QuoteValue(value) + "\n";
      }
    }
  }
  return out;
}

}  // namespace fcsim
