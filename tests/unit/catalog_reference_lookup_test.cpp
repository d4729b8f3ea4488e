// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "framework/base_component.h"
#include "host/system_env.h"
#include "support/fake_system_env.h"
#include "support/temp_dir.h"

namespace {

// Exposes the catalogue so each case can supply its own.
class CatalogueComponent : public CBaseCmp {
 public:
  // Replaces the catalogue, so an entry's position in ids is the index the lookup is expected to
  // return. With a count of 0 the pointer is not read and may be null.
  void SetDeviceIds(const std::wstring* ids, std::size_t count) {
    m_reference.devices.clear();
    for (std::size_t i = 0; i < count; ++i) {
      ReferenceDevice device;
      device.device_id = ids[i];
      m_reference.devices.push_back(device);
    }
  }
};

TEST(ReferenceLookupTest, FindsTheFirstEntryIgnoringAsciiCaseOnly) {
  TempDir root;
  FakeSystemEnv env(root.Path());  // the log lands below the temporary root
  ScopedSystemEnv scope(env);
  CatalogueComponent component;

  // Entries 1 and 2 differ only in letter case, so a key that matches both must yield 1. The empty
  // entry at 3 lets an empty key match something.
  const std::wstring catalogue[] = {L"1657.0013.1657.0014", L"10df.f100.10df.f100", L"10DF.F100.10DF.F100",
                                    L"", L"caf\u00e9"};
  component.SetDeviceIds(catalogue, std::size(catalogue));
  const struct {
    const char* label;
    std::wstring key;
    int want;
  } cases[] = {
      {"exact", L"1657.0013.1657.0014", 0},
      {"ASCII case folds; first of duplicates", L"10Df.F100.10dF.f100", 1},
      {"empty key matches the empty entry", L"", 3},
      {"leading blank", L" 1657.0013.1657.0014", -1},
      {"trailing blank", L"1657.0013.1657.0014 ", -1},
      {"prefix", L"1657.0013", -1},
      {"non-ASCII case does not fold", L"CAF\u00c9", -1},
      {"ASCII part folds around the same non-ASCII letter", L"CAF\u00e9", 4},
  };
  // A result of -1 means not found; blanks are not trimmed and a prefix is not enough.
  for (const auto& c : cases) EXPECT_EQ(c.want, component.FindReferenceDevice(c.key)) << c.label;

  component.SetDeviceIds(nullptr, 0);
  // The empty key found entry 3 above, so here -1 shows that it matches a stored empty id and not
  // the mere lack of entries.
  EXPECT_EQ(-1, component.FindReferenceDevice(L"")) << "empty catalogue";
}

}  // namespace
