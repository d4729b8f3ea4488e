// SPDX-License-Identifier: Apache-2.0
// The adapter enumeration: FcHbaMRA's walk and MraGetAdapters filling the
// adapter table from the simulated library, the vendor library and sysfs; and
// BuildDeviceId.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fcaccess/adapter_enumeration.h"
#include "fcaccess/adapter_record.h"
#include "fcaccess_sim_fixture.h"
#include "framework/base_component.h"

namespace {

// Two adapters of one library; the second fails its attribute read. PCI data
// comes from the vendor library (route B: the HBA library's path lacks the
// vendor keyword).
const char kScenario[] = R"(
[library brocade]
file = /usr/lib/libfcsim_bfa.so
[vendor-library]
file = /usr/lib/bfahbaapi.so

[adapter]
name = Brocade-1860-0
model = 1860
option-rom = 3.0.0.0
firmware = 3.1.0.0
driver-version = 3.2.0.0
node-wwn = 20:00:00:05:1e:00:00:01
pci = 0000:05:00.1
ids = 1657:0013
subsystem = 1657:0014
ports = 2
[adapter]
name = Brocade-1860-1
node-wwn = 20:00:00:05:1e:00:00:02
fail = attributes
)";

class EnumerationTest : public FcAccessTest {
 protected:
  void SetUpServer() {
    UseScenario(kScenario);
    AddLibrary("/usr/lib/libfcsim_bfa.so");
    AddLibrary("/usr/lib/bfahbaapi.so");
    WriteHbaConf("brocade\t@/usr/lib/libfcsim_bfa.so\n");
    AddPciDevice("0000:05:00.1", "", 0x1657, 0x0013, 0x1657, 0x0014);
  }
};

TEST_F(EnumerationTest, NoHbaConfGivesAnEmptyTableSilently) {
  AdapterTable table;
  EXPECT_EQ(1, MraGetAdapters(table));
  EXPECT_TRUE(table.Empty());
  EXPECT_EQ("", m_env->Console());
}

TEST_F(EnumerationTest, FillsOneEntryPerAdapterAndReportsTheFailedRead) {
  SetUpServer();
  AdapterTable table;
  EXPECT_EQ(1, MraGetAdapters(table));
  EXPECT_EQ("MRA get returned failed status!\n", m_env->Console());
  ASSERT_EQ(2u, table.Size());

  const AdapterEntry& read = table.At(0);
  EXPECT_STREQ("20:00:00:05:1E:00:00:01", read.NodeWwnText);
  EXPECT_STREQ("10:00:00:05:1E:00:00:01", read.PortWwnText);
  EXPECT_STREQ("16570013", read.PciIds);
  EXPECT_STREQ("16570014", read.SubsystemIds);
  EXPECT_STREQ("3.2.0.0", read.DriverVersion);
  EXPECT_STREQ("3.1.0.0", read.FirmwareVersion);
  EXPECT_STREQ("3.0.0.0", read.OptionRomVersion);
  EXPECT_STREQ("", read.Reserved);
  EXPECT_STREQ("1860", read.Model);

  // The failed read keeps the defaults: no WWN, so the vendor library finds
  // no match and the PCI data stays 0.
  const AdapterEntry& failed = table.At(1);
  EXPECT_STREQ("00:00:00:00:00:00:00:00", failed.NodeWwnText);
  EXPECT_STREQ("", failed.PortWwnText);
  EXPECT_STREQ("N/A", failed.PciIds);
  EXPECT_STREQ("00000000", failed.SubsystemIds);
  EXPECT_STREQ("Undefined", failed.Model);
  EXPECT_STREQ("Undefined", failed.OptionRomVersion);

  m_env->ClearConsole();
  EXPECT_EQ(1, MraGetAdapters(table));
  ASSERT_EQ(4u, table.Size()) << "a second call appends";
  EXPECT_STREQ("20:00:00:05:1E:00:00:01", table.At(2).NodeWwnText);
  EXPECT_STREQ("16570013", table.At(2).PciIds);
  EXPECT_STREQ("Undefined", table.At(3).Model);
  EXPECT_EQ("MRA get returned failed status!\n", m_env->Console());
}

TEST_F(EnumerationTest, WalkGivesStatusPerAdapter) {
  SetUpServer();
  FcHbaMRA enumeration;
  ASSERT_TRUE(enumeration.LibrariesLoaded());
  ASSERT_EQ(2u, enumeration.AdapterCount());
  int32_t status = -1;
  std::unique_ptr<FcHbaAdapter> first = enumeration.GetFirstAdapter(status);
  ASSERT_TRUE(first);
  EXPECT_EQ(0, status);
  EXPECT_EQ(0u, first->Index());
  EXPECT_EQ(0x00141657u, first->SubsystemId()) << "from the vendor library";
  EXPECT_EQ(5, first->PciBus());
  EXPECT_EQ(1, first->PciFunction());

  std::unique_ptr<FcHbaAdapter> second = enumeration.GetNextAdapter(*first, status);
  ASSERT_TRUE(second);
  EXPECT_EQ(1, status);
  EXPECT_EQ(1u, second->Index());
  EXPECT_EQ("Brocade-1860-1", second->Name());

  EXPECT_FALSE(enumeration.GetNextAdapter(*second, status));
  EXPECT_EQ(1, status) << "left as it was past the end";
}

// Read again among the sysfs directories found the first time, the adapters
// are the same, and no command runs; a lookup command the shell cannot run is
// returned, never kept for later.
TEST_F(EnumerationTest, ReadingAgainRunsNoCommandAndFailuresAreReturned) {
  SetUpServer();
  AdapterTable first;
  const EnumerationResult found = EnumerateAdapters(first, EnumerationOptions());
  EXPECT_EQ("", found.unrunCommand);
  EXPECT_EQ("", found.confProblem);
  ASSERT_EQ(2u, first.Size());
  ASSERT_EQ(Host("/sys/devices/pci0000:00/0000:05:00.1"), first.PciDirectoryAt(0));

  const std::vector<std::string> directories = {first.PciDirectoryAt(0)};
  EnumerationOptions again;
  again.reportFailedReads = false;
  again.knownPciDirectories = &directories;
  const std::size_t commands = m_env->Commands().size();
  m_env->ClearConsole();
  AdapterTable second;
  EXPECT_EQ("", EnumerateAdapters(second, again).unrunCommand);
  EXPECT_EQ(commands, m_env->Commands().size()) << m_env->Commands().back();
  EXPECT_EQ("", m_env->Console());
  ASSERT_EQ(2u, second.Size());
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_STREQ(first.At(i).PciIds, second.At(i).PciIds) << i;
    EXPECT_EQ(first.PciDirectoryAt(i), second.PciDirectoryAt(i)) << i;
    EXPECT_EQ(first.FactsAt(i).pciAddress, second.FactsAt(i).pciAddress) << i;
    EXPECT_EQ(first.FactsAt(i).name, second.FactsAt(i).name) << i;
  }
  EXPECT_EQ(OptionalText("0000:05:00.1"), second.FactsAt(0).pciAddress);

  const std::string listing = m_env->Commands().front();
  m_env->AnswerCapture(listing, "", false);
  AdapterTable third;
  EXPECT_EQ(listing, EnumerateAdapters(third, EnumerationOptions()).unrunCommand);
  EXPECT_EQ("", EnumerateAdapters(third, again).unrunCommand);
}

TEST_F(EnumerationTest, NoAdaptersWithoutLibraries) {
  FcHbaMRA enumeration;
  EXPECT_FALSE(enumeration.LibrariesLoaded());
  EXPECT_EQ(0u, enumeration.AdapterCount());
  int32_t status = -1;
  EXPECT_FALSE(enumeration.GetFirstAdapter(status));
  EXPECT_EQ(0, status);
}

// A component whose adapter table a test fills.
class TableComponent : public CBaseCmp {
 public:
  void Add(const char* pciIds, const char* subsystemIds) {
    std::unique_ptr<AdapterEntry> entry(new AdapterEntry());
    std::snprintf(entry->PciIds, sizeof entry->PciIds, "%s", pciIds);
    std::snprintf(entry->SubsystemIds, sizeof entry->SubsystemIds, "%s", subsystemIds);
    m_adapters.Append(std::move(entry));
  }
};

TEST_F(EnumerationTest, BuildDeviceIdJoinsTheIdsInGroupsOfFour) {
  const struct {
    const char* pciIds;
    const char* subsystemIds;
    const wchar_t* want;
  } cases[] = {
      {"16570013", "16570014", L"1657.0013.1657.0014"},
      {"N/A", "16570014", L"1657.0014"},
      {"n/a", "00000000", L"0000.0000"},
      {"", "", L""},
      {"16570013", "N/A", L"1657.0013"},
  };
  TableComponent component;
  for (const auto& c : cases) component.Add(c.pciIds, c.subsystemIds);
  for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(cases[i].want, BuildDeviceId(component, static_cast<int>(i)))
        << cases[i].pciIds << " + " << cases[i].subsystemIds;
  }
}

// Two adapters the libraries report at one bus and function with alike
// subsystem ids: each keeps a sysfs device of its own when there are two;
// with one, the second reads as unreadable and standard error says whose it
// is, in discovery only. Never one directory for both.
TEST_F(EnumerationTest, NoSysfsDirectoryGoesToTwoAdapters) {
  UseScenario(R"(
[library brocade]
file = /usr/lib/libfcsim_bfa.so
[vendor-library]
file = /usr/lib/bfahbaapi.so
[adapter]
name = Brocade-425-0
node-wwn = 20:00:00:05:1e:00:00:01
pci = 0000:05:00.1
[adapter]
name = Brocade-425-1
node-wwn = 20:00:00:05:1e:00:00:02
pci = 0000:05:01.1
)");
  AddLibrary("/usr/lib/libfcsim_bfa.so");
  AddLibrary("/usr/lib/bfahbaapi.so");
  WriteHbaConf("brocade\t@/usr/lib/libfcsim_bfa.so\n");
  const std::string first = Host("/sys/devices/pci0000:00/0000:05:00.1");
  const std::string second = Host("/sys/devices/pci0000:00/0000:05:01.1");
  AddPciDevice("0000:05:00.1", "", 0x1657, 0x0013, 0x1657, 0x0014);
  for (const bool both : {false, true}) {
    SCOPED_TRACE(both ? "two devices in sysfs" : "one device in sysfs");
    if (both) AddPciDevice("0000:05:01.1", "", 0x1657, 0x0017, 0x1657, 0x0014);
    const std::string errorsBefore = m_env->Errors();
    AdapterTable table;
    EnumerateAdapters(table, EnumerationOptions());
    ASSERT_EQ(2u, table.Size());
    const std::string firstDirectory = table.PciDirectoryAt(0);
    EXPECT_TRUE(firstDirectory == first || firstDirectory == second) << firstDirectory;
    if (both) {
      EXPECT_NE(firstDirectory, table.PciDirectoryAt(1));
      EXPECT_NE("", table.PciDirectoryAt(1));
      EXPECT_EQ(errorsBefore, m_env->Errors());
    } else {
      EXPECT_STREQ("N/A", table.At(1).PciIds);
      EXPECT_EQ("", table.PciDirectoryAt(1));
      EXPECT_EQ("fwrun: adapter Brocade-425-1: PCI identity unreadable: the only sysfs directory at its address "
                "with its subsystem ids, " + first + ", is adapter Brocade-425-0's\n",
                m_env->Errors());
      // Read again after a flash: the same answer, and nothing said twice.
      const std::vector<std::string> directories = {first};
      EnumerationOptions again;
      again.reportFailedReads = false;
      again.knownPciDirectories = &directories;
      AdapterTable reread;
      EnumerateAdapters(reread, again);
      ASSERT_EQ(2u, reread.Size());
      EXPECT_EQ(first, reread.PciDirectoryAt(0));
      EXPECT_STREQ("N/A", reread.At(1).PciIds);
      EXPECT_EQ(1, std::count(m_env->Errors().begin(), m_env->Errors().end(), '\n'));
    }
  }
}

}  // namespace
