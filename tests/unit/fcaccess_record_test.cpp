// SPDX-License-Identifier: Apache-2.0
// Adapter and port records: ReadAdapterAttributes against the simulated
// library, and the text helpers (TrimAttribute, FormatWwn, the port texts).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fcaccess/adapter_record.h"
#include "fcaccess/hba_library_table.h"
#include "fcaccess_sim_fixture.h"

namespace {

// The cases pin three rules. Whitespace, control characters, '~' and bytes such as 0x7f and 0xe9
// are dropped from the end, while '}' is kept; a run of spaces becomes one space, but tabs inside
// the text stay; and the first character is never dropped, so "   " ends as " " and a lone 0xe9
// survives.
TEST(TrimAttributeTest, DropsTrailingJunkAndFoldsSpaces) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"SN123  \r", "SN123"},
      {"a   b", "a b"},
      {"a  b  c ", "a b c"},
      {"   ", " "},
      {"", ""},
      {"x\t\x01", "x"},
      {"a\t\tb", "a\t\tb"},
      {"ab~\x7f\xe9", "ab"},
      {"a}", "a}"},
      {"!", "!"},
      {"\xe9", "\xe9"},
      {"  lead", " lead"},
  };
  for (const auto& c : cases) {
    // TrimAttribute edits its argument in place, so the literal is copied to a writable buffer
    // first.
    char text[64];
    std::snprintf(text, sizeof text, "%s", c.text);
    TrimAttribute(text);
    EXPECT_STREQ(c.want, text) << "trimming \"" << c.text << "\"";
  }
}

TEST(FormatWwnTest, UpperCaseHexJoinedByColons) {
  EXPECT_EQ("20:00:00:05:1E:AB:CD:01", FormatWwn(HBA_WWN{{0x20, 0, 0, 0x05, 0x1e, 0xab, 0xcd, 0x01}}));
  EXPECT_EQ("00:00:00:00:00:00:00:00", FormatWwn(HBA_WWN{}));
}

// The speed argument is a bit mask. Where a case sets several speed bits the fastest speed wins,
// not the highest bit: 0x10 | 0x8 gives "8 GB", but 0x4 | 0x10 gives "10 GB". 0x8000 outranks a
// speed bit, and 0 or the unlisted 0x40 falls back to "Unknown".
TEST(PortTextTest, TablesAndTheirFallbacks) {
  const struct {
    HBA_UINT32 speeds;
    const char* want;
  } speeds[] = {{0x10 | 0x8, "8 GB"}, {0x8000 | 0x4, "Not Negotiated"}, {0x20 | 0x1, "16 GB"},
                {0x4 | 0x10, "10 GB"}, {0x2, "2 GB"},  {0x1, "1 GB"}, {0x8, "4 GB"}, {0, "Unknown"}, {0x40, "Unknown"}};
  for (const auto& c : speeds) EXPECT_STREQ(c.want, PortSpeedText(c.speeds)) << "speeds 0x" << std::hex << c.speeds;

  // Each value goes through both tables, whose gaps differ: 4 is a known state but not a known
  // type, 9 a known type but not a known state. A gap gives the text "Unknown", not null.
  const struct {
    HBA_UINT32 value;
    const char* state;
    const char* type;
  } codes[] = {{1, "Unknown", "Unknown"},          {2, "Online", "Other"},
               {3, "Offline", "Not Present"},      {4, "Bypassed", "Unknown"},
               {5, "Diagnostics Mode", "Fabric"},  {6, "Link Down", "Public Loop"},
               {7, "Error", "FL Port"},            {8, "Loopback", "Fabric Port"},
               {9, "Unknown", "Fabric expansion port"}, {10, "Unknown", "Generic Fabric Port"},
               {20, "Unknown", "Private Loop"},    {21, "Unknown", "Point to Point"}};
  for (const auto& c : codes) {
    EXPECT_STREQ(c.state, PortStateText(c.value)) << "state " << c.value;
    EXPECT_STREQ(c.type, PortTypeText(c.value)) << "type " << c.value;
  }
}

// These defaults also mark what a failed read did not fill in: PartialReadsKeepWhatWasRead looks
// for the same "Undefined" and all-zero WWN. Port type and state start at 1, which both text
// tables show as "Unknown".
TEST(AdapterRecordTest, StartsWithItsDefaults) {
  FcHbaAdapter adapter;
  for (const std::string& text : {adapter.Name(), adapter.Manufacturer(), adapter.SerialNumber(), adapter.Model(),
                                  adapter.ModelDescription(), adapter.NodeSymbolicName(), adapter.HardwareVersion(),
                                  adapter.DriverVersion(), adapter.OptionRomVersion(), adapter.FirmwareVersion(),
                                  adapter.DriverName()}) {
    EXPECT_EQ("Undefined", text);
  }
  EXPECT_EQ("00:00:00:00:00:00:00:00", FormatWwn(adapter.NodeWwn()));
  EXPECT_EQ(0u, adapter.SubsystemId());
  EXPECT_TRUE(adapter.Ports().empty());
  FcHbaPort port;
  EXPECT_EQ(1u, port.PortType());
  EXPECT_EQ(1u, port.PortState());
  EXPECT_EQ("Undefined", port.PortSymbolicName());
  EXPECT_EQ("Undefined", port.OsDeviceName());
}

// Adapter index = position in the scenario (all in one library, no name fails).
const char kScenario[] = R"(
[library first]
file = /usr/lib/libfcsim_first.so

[adapter]
name = Full
model = "1860  "
manufacturer = "Brocade \r"
serial = "SN  1  \r"
model-description = "Dual  port"
hardware-version = "Rev-A "
option-rom = "3.0.0.0 "
firmware = "3.1.0.0\t"
driver-version = "3.2.0.0 "
node-symbolic-name = "host  1 "
driver-name = bfa
node-wwn = 20:00:00:05:1e:00:00:01
vendor-specific-id = 0x00141657
ports = 2
stats-unavailable = LIPCount
[adapter]
name = NoPorts
ports = 0
[adapter]
name = SecondPortFails
ports = 2
fail = port1
[adapter]
name = StatisticsFail
ports = 2
fail = stats0
[adapter]
name = AttributesFail
fail = attributes
[adapter]
name = OpenFails
fail = open
)";

class AdapterReadTest : public FcAccessTest {
 protected:
  void SetUp() override {
    FcAccessTest::SetUp();
    // The scenario, the library copy and hba.conf have to be in place before LoadHbaLibraries
    // runs, and the adapters can be listed only once their library is loaded. The six names take
    // indices 0 to 5, which leaves index 6 for the case without a name.
    UseScenario(kScenario);
    AddLibrary("/usr/lib/libfcsim_first.so");
    WriteHbaConf("first\t@/usr/lib/libfcsim_first.so\n");
    ASSERT_EQ(kHbaConfRead, LoadHbaLibraries());
    ASSERT_EQ(6u, ListHbaAdapters());
  }

  void TearDown() override {
    // Left to the fixture's destructor, the records would go only after the base TearDown had
    // reset the tables and removed the simulated host.
    m_records.clear();  // before the tables go
    FcAccessTest::TearDown();
  }

  // A record of the adapter at `index`, read; kept to the end of the test,
  // since destroying a record frees the libraries.
  const FcHbaAdapter& Read(HBA_UINT32 index, int want) {
    // Each record is held by pointer, so references returned earlier stay valid when a later Read
    // makes the vector grow.
    m_records.emplace_back(new FcHbaAdapter());
    m_records.back()->SetIndex(index);
    EXPECT_EQ(want, ReadAdapterAttributes(*m_records.back())) << "adapter " << index;
    return *m_records.back();
  }

  std::vector<std::unique_ptr<FcHbaAdapter>> m_records;
};

// The scenario pads many values with trailing blanks, tabs or carriage returns, which shows the
// fields that are trimmed and those that keep the library's text unchanged.
TEST_F(AdapterReadTest, ReadsAttributesPortsAndStatistics) {
  const FcHbaAdapter& a = Read(0, kReadComplete);
  EXPECT_EQ("Full", a.Name());
  EXPECT_EQ("1860  ", a.Model()) << "Model is not trimmed";
  EXPECT_EQ("Brocade", a.Manufacturer());
  EXPECT_EQ("SN 1", a.SerialNumber());
  EXPECT_EQ("Dual port", a.ModelDescription());
  EXPECT_EQ("Rev-A", a.HardwareVersion());
  EXPECT_EQ("3.0.0.0", a.OptionRomVersion());
  EXPECT_EQ("3.1.0.0", a.FirmwareVersion());
  EXPECT_EQ("3.2.0.0 ", a.DriverVersion()) << "DriverVersion is not trimmed";
  EXPECT_EQ("host  1 ", a.NodeSymbolicName()) << "NodeSymbolicName is not trimmed";
  EXPECT_EQ("bfa", a.DriverName());
  EXPECT_EQ("20:00:00:05:1E:00:00:01", FormatWwn(a.NodeWwn()));
  EXPECT_EQ(0x00141657u, a.SubsystemId()) << "from the vendor-specific id";
  EXPECT_EQ(2u, a.NumberOfPorts());

  ASSERT_EQ(2u, a.Ports().size());
  for (HBA_UINT32 p = 0; p < 2; ++p) {
    const FcHbaPort& port = a.Ports()[p];
    EXPECT_EQ(p, port.PortIndex());
    EXPECT_EQ(0x10 + p, port.PortWwn().wwn[0]);
    EXPECT_EQ("Full port " + std::to_string(p), port.PortSymbolicName());
    EXPECT_STREQ("Fabric", PortTypeText(port.PortType()));
    EXPECT_STREQ("Online", PortStateText(port.PortState()));
    EXPECT_STREQ("8 GB", PortSpeedText(port.Speed()));
    EXPECT_EQ("10:FF:00:05:1E:00:00:01", port.FabricNameText());
    for (int k = 0; k < kPortCounters; ++k) {
      // Port 0 counts from 1000 and port 1 from 2000, so counter 3 of port 1 must read 2003 and a
      // mixed-up port or counter shows. The -1 of an unavailable counter is stored as 0.
      const HBA_INT64 want = k == 5 ? 0 : 1000 * (p + 1) + k;  // counter 5 (LIPCount) reads -1
      EXPECT_EQ(want, port.Statistics()[k]) << "port " << p << " counter " << k;
    }
  }
}

TEST_F(AdapterReadTest, PartialReadsKeepWhatWasRead) {
  const FcHbaAdapter& noPorts = Read(1, kReadComplete);
  EXPECT_TRUE(noPorts.Ports().empty());

  // Port 1 fails, so port 0 alone is kept and the result is incomplete; an adapter that reports no
  // ports, as above, is still complete.
  const FcHbaAdapter& portFails = Read(2, kReadIncomplete);
  ASSERT_EQ(1u, portFails.Ports().size());
  EXPECT_EQ(0u, portFails.Ports()[0].PortIndex());

  const FcHbaAdapter& statsFail = Read(3, kReadIncomplete);
  ASSERT_EQ(2u, statsFail.Ports().size()) << "a port whose statistics fail is kept";
  // Port 0 lost its statistics and its counter stays 0, yet the read went on to port 1, whose
  // counter 1 is 2000 + 1.
  EXPECT_EQ(0, statsFail.Ports()[0].Statistics()[1]);
  EXPECT_EQ(2001, statsFail.Ports()[1].Statistics()[1]);

  // The name is stored before the adapter is opened, so it survives a failed open or attribute
  // read. At index 6 there is no name to store and the default stays.
  const struct {
    const char* label;
    HBA_UINT32 index;
    const char* name;
  } failures[] = {
      {"attributes fail", 4, "AttributesFail"},
      {"open fails", 5, "OpenFails"},
      {"no name at this index", 6, "Undefined"},
  };
  for (const auto& f : failures) {
    const FcHbaAdapter& a = Read(f.index, kReadIncomplete);
    EXPECT_EQ(f.name, a.Name()) << f.label;
    EXPECT_EQ("Undefined", a.Model()) << f.label;
    EXPECT_EQ("00:00:00:00:00:00:00:00", FormatWwn(a.NodeWwn())) << f.label;
    EXPECT_TRUE(a.Ports().empty()) << f.label;
  }
}

TEST_F(AdapterReadTest, DestroyingARecordFreesTheLibraries) {
  // The returned reference is not kept, since clear() destroys the record behind it. The tables
  // are process-wide, so destroying one record takes the library away from the others as well.
  Read(0, kReadComplete);
  m_records.clear();
  EXPECT_EQ(kHbaLibraryNotLoaded, HbaLibraries().Rows[0].Status);
}

}  // namespace

namespace {

// A library that reports 0xFFFFFFFF ports (or as many ports as it can serve,
// or more) must not make the read walk billions of port indices: the read
// stops at kMaxPortsRead ports and says it is incomplete.
TEST_F(FcAccessTest, HugePortCountsReadABoundedNumberOfPorts) {
  UseScenario(R"(
[library first]
file = /usr/lib/libfcsim_first.so
[adapter]
name = AllPortsFail
ports = 4294967295
readable-ports = 0
[adapter]
name = TwoReadable
ports = 4294967295
readable-ports = 2
[adapter]
name = EveryPortReads
ports = 4294967295
[adapter]
name = JustTheBound
ports = 64
)");
  AddLibrary("/usr/lib/libfcsim_first.so");
  WriteHbaConf("first\t@/usr/lib/libfcsim_first.so\n");
  ASSERT_EQ(kHbaConfRead, LoadHbaLibraries());
  ASSERT_EQ(4u, ListHbaAdapters());
  // The last row holds only while kMaxPortsRead equals the scenario's ports = 64, so the two must
  // change together. A count equal to the bound is complete; a larger one is incomplete even when
  // every port reads.
  const struct {
    const char* label;
    HBA_UINT32 index;
    int result;
    std::size_t ports;
  } cases[] = {
      {"every port fails", 0, kReadIncomplete, 0},
      {"two ports read", 1, kReadIncomplete, 2},
      {"every port reads, more than the bound", 2, kReadIncomplete, kMaxPortsRead},
      {"exactly the bound", 3, kReadComplete, kMaxPortsRead},
  };
  std::vector<std::unique_ptr<FcHbaAdapter>> records;  // kept: destroying one frees the libraries
  for (const auto& c : cases) {
    records.emplace_back(new FcHbaAdapter());
    records.back()->SetIndex(c.index);
    EXPECT_EQ(c.result, ReadAdapterAttributes(*records.back())) << c.label;
    EXPECT_EQ(c.ports, records.back()->Ports().size()) << c.label;
  }
  // NumberOfPorts can exceed Ports().size(), here 0xFFFFFFFF against 2, so a loop over the ports
  // must use the size.
  EXPECT_EQ(0xFFFFFFFFu, records[1]->NumberOfPorts()) << "the reported count is kept";
  records.clear();
}

}  // namespace
