// SPDX-License-Identifier: Apache-2.0
// What --list says a run without /f does to each item, by how the vendor's
// engine treats adapters: one that writes only what is older leaves current
// and newer items alone; one that writes every adapter whenever it runs
// writes them too, once some item is due and the run flashes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/actions.h"
#include "framework/adapter_listing.h"

namespace {

AdapterFinding Finding(const ReferenceDevice* entry, const wchar_t* action) {
  AdapterFinding finding;
  finding.catalogueEntry = entry;
  if (entry == nullptr) finding.unsupportedReason = std::string(kNotInCatalogue);
  FwItem item;
  item.type = L"Boot BIOS ROM";
  item.active_version = L"3.0.0.0";
  if (entry != nullptr) {
    item.version = L"3.0.0.0";
    item.action = action;
  }
  finding.device.fw_items.push_back(item);
  return finding;
}

// The last line of the listing's block `number` (from 1): its last item.
std::string LastItemLine(const std::string& listing, int number) {
  std::string block = listing + "\n";
  for (int i = 1; i < number; ++i) block = block.substr(block.find("\n\n") + 2);
  block = block.substr(0, block.find("\n\n"));
  return block.substr(block.rfind('\n') + 1);
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(AdapterListingTest, ActionIsWhatARunWithoutForceDoes) {
  const ReferenceDevice entry;
  const struct {
    const char* label;
    bool everyAdapter;      // the engine writes every adapter whenever it runs
    const wchar_t* first;   // the first adapter's action: "upgrade" makes the run flash
    const wchar_t* second;  // the action of the adapter shown
    const char* want;
  } cases[] = {
      {"engine of older items: current left alone", false, kActionUpgrade, kActionRewrite, "none (/f rewrites)"},
      {"engine of older items: newer left alone", false, kActionUpgrade, kActionDowngrade, "none (/f downgrades)"},
      {"every adapter, a flash due: current rewritten", true, kActionUpgrade, kActionRewrite,
       "rewrite (the flash writes every adapter)"},
      {"every adapter, a flash due: newer downgraded", true, kActionUpgrade, kActionDowngrade,
       "downgrade (the flash writes every adapter)"},
      {"every adapter, nothing due: no flash", true, kActionRewrite, kActionRewrite, "none (/f rewrites)"},
      {"every adapter, the due item itself", true, kActionUpgrade, kActionUpgrade, "upgrade"},
  };
  for (const auto& c : cases) {
    const std::vector<AdapterFinding> findings = {Finding(&entry, c.first), Finding(&entry, c.second),
                                                  Finding(nullptr, nullptr)};
    const std::string listing = AdapterListing(findings, c.everyAdapter);
    EXPECT_TRUE(EndsWith(LastItemLine(listing, 2), "3.0.0.0  " + std::string(c.want)))
        << c.label << "\n" << listing;
    EXPECT_TRUE(EndsWith(LastItemLine(listing, 3), "3.0.0.0  -        -")) << c.label << ": not in the catalogue\n"
                                                                            << listing;
  }
}

}  // namespace
