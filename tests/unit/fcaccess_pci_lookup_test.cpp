// SPDX-License-Identifier: Apache-2.0
// FindPciIds over a small sysfs tree below the test root; the shell really
// runs the pipelines. Reading the ids again among the directories found gives
// what the pipelines gave, from the files alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fcaccess/pci_lookup.h"
#include "host/text.h"
#include "fcaccess_sim_fixture.h"

namespace {

class PciLookupTest : public FcAccessTest {
 protected:
  std::string ListingCommand(const char* pattern) const {
    return "find " + Host("/sys") + " -name subsystem_vendor | grep -i -e '" + pattern + "'";
  }

  // Every sysfs directory of the test root that holds a subsystem_vendor file.
  std::vector<std::string> AllDeviceDirectories() const {
    std::vector<std::string> directories;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Host("/sys"))) {
      if (entry.path().filename() == "subsystem_vendor") directories.push_back(entry.path().parent_path());
    }
    std::sort(directories.begin(), directories.end());
    return directories;
  }

  // The pipelines' answer, which reading the files again among the directories
  // gives too, with no command.
  void ExpectBothLookups(const std::string& want, uint8_t bus, uint8_t function, unsigned vendor, unsigned device,
                         const std::string& label) {
    const PciDevice found = FindPciDevice(0, bus, function, vendor, device);
    EXPECT_EQ(want, found.ids) << label;
    const std::size_t commands = m_env->Commands().size();
    const PciDevice again = ReadPciDeviceAmong(AllDeviceDirectories(), 0, bus, function, vendor, device);
    EXPECT_EQ(found.ids, again.ids) << label;
    EXPECT_EQ(found.directory, again.directory) << label;
    EXPECT_EQ(commands, m_env->Commands().size()) << label;
  }
};

TEST_F(PciLookupTest, SearchPatternFromDomainBusAndFunction) {
  const struct {
    uint8_t domain, bus, function;
    const char* pattern;
  } cases[] = {
      {0, 5, 1, "0000:05:\\(\\w\\)*\\.1"},
      {0x12, 0xab, 10, "0012:ab:\\(\\w\\)*\\.a"},
  };
  std::filesystem::create_directories(Host("/sys"));
  for (const auto& c : cases) {
    FakeSystemEnv env(m_root);
    ScopedSystemEnv scope(env);
    EXPECT_EQ("N/A", FindPciIds(c.domain, c.bus, c.function, 0x1657, 0x0014)) << c.pattern;
    ASSERT_EQ(1u, env.Commands().size()) << c.pattern;
    EXPECT_EQ(ListingCommand(c.pattern), env.Commands()[0]);
  }
}

TEST_F(PciLookupTest, FindsTheDeviceWhoseSubsystemIdsMatch) {
  AddPciDevice("0000:05:00.1", "", 0x1657, 0x0013, 0x1657, 0x0014);
  EXPECT_EQ("16570013", FindPciIds(0, 5, 1, 0x1657, 0x0014));
  const std::string dir = Host("/sys/devices/pci0000:00/0000:05:00.1");
  ASSERT_EQ(3u, m_env->Commands().size());
  EXPECT_EQ("cat " + dir + "/subsystem_vendor " + dir + "/subsystem_device | grep -i -E '1657|0014' | wc -l",
            m_env->Commands()[1]);
  EXPECT_EQ("cat " + dir + "/vendor " + dir + "/device", m_env->Commands()[2]);
}

std::string Address(unsigned bus, unsigned function) {
  char text[16];
  std::snprintf(text, sizeof text, "0000:%02x:00.%x", bus, function);
  return text;
}

TEST_F(PciLookupTest, CandidatesAndTheSubsystemTest) {
  const struct {
    const char* label;
    bool belowBridge;
    unsigned subsystemVendor, subsystemDevice;  // of the device in sysfs
    unsigned wantVendor, wantDevice;            // what the adapter reports
    const char* want;
  } cases[] = {
      {"both ids match", false, 0x1657, 0x0014, 0x1657, 0x0014, "16570013"},
      {"below a bridge at the searched address", true, 0x1657, 0x0014, 0x1657, 0x0014, "16570013"},
      {"below a bridge, one id differs", true, 0x1657, 0x0015, 0x1657, 0x0014, "N/A"},
      {"one id differs", false, 0x1657, 0x0015, 0x1657, 0x0014, "N/A"},
      {"equal ids present in both files", false, 0x1657, 0x1657, 0x1657, 0x1657, "16570013"},
      {"equal ids, only one file holds them", false, 0x1657, 0x0014, 0x1657, 0x1657, "N/A"},
  };
  unsigned bus = 0x10;
  for (const auto& c : cases) {
    ++bus;
    // A bridge at the searched address is listed too, and passed over for its
    // own subsystem ids; so is another function of the same device.
    const std::string searched = Address(bus, 0);
    if (c.belowBridge) {
      AddPciDevice(searched, "", 0x8086, 0x3410, 0x8086, 0x0000);
      AddPciDevice(Address(bus + 0x40, 0), searched, 0x1657, 0x0013, c.subsystemVendor, c.subsystemDevice);
    } else {
      AddPciDevice(searched, "", 0x1657, 0x0013, c.subsystemVendor, c.subsystemDevice);
    }
    AddPciDevice(Address(bus, 1), "", 0x1657, 0x0099, 0x1657, 0x0014);
    ExpectBothLookups(c.want, static_cast<uint8_t>(bus), 0, c.wantVendor, c.wantDevice, c.label);
  }
}

TEST_F(PciLookupTest, IdFileContents) {
  const struct {
    const char* label;
    const char* vendor;
    const char* device;
    bool deviceFile;
    const char* want;
  } cases[] = {
      {"upper-case hex with 0x", "0x10DF\n", "0xFE00\n", true, "10dffe00"},
      {"ids below 0x1000 are padded", "0x77\n", "0xabc\n", true, "00770abc"},
      {"no second line", "0x10df\n", "", true, "N/A"},
      {"no device file", "0x10df\n", "", false, "N/A"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string dir = "/sys/devices/pci0000:00/0000:05:00." + std::to_string(n++);
    Write(dir + "/subsystem_vendor", "0x1657\n");
    Write(dir + "/subsystem_device", "0x0014\n");
    Write(dir + "/vendor", c.vendor);
    if (c.deviceFile) Write(dir + "/device", c.device);
    ExpectBothLookups(c.want, 5, static_cast<uint8_t>(n - 1), 0x1657, 0x0014, c.label);
  }
}

TEST_F(PciLookupTest, DirectoryNamesReachTheShellQuoted) {
  // Unquoted, each name would break or change the counting command, and the
  // device would not be found.
  const char* names[] = {"pci'quote", "pci$(echo x)", "pci space;true", "pci`echo x`"};
  int n = 0;
  for (const char* name : names) {
    const std::string address = "0000:0" + std::to_string(++n) + ":00.0";
    AddPciDevice(address, std::string("../") + name, 0x1657, 0x0013, 0x1657, 0x0014);
    EXPECT_EQ("16570013", FindPciIds(0, static_cast<uint8_t>(n), 0, 0x1657, 0x0014)) << name;
  }
  EXPECT_EQ("'a'\\''b'", ShellWord("a'b"));
  EXPECT_EQ("/sys/devices/pci0000:00/0000:05:00.0", ShellWord("/sys/devices/pci0000:00/0000:05:00.0"));
  EXPECT_EQ("''", ShellWord(""));
}

TEST_F(PciLookupTest, FindPciDeviceNamesTheDirectoryWhateverItsLength) {
  // Far beyond any fixed command buffer.
  const std::string parent = std::string(150, 'b') + "/" + std::string(150, 'c');
  AddPciDevice("0000:05:00.0", parent, 0x1657, 0x0013, 0x1657, 0x0014);
  AddPciDevice("0000:06:00.0", "", 0x1657, 0x0013, 0x1657, 0x0099);

  const PciDevice found = FindPciDevice(0, 5, 0, 0x1657, 0x0014);
  EXPECT_EQ("16570013", found.ids);
  EXPECT_EQ(Host("/sys/devices/pci0000:00/" + parent + "/0000:05:00.0"), found.directory);
  ASSERT_EQ(3u, m_env->Commands().size());
  EXPECT_EQ("cat " + found.directory + "/vendor " + found.directory + "/device", m_env->Commands()[2]);

  const PciDevice none = FindPciDevice(0, 6, 0, 0x1657, 0x0014);
  EXPECT_EQ("N/A", none.ids);
  EXPECT_EQ("", none.directory);
}

// Adapter A on bus 0 and B behind a bridge on bus 0, their subsystem ids
// alike: A's listing holds B's directory too (its path holds the bridge's
// address), here ahead of A's own. A gets the directory of its own address;
// a directory an earlier adapter was given is passed over, and when none is
// left the lookup names the one taken.
TEST_F(PciLookupTest, TheAdaptersOwnAddressWinsAndNoDirectoryIsGivenTwice) {
  AddPciDevice("0000:00:01.0", "", 0x8086, 0x3c08, 0x8086, 0x0000);
  AddPciDevice("0000:07:00.0", "0000:00:01.0", 0x1657, 0x0021, 0x1657, 0x0014);
  AddPciDevice("0000:00:1e.0", "", 0x1657, 0x0013, 0x1657, 0x0014);
  const std::string bridge = Host("/sys/devices/pci0000:00/0000:00:01.0");
  const std::string b = bridge + "/0000:07:00.0";
  const std::string a = Host("/sys/devices/pci0000:00/0000:00:1e.0");
  const std::vector<std::string> listed = {b, bridge, a};
  std::string listing;
  for (const std::string& directory : listed) listing += directory + "/subsystem_vendor\n";
  m_env->AnswerCapture(ListingCommand("0000:00:\\(\\w\\)*\\.0"), listing);

  const struct {
    const char* label;
    std::vector<std::string> taken;
    const char* ids;
    std::string directory;
    std::string takenDirectory;
  } cases[] = {
      {"its own address wins over a device below a bridge", {}, "16570013", a, ""},
      {"its own given to another: the one below the bridge", {a}, "16570021", b, ""},
      {"both given: none left, the first taken named", {a, b}, "N/A", "", b},
  };
  for (const auto& c : cases) {
    const PciDevice found = FindPciDevice(0, 0, 0, 0x1657, 0x0014, c.taken);
    const PciDevice again = ReadPciDeviceAmong(listed, 0, 0, 0, 0x1657, 0x0014, c.taken);
    for (const PciDevice& device : {found, again}) {
      EXPECT_EQ(c.ids, device.ids) << c.label;
      EXPECT_EQ(c.directory, device.directory) << c.label;
      EXPECT_EQ(c.takenDirectory, device.takenDirectory) << c.label;
    }
  }
  EXPECT_EQ("16570021", FindPciIds(0, 7, 0, 0x1657, 0x0014)) << "B's own lookup";
}

}  // namespace
