// SPDX-License-Identifier: Apache-2.0
#include "fcaccess/adapter_table.h"

namespace {

// An empty field becomes an absent value, not an empty text.
OptionalText Known(const char* text) { return text[0] == '\0' ? OptionalText() : OptionalText(text); }

}  // namespace

AdapterFacts FactsOfEntry(const AdapterEntry& entry) {
  AdapterFacts facts;
  facts.model = Known(entry.Model);
  facts.nodeWwn = Known(entry.NodeWwnText);
  // An entry holds no port state or speed, so both stay absent.
  if (entry.PortWwnText[0] != '\0') facts.ports.push_back({std::string(entry.PortWwnText), std::nullopt, std::nullopt});
  return facts;
}
