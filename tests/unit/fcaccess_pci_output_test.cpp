// SPDX-License-Identifier: Apache-2.0
// How the PCI lookup reads its pipelines' output: the listing's candidate
// directories, the count line and the vendor and device ids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fcaccess/pci_lookup.h"

namespace {

TEST(PciOutputTest, CandidateDirectoriesFromTheListing) {
  const struct {
    const char* label;
    std::string listing;
    std::vector<std::string> want;
  } cases[] = {
      {"each line cut at its last slash", "/sys/a/0000:05:00.1/subsystem_vendor\n/sys/b/x/subsystem_vendor",
       {"/sys/a/0000:05:00.1", "/sys/b/x"}},
      {"a line without a slash is passed over", "junk\n/sys/x/subsystem_vendor\n", {"/sys/x"}},
      {"a slash first gives the empty directory", "/subsystem_vendor\n", {""}},
      {"empty lines are passed over", "\n\n/d/f\n", {"/d"}},
      {"no output", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, PciCandidateDirectories(c.listing)) << c.label;
}

TEST(PciOutputTest, CountLineMustReadTwo) {
  const struct {
    const char* countOutput;
    bool want;
  } cases[] = {
      {"2\n", true}, {"      2\n", true}, {"2 extra", true}, {"1\n2\n", false},
      {"3\n", false}, {"", false},     {"\n2\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, PciSubsystemsMatch(c.countOutput)) << '"' << c.countOutput << '"';
}

TEST(PciOutputTest, VendorAndDeviceIds) {
  const struct {
    const char* label;
    std::string idsOutput;
    std::string want;
  } cases[] = {
      {"sysfs form, upper case", "0x1077\n0x2532\n", "10772532"},
      {"small ids padded", "0x0010\n0x5\n", "00100005"},
      {"no final newline", "0x1657\n0x0013", "16570013"},
      {"one line only", "0x1657\n", "N/A"},
      {"unreadable text reads 0", "zz\n0x13\n", "00000013"},
      // Found by fuzz_pci_output: a wider value gave a nine-digit text, which
      // shifts the dots of the device id built from it.
      {"vendor id above 16 bits", "0x25320\n0x2532\n", "N/A"},
      {"device id above 16 bits", "0x1077\n0x10000\n", "N/A"},
      {"negative id", "-1\n0x2532\n", "N/A"},
      {"id beyond unsigned long", "0x1077\n0xffffffffffffffffff\n", "N/A"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, PciIdsFromOutput(c.idsOutput)) << c.label;
}

}  // namespace
