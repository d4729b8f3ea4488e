// SPDX-License-Identifier: Apache-2.0
// Faults of the catalogue, end to end, on the Brocade program: reference.xml
// truncated, empty, binary, an entity-expansion bomb, an external entity,
// nesting beyond the parser's depth, a directory, and one of megabytes. A
// catalogue that does not parse ends the run at once with "FAILED!" and exit
// code 7, in bounded time and memory; a huge one that parses is used.
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e_run.h"
#include "support/sim_server.h"
#include "support/temp_dir.h"

namespace {

using e2e::OneAdapterScenario;

const char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const char kSupported[] =
    "<device><type value=\"FC HBA\"/><device_id value=\"1657.0013.1657.0014\"/><model value=\"425\"/>"
    "<bios value=\"3.0.1.0\"/><duration value=\"120\"/></device>\n";

std::string Catalogue(const std::string& devices) {
  return kHead + std::string("<tarvel_fchba_reference><devices>\n") + devices + "</devices></tarvel_fchba_reference>\n";
}

// Nine levels of ten references each: 10^9 copies of "lol" if expanded.
std::string EntityBomb(const std::string& use) {
  std::string text = std::string(kHead) + "<!DOCTYPE tarvel_fchba_reference [\n<!ENTITY lol0 \"lol\">\n";
  for (int level = 1; level <= 9; ++level) {
    text += "<!ENTITY lol" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) text += "&lol" + std::to_string(level - 1) + ";";
    text += "\">\n";
  }
  return text + "]>\n<tarvel_fchba_reference><devices><device>" + use + "</device></devices></tarvel_fchba_reference>\n";
}

// About 8 MB: 60000 devices the server does not have, then the one it has.
std::string HugeCatalogue() {
  std::string devices;
  char id[32];
  for (int i = 0; i < 60000; ++i) {
    std::snprintf(id, sizeof id, "1657.%04X.1657.%04X", i % 0x10000, 0x8000 + i % 0x1000);
    devices += std::string("<device><type value=\"FC HBA\"/><device_id value=\"") + id +
               "\"/><model value=\"other\"/><bios value=\"9.9.9.9\"/><duration value=\"1\"/></device>\n";
  }
  return Catalogue(devices + kSupported);
}

std::string Binary() {
  std::string bytes;
  for (int i = 0; i < 4096; ++i) bytes += static_cast<char>((i * 131 + 7) % 256);
  return bytes;
}

struct ReferenceCase {
  std::string name;
  std::string content;  // reference.xml; unused when `directory`
  bool directory;       // reference.xml is a directory
  bool loads;           // the catalogue is taken
};

void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }

std::vector<ReferenceCase> ReferenceCases() {
  const std::string whole = Catalogue(kSupported);
  return {
      {"Truncated", whole.substr(0, whole.size() / 2), false, false},
      {"Empty", "", false, false},
      {"Binary", Binary(), false, false},
      {"EntityBombInAnAttribute", EntityBomb("<device_id value=\"&lol9;\"/>"), false, false},
      {"EntityBombInText", EntityBomb("<model>&lol9;</model>"), false, false},
      {"ExternalEntity",
       std::string(kHead) + "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hba.conf\">]>\n"
                            "<tarvel_fchba_reference><devices><device><device_id value=\"&x;\"/></device></devices>"
                            "</tarvel_fchba_reference>\n",
       false, false},
      {"NestedDeeperThanTheParserGoes",
       std::string(kHead) + "<tarvel_fchba_reference>" + [] {
         std::string nested;
         for (int i = 0; i < 100000; ++i) nested += "<a>";
         for (int i = 0; i < 100000; ++i) nested += "</a>";
         return nested;
       }() + "</tarvel_fchba_reference>\n",
       false, false},
      {"Directory", "", true, false},
      {"EightMegabytes", HugeCatalogue(), false, true},
  };
}

using ReferenceFaultTest = e2e::ServerCaseTest<ReferenceCase>;

TEST_P(ReferenceFaultTest, UnusableCatalogueEndsTheRunQuickly) {
  const ReferenceCase& c = GetParam();
  ASSERT_TRUE(m_server.Layout(OneAdapterScenario())) << m_server.Error();
  const std::string path = m_server.ServerDir() + "/package/reference.xml";
  if (c.directory) {
    ASSERT_EQ(0, mkdir(path.c_str(), 0755));
  } else {
    WriteWholeFile(path, c.content);
  }

  const SimRun run = m_server.RunProgram("fwrun", {"/d", "discovery.xml"});

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_FALSE(run.timedOut);
  EXPECT_TRUE(e2e::NoSanitizerReport(run.err));
  EXPECT_LT(run.seconds, 20.0);
  EXPECT_LT(run.maxRssKb, 512L * 1024) << "peak memory in KiB";
  const std::string said = c.loads ? e2e::kSeparator + std::string(e2e::kLoaded) + e2e::kDiscoveryDone
                                   : e2e::kSeparator + std::string("Loading references...FAILED!\n");
  EXPECT_EQ(c.loads ? 3 : 7, run.exitCode) << run.err;
  EXPECT_EQ(said, run.out);
  EXPECT_EQ(said, m_server.Log());
  const std::string report = m_server.PackageFile("discovery.xml");
  if (c.loads) {
    EXPECT_EQ(std::vector<std::string>{"1657.0013.1657.0014"}, e2e::ReportValues(report, "device_id"));
    EXPECT_EQ("", run.err);
  } else {
    EXPECT_EQ("", report) << "no report without a catalogue";
  }
}

INSTANTIATE_TEST_SUITE_P(Reference, ReferenceFaultTest, ::testing::ValuesIn(ReferenceCases()), e2e::CaseName());

}  // namespace
