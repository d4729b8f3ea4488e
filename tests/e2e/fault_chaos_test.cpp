// SPDX-License-Identifier: Apache-2.0
// Faults of the management libraries, end to end: the unchanged Brocade
// program on simulated servers whose libraries misbehave (simserver/README.md,
// "Chaos"): more libraries and adapters than the program's tables hold, names
// without a NUL, absurd adapter and port counts, entry points missing, calls
// failing at chosen points. Each run is a self-discovery; the program must
// discover what it can, say which reads failed, write its report and exit as
// usual, without a sanitizer report.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e_run.h"
#include "support/sim_server.h"

namespace {

using e2e::OneAdapterReference;

const char kSupportedId[] = "1657.0013.1657.0014";  // every default adapter's id
const char kReadFailed[] = "MRA get returned failed status!\n";

// The vendor library apart, at its fixed place: the route every adapter takes
// unless a case says otherwise.
const char* const kVendorLibrary = e2e::kBrocadeVendorLibrary;

std::string Library(const std::string& name, const std::string& keys = "") {
  return "[library " + name + "]\nfile = /usr/lib/libfcsim_" + name + ".so\n" + keys;
}

// `count` default adapters (supported, each on a bus of its own) of `library`.
std::string Adapters(int count, const std::string& library, const std::string& keys = "") {
  std::string text;
  for (int i = 0; i < count; ++i) text += "[adapter]\nlibrary = " + library + "\n" + keys;
  return text;
}

struct ChaosCase {
  std::string name;
  std::string scenario;
  int exitCode;
  std::size_t devices;     // supported devices in the report
  std::size_t readFailed;  // "MRA get returned failed status!" lines
};

void PrintTo(const ChaosCase& c, std::ostream* os) { *os << c.name; }

std::vector<ChaosCase> ChaosCases() {
  std::vector<ChaosCase> cases;
  const std::string a = Library("a");

  // Sizes beyond the tables: 32 library rows, 64 adapter names in all.
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += Library("l" + std::to_string(i)) + Adapters(1, "l" + std::to_string(i));
  cases.push_back({"FortyLibrariesOnlyThirtyTwoRead", forty + kVendorLibrary, 3, 32, 0});
  cases.push_back({"HundredAdaptersOnlySixtyFourListed", a + kVendorLibrary + Adapters(100, "a"), 3, 64, 0});
  cases.push_back({"TwoLibrariesOfFiftySixtyFourInAll",
                   a + Library("b") + kVendorLibrary + Adapters(50, "a") + Adapters(50, "b"), 3, 64, 0});

  // Names: one that fills the whole buffer without a NUL, one of 300
  // characters, after a plain adapter. The program keeps 63 characters, by
  // which the library does not know the adapter: its read fails, the other
  // adapter is read and found. (Placed first, the unopenable name would end
  // the vendor library's walk for every adapter after it: no PCI data.)
  cases.push_back({"NameFillsTheBufferWithoutNul",
                   a + kVendorLibrary + Adapters(1, "a") + Adapters(1, "a", "name-buffer = full\n"), 3, 1, 1});
  cases.push_back({"NameOfThreeHundredCharacters",
                   a + kVendorLibrary + Adapters(1, "a") +
                       Adapters(1, "a", "name = " + std::string(300, 'N') + "\n"),
                   3, 1, 1});
  cases.push_back({"NameWithoutNulComesFirst",
                   a + kVendorLibrary + Adapters(1, "a", "name-buffer = full\n") + Adapters(1, "a"), 3, 0, 1});

  // A library whose OpenAdapter reads a fixed 256 bytes of the name: both
  // adapters open (with a shorter buffer the bytes after the name are not
  // zero and the library refuses it; the sanitizer build reports the read).
  cases.push_back({"OpenAdapterReadsTwoHundredFiftySixBytes",
                   Library("a", "open-name-read = 256\n") + kVendorLibrary + Adapters(2, "a"), 3, 2, 0});

  // Adapter counts.
  cases.push_back({"AdapterCountNegative", Library("a", "adapter-count = -1\n") + kVendorLibrary + Adapters(2, "a"),
                   7, 0, 0});
  cases.push_back({"AdapterCountAllBitsSet",
                   Library("a", "adapter-count = 4294967295\n") + kVendorLibrary + Adapters(2, "a"), 7, 0, 0});
  cases.push_back({"AdapterCountHuge",
                   Library("a", "adapter-count = 2147483647\n") + kVendorLibrary + Adapters(2, "a"), 3, 2, 0});
  cases.push_back({"VendorAdapterCountHuge",
                   a + "[vendor-library]\nfile = /usr/lib/bfahbaapi.so\nadapter-count = 2147483647\n" +
                       Adapters(2, "a"),
                   3, 2, 0});
  cases.push_back({"VendorAdapterCountNegative",
                   a + "[vendor-library]\nfile = /usr/lib/bfahbaapi.so\nadapter-count = -1\n" + Adapters(2, "a"),
                   3, 0, 0});

  // Port counts: 0xFFFFFFFF ports, of which two read or all do. The read stops
  // at 64 ports and says it is incomplete; the adapter is still supported.
  cases.push_back({"PortCountAllBitsSetTwoReadable",
                   a + kVendorLibrary + Adapters(1, "a", "ports = 4294967295\nreadable-ports = 2\n"), 3, 1, 1});
  cases.push_back({"PortCountAllBitsSetAllReadable",
                   a + kVendorLibrary + Adapters(1, "a", "ports = 4294967295\n"), 3, 1, 1});

  // Entry points missing. Without its PCI data no adapter matches the
  // catalogue; the report comes all the same.
  for (const char* symbol : {"ZVRFC_LoadLibrary", "ZVRFC_GetNumberOfAdapters", "ZVRFC_GetAdapterName",
                             "ZVRFC_OpenAdapter", "ZVRFC_GetAdapterAttributes2", "ZVRFC_CloseAdapter",
                             "ZVRFC_FreeLibrary"}) {
    const std::string name(symbol);
    cases.push_back({"VendorLibraryLacks" + name.substr(6),
                     a + "[vendor-library]\nfile = /usr/lib/bfahbaapi.so\nmissing = " + name + "\n" +
                         Adapters(2, "a"),
                     3, 0, 0});
  }
  cases.push_back({"HbaLibraryOfTheVendorLacksGetAdapterAttributes2",
                   "[library a]\nfile = /usr/lib/bfahbaapi_hba.so\nmissing = ZVRFC_GetAdapterAttributes2\n" +
                       Adapters(2, "a"),
                   3, 0, 0});
  cases.push_back({"HbaLibraryLacksRegisterLibrary",
                   Library("a", "missing = HBA_RegisterLibrary\n") + Library("b") + kVendorLibrary +
                       Adapters(2, "a") + Adapters(1, "b"),
                   3, 1, 0});

  // Libraries that refuse to serve, beside one that works.
  for (const char* refusal : {"fail", "version0", "loadfail"}) {
    cases.push_back({std::string("Registration_") + refusal,
                     Library("a", std::string("register = ") + refusal + "\n") + Library("b") + kVendorLibrary +
                         Adapters(2, "a") + Adapters(1, "b"),
                     3, 1, 0});
  }

  // Calls that fail for the second of two adapters.
  struct Failure {
    const char* word;
    std::size_t devices;
    std::size_t readFailed;
  };
  const Failure failures[] = {
      {"name", 1, 0},               // not listed at all
      {"open", 1, 1},               // listed, nothing read: no node WWN to find it by
      {"attributes", 1, 1},
      {"port0", 2, 1},              // the rest of it reads
      {"stats1", 2, 1},
      {"vendor-name", 1, 0},        // no PCI data, so not supported
      {"vendor-open", 1, 0},
      {"vendor-attributes", 1, 0},
  };
  for (const Failure& f : failures) {
    std::string label = std::string("Fails_") + f.word;
    for (char& c : label) c = c == '-' ? '_' : c;
    cases.push_back({label,
                     a + kVendorLibrary + Adapters(1, "a") + Adapters(1, "a", std::string("fail = ") + f.word + "\n"),
                     3, f.devices, f.readFailed});
  }
  return cases;
}

using ChaosTest = e2e::ServerCaseTest<ChaosCase>;

TEST_P(ChaosTest, DiscoversWhatItCanAndReports) {
  const ChaosCase& c = GetParam();
  ASSERT_TRUE(m_server.Layout("release-file = redhat\nrelease = Red Hat Enterprise Linux Server release 6.0\n" +
                                  c.scenario,
                              OneAdapterReference()))
      << m_server.Error();

  const SimRun run = m_server.RunProgram("fwrun", {"/d", "discovery.xml"});

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_FALSE(run.timedOut);
  EXPECT_TRUE(e2e::NoSanitizerReport(run.err));
  EXPECT_TRUE(e2e::StderrAsSaid("fwrun", c.exitCode == 3 ? "" : e2e::kNoAdapters, run.err));
  EXPECT_EQ(c.exitCode, run.exitCode);
  const std::string end = c.exitCode == 3 ? e2e::kDiscoveryDone : e2e::kNoAdapters;
  std::string failed;
  for (std::size_t i = 0; i < c.readFailed; ++i) failed += kReadFailed;
  EXPECT_EQ(e2e::kSeparator + std::string(e2e::kLoaded) + failed + end, run.out);
  EXPECT_EQ(e2e::kSeparator + std::string(e2e::kLoaded) + end, m_server.Log()) << "the read failures go to the console only";
  const std::vector<std::string> ids = e2e::ReportValues(m_server.PackageFile("discovery.xml"), "device_id");
  EXPECT_EQ(c.devices, ids.size());
  for (const std::string& id : ids) EXPECT_EQ(kSupportedId, id);
}

INSTANTIATE_TEST_SUITE_P(Libraries, ChaosTest, ::testing::ValuesIn(ChaosCases()), e2e::CaseName());

}  // namespace
