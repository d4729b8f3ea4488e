// SPDX-License-Identifier: Apache-2.0
// The QLogic program end to end: the unchanged build/fwrun-qlogic on simulated
// servers whose adapters the QLogic vendor library serves, checked by exit
// code, console, log, discovery report and what the stand-in kxqlafwupdate
// was asked to do.
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e_run.h"
#include "support/sim_server.h"

namespace {

using e2e::EngineEnd;

const char kProgram[] = "fwrun-qlogic";
const char kTool[] = "Simulated QLogic update tool";

// The QLE2562 is listed by its full id, after a CNA with the same subsystem
// half: an adapter known only by that half takes the CNA's entry, the first
// that contains it, while one with its PCI data takes its own.
const std::string kReference = e2e::Catalogue({
    // device id, model, firmware, bios, boot, duration
    {"1077.2432.1077.0137", "QLE2462", "4.00.30", "1.24", "1.24", "120"},
    {"1077.8001.1077.015D", "QLE8152", "5.01.00", "2.16", "2.16", "240"},
    {"1077.2532.1077.015D", "QLE2562", "4.03.01", "2.02", "2.02", "180"},
});

// Adapters as the QLogic library names them (the layout's qlogic defaults:
// ids 1077:2532, subsystem 1077:015d). The HBA API's vendor-specific id
// carries the subsystem ids, which is all an adapter has without the vendor
// library's PCI data.
// Option ROM 1.28 (Build 5) where the package carries 2.02: an upgrade is due.
const char kDueAdapter[] =
    "[adapter]\noption-rom = 1.28 (Build 5)\nvendor-specific-id = 0x015d1077\n";
// A QLogic device that the catalogue does not list, not even by its subsystem half.
const char kUnknownAdapter[] =
    "[adapter]\nmodel = QLE2560\noption-rom = 2.00\nids = 1077:2031\nsubsystem = 1077:0241\n"
    "vendor-specific-id = 0x02411077\n";
// Its PCI data cannot be read, so it is known only by its subsystem half and
// takes the CNA's entry, whose version v.2.16 it carries. Last: a vendor
// library scan that meets its failure stops there.
const char kCurrentAdapter[] =
    "[adapter]\noption-rom = v.2.16\nvendor-specific-id = 0x015d1077\nfail = vendor-attributes\n";
// Option ROM newer than the package's QLE2562 version.
const char kNewerAdapter[] = "[adapter]\noption-rom = 2.10\nvendor-specific-id = 0x015d1077\n";

const std::string kThreeAdapters = std::string(kDueAdapter) + kUnknownAdapter + kCurrentAdapter;

// Where the PCI data come from: the QLogic vendor library at each of its
// fixed places (in /usr/lib unless the case says), or the HBA library itself
// when its path names the vendor library.
const std::string kVendorLibraryInLib64 =
    std::string(e2e::kQLogicLibrary) + "[vendor-library]\nfile = /usr/lib64/libqlsdm-x86_64.so\n";
const std::string kVendorLibraryInLibCim =
    std::string(e2e::kQLogicLibrary) + "[vendor-library]\nfile = /lib/cim/libqlsdm.so\n";
const char kHbaLibraryIsVendorLibrary[] = "[library qlogic]\nfile = /usr/lib/libqlsdm.so\n";
// Another vendor's library is no help to QLogic adapters.
const std::string kOnlyBrocadeVendorLibrary = std::string(e2e::kQLogicLibrary) + e2e::kBrocadeVendorLibrary;

// The program's messages from the flash decision on, and the log's, for the
// tool run with `options`.
std::string Flashed(const std::string& options, int engineCode, int result) {
  return e2e::FlashMessages("./kxqlafwupdate" + (options.empty() ? "" : " " + options), engineCode, result);
}
std::string Logged(const std::string& messages, const std::string& options, const EngineEnd& end) {
  return e2e::WithEngineOutput(messages, e2e::StandInOutput(kTool, options, end));
}

// ---------------------------------------------------------------------------
// Self-discovery: the report by each way of reading the PCI data. Without
// them every adapter is still found, by the subsystem half of its id.

struct ReportCase {
  const char* name;
  std::string libraries;  // empty: the vendor library in /usr/lib
  const char* golden;     // below tests/fixtures/e2e/qlogic
};

const ReportCase kReportCases[] = {
    {"VendorLibraryInUsrLib", "", "discovery_three_adapters.xml"},
    {"VendorLibraryInLib64", kVendorLibraryInLib64, "discovery_three_adapters.xml"},
    {"VendorLibraryInLibCim", kVendorLibraryInLibCim, "discovery_three_adapters.xml"},
    {"HbaLibraryIsVendorLibrary", kHbaLibraryIsVendorLibrary, "discovery_three_adapters.xml"},
    {"OnlyBrocadeVendorLibrary", kOnlyBrocadeVendorLibrary, "discovery_without_pci_data.xml"},
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

using QLogicDiscoveryTest = e2e::ServerCaseTest<ReportCase>;

TEST_P(QLogicDiscoveryTest, ReportMatchesGoldenFile) {
  const ReportCase& c = GetParam();
  e2e::Scenario scenario = e2e::QLogicServer(kThreeAdapters);
  if (!c.libraries.empty()) scenario.WithLibraries(c.libraries);
  ASSERT_TRUE(m_server.Layout(scenario.Text(), kReference)) << m_server.Error();

  const SimRun run = m_server.RunProgram(kProgram, {"/d", "discovery.xml"});

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_EQ(3, run.exitCode) << run.err;
  const std::string said = std::string(e2e::kSeparator) + e2e::kLoaded + e2e::kDiscoveryDone;
  EXPECT_EQ(said, run.out);
  EXPECT_EQ(said, m_server.Log());
  EXPECT_EQ("", run.err);
  EXPECT_EQ(e2e::Golden(std::string("qlogic/") + c.golden), m_server.PackageFile("discovery.xml")) << c.golden;
  EXPECT_EQ("", m_server.PackageFile("engine-calls.txt")) << "self-discovery must not flash";
  EXPECT_EQ(0644, e2e::FileMode(m_server.ServerDir() + "/package/kxqlafwupdate")) << "touched without a flash";
}

INSTANTIATE_TEST_SUITE_P(Routes, QLogicDiscoveryTest, ::testing::ValuesIn(kReportCases), e2e::CaseName());

// ---------------------------------------------------------------------------
// Update runs: the decision, and the options that reach the tool.

struct UpdateCase {
  const char* name;
  std::string scenario;
  std::vector<std::string> args;
  std::string said;     // after the separator, as on the console (nothing when silent)
  std::string options;  // what the tool was run with; "-" when it did not run
  int exitCode;
  std::string err = "";  // standard error when it is not what StderrAsSaid expects
};

// The adapter whose PCI data cannot be read takes the CNA's catalogue entry by
// its subsystem half; the tool flashes what its hardware really is, so the
// check after a forced flash finds another version than the one expected.
std::string NotVerifiedByItsSubsystemHalf(const std::string& adapter) {
  return std::string(kProgram) + ": the flash was not verified: " + adapter +
         " reports Boot BIOS ROM \"2.02\", the package carries 2.16 (some firmware reports its new version only "
         "after a reset: check again after the reboot)\n";
}

std::vector<UpdateCase> UpdateCases() {
  const std::string three = e2e::QLogicServer(kThreeAdapters).Text();
  const std::string current = e2e::QLogicServer(std::string(kNewerAdapter) + kCurrentAdapter).Text();
  const std::string unknown = e2e::QLogicServer(kUnknownAdapter).Text();
  const std::string loaded = e2e::kLoaded;
  const std::string flashed = loaded + Flashed("", 0, 1);
  const std::string guessedThird = NotVerifiedByItsSubsystemHalf("qlogic-qla2xxx-2");
  const std::string guessedSecond = NotVerifiedByItsSubsystemHalf("qlogic-qla2xxx-1");
  return {
      {"UpgradeDueRunsTheTool", three, {}, flashed, "", 1},
      {"Silent", three, {"/s"}, loaded + Flashed("/s", 0, 1), "/s", 1},
      {"Forced", three, {"/f"}, loaded + Flashed("/f", 0, 1), "/f", 1, guessedThird},
      {"SilentAndForced", three, {"/s", "/f"}, loaded + Flashed("/s /f", 0, 1), "/s /f", 1, guessedThird},
      {"ForcedAndSilentInOtherSpellings", three, {"-g", "-s"}, loaded + Flashed("/s /f", 0, 1),
       "/s /f", 1, guessedThird},
      {"ForcedByE", three, {"/e"}, loaded + Flashed("/f", 0, 1), "/f", 1, guessedThird},
      {"RewriteAndDowngradeOnlyDoNothing", current, {}, loaded + e2e::kNothingDone, "-", 3},
      {"ForcedRewriteAndDowngradeFlash", current, {"/f"}, loaded + Flashed("/f", 0, 1), "/f", 1, guessedSecond},
      {"UnsupportedAdapterOnlyDoesNothing", unknown, {}, loaded + e2e::kNothingDone, "-", 3},
      {"ForcedWithoutSupportedAdapter", unknown, {"/f"}, loaded + e2e::kNoSupportedHardware, "-", 3},
      {"NoAdapterAtAll", e2e::QLogicServer("").Text(), {"/f"}, loaded + e2e::kNoAdapters, "-", 7},
  };
}

void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

using QLogicUpdateTest = e2e::ServerCaseTest<UpdateCase>;

TEST_P(QLogicUpdateTest, ExitCodeConsoleLogAndTool) {
  const UpdateCase& c = GetParam();
  ASSERT_TRUE(m_server.Layout(c.scenario, kReference)) << m_server.Error();

  const SimRun run = m_server.RunProgram(kProgram, c.args);

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_EQ(c.exitCode, run.exitCode) << run.err;
  EXPECT_EQ(e2e::Silent(c.args) ? "" : e2e::kSeparator + c.said, run.out);
  if (c.err.empty()) {
    EXPECT_TRUE(e2e::StderrAsSaid(kProgram, c.said, run.err));
  } else {
    EXPECT_EQ(c.err, run.err);
  }
  const bool flashed = c.options != "-";
  EXPECT_EQ(e2e::kSeparator + (flashed ? Logged(c.said, c.options, {}) : c.said), m_server.Log());
  EXPECT_EQ(flashed ? "kxqlafwupdate" + (c.options.empty() ? "" : " " + c.options) + "\n" : "",
            m_server.PackageFile("engine-calls.txt"));
  EXPECT_EQ(flashed ? 0755 : 0644, e2e::FileMode(m_server.ServerDir() + "/package/kxqlafwupdate"))
      << "made executable, and not world-writable, exactly when the flash runs";
}

INSTANTIATE_TEST_SUITE_P(Cases, QLogicUpdateTest, ::testing::ValuesIn(UpdateCases()), e2e::CaseName());

// ---------------------------------------------------------------------------
// The tool's exit code, through the real program, to the run's exit code.

using QLogicExitCodeTest = e2e::ServerCaseTest<e2e::ExitCase>;

TEST_P(QLogicExitCodeTest, ToolExitCodeBecomesTheRunsResult) {
  const e2e::ExitCase& c = GetParam();
  ASSERT_TRUE(m_server.Layout(e2e::QLogicServer(kThreeAdapters).WithEngine(c.end).Text(), kReference))
      << m_server.Error();

  const SimRun run = m_server.RunProgram(kProgram);

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_EQ(c.result, run.exitCode);
  const std::string said = e2e::kLoaded + Flashed("", c.end.Seen(), c.result);
  EXPECT_EQ(e2e::kSeparator + said, run.out);
  EXPECT_EQ(e2e::kSeparator + Logged(said, "", c.end), m_server.Log());
  EXPECT_EQ("kxqlafwupdate\n", m_server.PackageFile("engine-calls.txt"));
  if (c.end.exitCode == 127) {
    // The tool ran and ended with the shell's "not found" code itself.
    EXPECT_EQ(std::string(kProgram) +
                  ": the flash engine exited 127 (not found or not runnable) (./kxqlafwupdate); its output, if "
                  "any, is in /var/zvr/Component.log\n",
              run.err);
  }
}

INSTANTIATE_TEST_SUITE_P(Tool, QLogicExitCodeTest,
                         ::testing::ValuesIn(e2e::WithKilledEngines({
                             {{0}, 1}, {{1}, 3}, {{9}, 7}, {{12}, 12}, {{127}, 127},
                             {{2}, 7}, {{17}, 7}, {{11}, 11}, {{18}, 18},
                         })),
                         e2e::EngineEndName());

using QLogicMissingToolTest = e2e::ServerTest;

// Nothing at all at the tool's path: the command still runs, and the shell's
// 127 is logged and passed through as the result.
TEST_F(QLogicMissingToolTest, NoToolAtItsPathIsTheShells127) {
  ASSERT_TRUE(m_server.Layout(e2e::QLogicServer(kThreeAdapters).Text(), kReference)) << m_server.Error();
  ASSERT_EQ(0, unlink((m_server.ServerDir() + "/package/kxqlafwupdate").c_str()));

  const SimRun run = m_server.RunProgram(kProgram);

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_EQ(127, run.exitCode) << run.err;
  EXPECT_EQ(e2e::kSeparator + std::string(e2e::kLoaded) + Flashed("", 127, 127), run.out);
  const std::string log = m_server.Log();
  const std::size_t executing = log.find(std::string(e2e::kFlashStarts) + "Executing flash engine: ./kxqlafwupdate\n");
  EXPECT_NE(std::string::npos, executing) << log;
  const std::string end = "Flash Engine exit code: 127\nFlash complete [127]\n";
  ASSERT_GE(log.size(), end.size());
  EXPECT_EQ(end, log.substr(log.size() - end.size())) << log;
  EXPECT_EQ("", m_server.PackageFile("engine-calls.txt"));
}

}  // namespace
