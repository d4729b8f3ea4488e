// SPDX-License-Identifier: Apache-2.0
#include "catalog/records.h"

#include <gtest/gtest.h>

// Checks that DiscoveredDevice copies deeply: changing and growing the copy's fw_items leaves the
// source with its one item and that item's action.
TEST(RecordsTest, CopiedDeviceSharesNothingWithItsSource) {
  DiscoveredDevice source;
  source.device_id = L"1657.0013.1657.0014";
  FwItem item;
  item.action = L"upgrade";
  source.fw_items.push_back(item);

  DiscoveredDevice copy = source;
  copy.fw_items[0].action = L"rewrite";
  copy.fw_items.push_back(item);

  ASSERT_EQ(1u, source.fw_items.size());
  EXPECT_EQ(L"upgrade", source.fw_items[0].action);
}
