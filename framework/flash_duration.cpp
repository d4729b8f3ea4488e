// SPDX-License-Identifier: Apache-2.0
#include "framework/flash_duration.h"

#include "framework/actions.h"

namespace {

// Far beyond any flash; keeps a corrupt catalogue's sum from overflowing.
constexpr long kMostSeconds = 100L * 24 * 3600;

long WholeSeconds(const std::wstring& text) {
  std::size_t first = text.find_first_not_of(L" \t");
  std::size_t last = text.find_last_not_of(L" \t");
  if (first == std::wstring::npos) return 0;
  long seconds = 0;
  for (std::size_t i = first; i <= last; ++i) {
    // A sign, a point or an inner blank makes the whole text count as 0: "12.5" gives 0, not 12.
    if (text[i] < L'0' || text[i] > L'9') return 0;
    seconds = seconds * 10 + (text[i] - L'0');
    // Checked after each digit, so the next multiplication by ten cannot overflow, however long
    // the text.
    if (seconds > kMostSeconds) return kMostSeconds;
  }
  return seconds;
}

}  // namespace

long ExpectedFlashSeconds(const DiscoveryData& discovery, bool forced) {
  long total = 0;
  for (const DiscoveredDevice& device : discovery.devices) {
    for (const FwItem& item : device.fw_items) {
      if (!forced && item.action != kActionUpgrade) continue;
      total += WholeSeconds(item.duration);
      // Both terms are at most kMostSeconds, so the sum stays below twice that before it is capped
      // here.
      if (total > kMostSeconds) return kMostSeconds;
    }
  }
  return total;
}
