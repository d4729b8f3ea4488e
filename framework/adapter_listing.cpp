// SPDX-License-Identifier: Apache-2.0
#include "framework/adapter_listing.h"

#include <algorithm>
#include <cstddef>

#include "framework/actions.h"
#include "host/text.h"

namespace {

std::string Shown(const OptionalText& text) { return text && !text->empty() ? *text : "-"; }

// What a run without /f does to the item: only an upgrade starts the flash.
// An engine that writes only what is older leaves a current or newer item
// alone, and /f would rewrite or downgrade it; one that writes every adapter
// (`everyAdapterWritten`: it runs, and writes them all) writes it too.
std::string RunAction(const std::wstring& action, bool everyAdapterWritten) {
  const char* const reason = " (the flash writes every adapter)";
  if (action == kActionRewrite) return everyAdapterWritten ? std::string("rewrite") + reason : "none (/f rewrites)";
  if (action == kActionDowngrade) {
    return everyAdapterWritten ? std::string("downgrade") + reason : "none (/f downgrades)";
  }
  return Shown(NarrowBytes(action));
}

// True when an item of a supported adapter is due: a run without /f flashes.
bool SomeItemDue(const std::vector<AdapterFinding>& findings) {
  for (const AdapterFinding& finding : findings) {
    if (!finding.Supported()) continue;
    for (const FwItem& item : finding.device.fw_items) {
      if (item.action == kActionUpgrade) return true;
    }
  }
  return false;
}

// Rows of cells as columns two blanks apart, each as wide as its widest cell;
// every line starts with `indent` and ends without trailing blanks. Each cell
// is escaped for the terminal: no adapter text reaches it raw.
std::string Columns(std::vector<std::vector<std::string>> rows, const std::string& indent) {
  for (auto& row : rows) {
    for (std::string& cell : row) cell = EscapeForTerminal(cell);
  }
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line = indent;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    text += line + "\n";
  }
  return text;
}

std::string Block(const AdapterFinding& adapter, std::size_t number, std::size_t count, bool everyAdapterWritten) {
  std::string text = "Adapter " + std::to_string(number) + " of " + std::to_string(count) + "\n";
  std::string support;
  if (adapter.catalogueEntry) {
    const ReferenceDevice& entry = *adapter.catalogueEntry;
    support = "yes: catalogue entry " + NarrowBytes(entry.device_id);
    if (!entry.model.empty()) support += " (" + NarrowBytes(entry.model) + ")";
  } else {
    support = "no: " + Shown(adapter.unsupportedReason);
  }
  text += Columns({{"Name", Shown(adapter.name)},
                   {"Model", Shown(adapter.model)},
                   {"PCI address", Shown(adapter.pciAddress)},
                   {"Device id", adapter.deviceId.empty() ? "-" : adapter.deviceId},
                   {"Node WWN", Shown(adapter.nodeWwn)},
                   {"Supported", support}},
                  "  ");

  std::vector<std::vector<std::string>> ports{{"Port", "WWN", "State", "Speed"}};
  for (std::size_t i = 0; i < adapter.ports.size(); ++i) {
    const AdapterPort& port = adapter.ports[i];
    ports.push_back({std::to_string(i), Shown(port.wwn), Shown(port.state), Shown(port.speed)});
  }
  if (adapter.ports.empty()) ports.push_back({"-", "-", "-", "-"});
  text += Columns(ports, "  ");

  std::vector<std::vector<std::string>> items{{"Item", "Active", "Package", "Action"}};
  for (const FwItem& item : adapter.device.fw_items) {
    const std::string active = NarrowBytes(item.active_version);
    if (adapter.Supported()) {
      items.push_back({NarrowBytes(item.type), Shown(active), Shown(NarrowBytes(item.version)),
                       RunAction(item.action, everyAdapterWritten)});
    } else {
      items.push_back({NarrowBytes(item.type), Shown(active), "-", "-"});
    }
  }
  text += Columns(items, "  ");
  return text;
}

}  // namespace

std::string AdapterListing(const std::vector<AdapterFinding>& adapters, bool flashWritesEveryAdapter) {
  if (adapters.empty()) return "No adapter found.\n";
  const bool everyAdapterWritten = flashWritesEveryAdapter && SomeItemDue(adapters);
  std::string text;
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    if (i > 0) text += "\n";
    text += Block(adapters[i], i + 1, adapters.size(), everyAdapterWritten);
  }
  return text;
}
