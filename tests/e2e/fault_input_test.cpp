// SPDX-License-Identifier: Apache-2.0
// Faults in what the program reads from the system, end to end: Emulex query
// lines of a megabyte; sysfs PCI id files holding garbage, nothing, or
// megabytes; cards deep below bridges, and one behind a bridge at another's
// address. The program must not crash or hang; every line is decided (read
// as the adapter it names, or skipped), an id it cannot read leaves the adapter's PCI ids "N/A" (its device
// id then holds only the subsystem half) or reads as the number it starts with.
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e_run.h"
#include "support/sim_server.h"
#include "support/temp_dir.h"

namespace {

// ---------------------------------------------------------------------------
// Emulex query output.

const std::string kEmulexReference = e2e::Catalogue({
    // device id, model, firmware, bios, boot, duration
    {"10DF.F100.10DF.F100", "LPe12002", "2.01a12", "5.10a1", "", "300"},
});

const char kGoodLine[] =
    "HBA=LPe12002-M8, PCI ID=F100, VID=10DF, SSID=F100, SVID=10DF, Firmware=US2.01a12, Boot Code=UB5.03a1";

struct QueryCase {
  std::string name;
  std::string line;     // a megabyte or so; the good line follows it
  std::size_t devices;  // 2 when the line is read as the adapter it names
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

std::string Repeat(const std::string& part, std::size_t times) {
  std::string text;
  text.reserve(part.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += part;
  return text;
}

std::vector<QueryCase> QueryCases() {
  const std::size_t mb = 1u << 20;
  return {
      {"NoFieldAtAll", std::string(mb, 'A'), 1},
      {"CommasOnly", "HBA=" + std::string(mb, ','), 1},
      {"ModelOfAMegabyte",
       "HBA=" + std::string(mb, 'M') + ", PCI ID=F100, VID=10DF, SSID=F100, SVID=10DF, Firmware=US2.01a12, "
                                       "Boot Code=UB5.03a1",
       2},
      {"AdapterLineWithAMegabyteOfCommasAfter", std::string(kGoodLine) + ", " + Repeat("x,", mb / 2), 2},
      {"FieldsRepeatedAMegabyteLong",
       "HBA=x" + Repeat(", PCI ID=F100, VID=10DF, SSID=F100, SVID=10DF, Firmware=1", 15000), 1},
      {"FieldsRepeatedWithBootCodeAMegabyteLong",
       "HBA=x" + Repeat(", PCI ID=F100, VID=10DF, SSID=F100, SVID=10DF, Firmware=1, Boot Code=1", 13000), 2},
  };
}

using QueryFaultTest = e2e::ServerCaseTest<QueryCase>;

TEST_P(QueryFaultTest, MegabyteLineIsDecidedInBoundedTime) {
  const QueryCase& c = GetParam();
  ASSERT_TRUE(m_server.Layout("package = emulex\nquery-line = \"" + c.line + "\"\nquery-line = \"" + kGoodLine + "\"\n",
                              kEmulexReference))
      << m_server.Error();

  const SimRun run = m_server.RunProgram("fwrun-emulex", {"/d", "discovery.xml"});

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_FALSE(run.timedOut);
  EXPECT_TRUE(e2e::NoSanitizerReport(run.err));
  EXPECT_LT(run.seconds, 20.0);
  EXPECT_EQ(3, run.exitCode) << run.err;
  const std::string said = e2e::kSeparator + std::string("Loading references...done.\nPerforming discovery...\n") +
                           "Preparing the Emulex Kit...done\n" + e2e::kDiscoveryDone;
  EXPECT_EQ(said, run.out);
  EXPECT_EQ(said, m_server.Log());
  EXPECT_EQ("", run.err) << "no line was left undecided";
  // The megabyte line is read as the adapter it names, or skipped when it
  // names none; the good line after it is always read.
  const std::vector<std::string> ids = e2e::ReportValues(m_server.PackageFile("discovery.xml"), "device_id");
  EXPECT_EQ(std::vector<std::string>(c.devices, "10DF.F100.10DF.F100"), ids);
}

INSTANTIATE_TEST_SUITE_P(EmulexQuery, QueryFaultTest, ::testing::ValuesIn(QueryCases()), e2e::CaseName());

// ---------------------------------------------------------------------------
// sysfs PCI id files.

// The catalogue knows the adapter by every id a broken sysfs can give it, so
// the report shows which one the program built.
std::string SysfsReference() {
  std::vector<e2e::CatalogueDevice> devices;
  for (const char* id :
       {"1657.0013.1657.0014", "1657.0014", "0000.0013.1657.0014", "1657.0000.1657.0014", "0000.0000.1657.0014"}) {
    e2e::CatalogueDevice device;
    device.deviceId = id;
    device.bios = "3.0.1.0";
    device.type = "";
    devices.push_back(device);
  }
  return e2e::Catalogue(devices);
}

const std::string kSysfsScenario = std::string(e2e::kBrocadeLibrary) + e2e::kBrocadeVendorLibrary +
                                   "[adapter]\npci = 0000:05:00.0\nids = 1657:0013\nsubsystem = 1657:0014\n";

const char kDevice[] = "/root/sys/devices/pci0000:00/0000:05:00.0/";
const char kIdsNotAvailable[] = "1657.0014";  // PciIds "N/A": the subsystem half alone

// Bytes from 0x80 up, none of them a digit, in lines of `line` bytes.
std::string HighBytes(std::size_t size, std::size_t line) {
  std::string bytes;
  bytes.reserve(size);
  for (std::size_t i = 0; i < size; ++i) bytes += (i % line == line - 1) ? '\n' : static_cast<char>(0x80 + i % 0x80);
  return bytes;
}

struct SysfsCase {
  std::string name;
  std::string file;     // below the adapter's sysfs directory
  std::string content;  // what it holds instead of "0x....\n"
  bool remove;          // the file is gone instead
  std::string id;       // the device id the program builds
};

void PrintTo(const SysfsCase& c, std::ostream* os) { *os << c.name; }

std::vector<SysfsCase> SysfsCases() {
  const std::size_t big = 4u << 20;
  return {
      {"AsLaidOut", "vendor", "0x1657\n", false, "1657.0013.1657.0014"},
      {"VendorEmpty", "vendor", "", false, kIdsNotAvailable},
      {"VendorGone", "vendor", "", true, kIdsNotAvailable},
      // Text without hex digits reads as 0, as strtoul takes it.
      {"VendorNotHex", "vendor", "zzzz\n", false, "0000.0013.1657.0014"},
      {"VendorBinaryMegabyteLine", "vendor", HighBytes(big, big), false, "0000.0013.1657.0014"},
      // The ids are the first two lines of both files together: a second line
      // of the vendor file is taken for the device id.
      {"VendorBinaryManyLines", "vendor", HighBytes(big, 1000), false, "0000.0000.1657.0014"},
      {"VendorDigitsMegabytes", "vendor", std::string(big, '1') + "\n", false, kIdsNotAvailable},
      {"VendorAboveSixteenBits", "vendor", "0x16570\n", false, kIdsNotAvailable},
      {"DeviceNotHex", "device", "not an id\n", false, "1657.0000.1657.0014"},
      {"SubsystemVendorNotHex", "subsystem_vendor", "zz\n", false, kIdsNotAvailable},
      {"SubsystemVendorWithoutNewline", "subsystem_vendor", "0x1657", false, kIdsNotAvailable},
      {"SubsystemDeviceMegabytes", "subsystem_device", Repeat("0x0014\n", big / 7), false, kIdsNotAvailable},
      {"SubsystemDeviceGone", "subsystem_device", "", true, kIdsNotAvailable},
  };
}

using SysfsFaultTest = e2e::ServerCaseTest<SysfsCase>;

TEST_P(SysfsFaultTest, UnreadableIdsGiveNotAvailable) {
  const SysfsCase& c = GetParam();
  ASSERT_TRUE(m_server.Layout(kSysfsScenario, SysfsReference())) << m_server.Error();
  const std::string path = m_server.ServerDir() + kDevice + c.file;
  ASSERT_EQ(0, unlink(path.c_str())) << path;  // the layout's file is read-only
  if (!c.remove) WriteWholeFile(path, c.content);

  const SimRun run = m_server.RunProgram("fwrun", {"/d", "discovery.xml"});

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_FALSE(run.timedOut);
  EXPECT_TRUE(e2e::NoSanitizerReport(run.err));
  EXPECT_EQ("", run.err);
  EXPECT_LT(run.seconds, 20.0);
  EXPECT_EQ(3, run.exitCode);
  EXPECT_EQ(e2e::kSeparator + std::string(e2e::kLoaded) + e2e::kDiscoveryDone, run.out);
  EXPECT_EQ(std::vector<std::string>{c.id}, e2e::ReportValues(m_server.PackageFile("discovery.xml"), "device_id"));
}

INSTANTIATE_TEST_SUITE_P(Sysfs, SysfsFaultTest, ::testing::ValuesIn(SysfsCases()), e2e::CaseName());

// A card below several bridge levels (behind PCIe switches) has a long sysfs
// path: from five levels on its commands are longer than 256 bytes. Its ids
// are read whatever the depth.
struct DepthCase {
  std::string name;
  int levels;
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

using SysfsDepthTest = e2e::ServerCaseTest<DepthCase>;

TEST_P(SysfsDepthTest, CardBelowBridgesKeepsItsIds) {
  const DepthCase& c = GetParam();
  std::string chain = "0000:00:03.0";
  for (int level = 1; level < c.levels; ++level) chain += "/0000:" + std::to_string(10 + level) + ":00.0";
  ASSERT_TRUE(m_server.Layout(kSysfsScenario + "bridge = " + chain + "\n", SysfsReference()))
      << m_server.Error();

  const SimRun run = m_server.RunProgram("fwrun", {"/d", "discovery.xml"});

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_TRUE(e2e::NoSanitizerReport(run.err));
  EXPECT_EQ("", run.err);
  EXPECT_EQ(3, run.exitCode);
  EXPECT_EQ(e2e::kSeparator + std::string(e2e::kLoaded) + e2e::kDiscoveryDone, run.out);
  EXPECT_EQ(std::vector<std::string>{"1657.0013.1657.0014"},
            e2e::ReportValues(m_server.PackageFile("discovery.xml"), "device_id"));
}

INSTANTIATE_TEST_SUITE_P(Sysfs, SysfsDepthTest,
                         ::testing::Values(DepthCase{"OneBridge", 1}, DepthCase{"FiveBridges", 5},
                                           DepthCase{"TwelveBridges", 12}),
                         e2e::CaseName());

// Adapter A on bus 0 and adapter B behind a bridge on bus 0, their subsystem
// ids alike: A's lookup lists B's directory too, whose path holds the
// bridge's address. Each keeps its own PCI identity, whatever order sysfs
// lists them in, and A, due for an upgrade, gets it.
using SysfsBridgeTest = e2e::ServerTest;

TEST_F(SysfsBridgeTest, CardOnABusAndOneBehindABridgeThereKeepTheirOwnIds) {
  const std::string adapters =
      "[adapter]\nname = Brocade-425-0\nmodel = 425\noption-rom = 3.0.0.0\n"
      "ids = 1657:0013\nsubsystem = 1657:0014\npci = 0000:00:1e.0\n"
      "[adapter]\nname = Brocade-1020-0\nmodel = 1020\noption-rom = 3.0.0.0\n"
      "ids = 1657:0021\nsubsystem = 1657:0014\npci = 0000:07:00.0\nbridge = 0000:00:01.0\n";
  ASSERT_TRUE(m_server.Layout(e2e::BrocadeServer(adapters).Text(), e2e::OneAdapterReference())) << m_server.Error();

  const SimRun listed = m_server.RunProgram("fwrun", {"--list"});

  ASSERT_FALSE(listed.SetupFailed()) << listed.err;
  EXPECT_EQ(3, listed.exitCode) << listed.err;
  EXPECT_EQ("", listed.err);
  for (const char* identity : {"  PCI address  0000:00:1e.0\n  Device id    1657.0013.1657.0014\n",
                               "  PCI address  0000:07:00.0\n  Device id    1657.0021.1657.0014\n"}) {
    EXPECT_NE(std::string::npos, listed.out.find(identity)) << identity << "\n" << listed.out;
  }

  const SimRun run = m_server.RunProgram("fwrun");

  EXPECT_EQ(1, run.exitCode) << run.out << run.err;
  EXPECT_EQ("", run.err) << "flashed and verified";
  EXPECT_EQ(e2e::kNoioctlCall, m_server.PackageFile("engine-calls.txt"));
}

}  // namespace
