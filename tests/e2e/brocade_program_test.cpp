// SPDX-License-Identifier: Apache-2.0
// The Brocade program end to end: the unchanged build/fwrun on simulated
// servers, checked by exit code, console, log, discovery report and what the
// stand-in bcu was asked to do.
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e_run.h"
#include "support/sim_server.h"
#include "support/temp_dir.h"
#include "support/usage_text.h"

namespace {

using e2e::BcuFlashMessages;
using e2e::BcuOutput;
using e2e::BrocadeServer;
using e2e::kDiscoveryDone;
using e2e::kLoaded;
using e2e::kNoioctlCall;
using e2e::kSeparator;
using e2e::WithEngineOutput;

// Two supported adapters; the second key in upper case, as catalogues may write it.
const std::string kReference = e2e::Catalogue({
    // device id, model, firmware, bios, boot, duration
    {"1657.0013.1657.0014", "425", "3.0.1.0", "3.0.1.0", "3.0.1.0", "120"},
    {"1657.0017.1657.001A", "1860", "3.2.3.0", "3.2.3.0", "3.2.3.0", "90"},
});

// Adapters, each on its own PCI bus so that any subset can share a server.
// Boot code 3.0.0.0 where the catalogue carries 3.0.1.0: an upgrade is due.
const char kDueAdapter[] =
    "[adapter]\nname = Brocade-425-0\nmodel = 425\noption-rom = 3.0.0.0\n"
    "ids = 1657:0013\nsubsystem = 1657:0014\npci = 0000:05:00.0\n";
// A Brocade device the catalogue does not list.
const char kUnknownAdapter[] =
    "[adapter]\nname = Brocade-1020-0\nmodel = 1020\noption-rom = 3.0.0.0\n"
    "ids = 1657:0021\nsubsystem = 1657:0022\npci = 0000:06:00.0\n";
// Boot code equal to the catalogue's, behind a bridge, reported with a prefix.
const char kCurrentAdapter[] =
    "[adapter]\nname = Brocade-1860-0\nmodel = 1860\noption-rom = \"ver 3.2.3.0\"\n"
    "ids = 1657:0017\nsubsystem = 1657:001a\npci = 0000:07:00.1\nbridge = 0000:00:03.0\n";
// Boot code newer than the catalogue's.
const char kNewerAdapter[] =
    "[adapter]\nname = Brocade-1860-1\nmodel = 1860\noption-rom = 3.3.0.0\n"
    "ids = 1657:0017\nsubsystem = 1657:001a\npci = 0000:08:00.0\n";

// Boot code 13.0.0.0, newer than the catalogue's 3.0.1.0: its first number is
// read whole, so nothing is due (read as 3.0.0.0 it was flashed back).
const char kTwoDigitAdapter[] =
    "[adapter]\nname = Brocade-425-1\nmodel = 425\noption-rom = \"BIOS 13.0.0.0\"\n"
    "ids = 1657:0013\nsubsystem = 1657:0014\npci = 0000:09:00.0\n";

const std::string kThreeAdapters = std::string(kDueAdapter) + kUnknownAdapter + kCurrentAdapter;

// Where the PCI data of an adapter comes from, when not from the vendor
// library at its fixed place.
const char kHbaLibraryIsVendorLibrary[] =  // the HBA library's own path names the vendor library
    "[library brocade]\nfile = /usr/lib/bfahbaapi_sim.so\n";
const char* const kNoVendorLibrary = e2e::kBrocadeLibrary;

// ---------------------------------------------------------------------------
// Self-discovery: the report, whichever way the PCI data is read.

struct ReportCase {
  const char* name;
  const char* libraries;  // nullptr: the vendor library at its fixed place
  const char* golden;     // below tests/fixtures/e2e/brocade
};

const ReportCase kReportCases[] = {
    {"VendorLibraryApart", nullptr, "discovery_three_adapters.xml"},
    {"HbaLibraryIsVendorLibrary", kHbaLibraryIsVendorLibrary, "discovery_three_adapters.xml"},
    // Without PCI data no adapter matches the catalogue; the report still comes.
    {"NoVendorLibrary", kNoVendorLibrary, "discovery_none_supported.xml"},
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

using BrocadeDiscoveryTest = e2e::ServerCaseTest<ReportCase>;

TEST_P(BrocadeDiscoveryTest, ReportMatchesGoldenFile) {
  const ReportCase& c = GetParam();
  e2e::Scenario scenario = BrocadeServer(kThreeAdapters);
  if (c.libraries != nullptr) scenario.WithLibraries(c.libraries);
  ASSERT_TRUE(m_server.Layout(scenario.Text(), kReference)) << m_server.Error();

  const SimRun run = m_server.RunProgram("fwrun", {"/d", "discovery.xml"});

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_EQ(3, run.exitCode) << run.err;
  const std::string said = std::string(kSeparator) + kLoaded + kDiscoveryDone;
  EXPECT_EQ(said, run.out);
  EXPECT_EQ(said, m_server.Log());
  EXPECT_EQ("", run.err);
  EXPECT_EQ(e2e::Golden(std::string("brocade/") + c.golden), m_server.PackageFile("discovery.xml")) << c.golden;
  EXPECT_EQ("", m_server.PackageFile("engine-calls.txt")) << "self-discovery must not flash";
  EXPECT_EQ(-1, e2e::FileMode(m_server.ServerDir() + "/package/bcu")) << "bcu copied without a flash";
}

INSTANTIATE_TEST_SUITE_P(Routes, BrocadeDiscoveryTest, ::testing::ValuesIn(kReportCases), e2e::CaseName());

using BrocadeReportTest = e2e::ServerTest;

TEST_F(BrocadeReportTest, ReportThatCannotBeWrittenIsReportedAsFailed) {
  ASSERT_TRUE(m_server.Layout(BrocadeServer(kThreeAdapters).Text(), kReference)) << m_server.Error();

  const SimRun run = m_server.RunProgram("fwrun", {"/d", "missing/discovery.xml"});

  EXPECT_EQ(3, run.exitCode) << run.err;
  const std::string said = std::string(kSeparator) + kLoaded + "Generating self-discovery XML...FAILED!\n";
  EXPECT_EQ(said, run.out);
  EXPECT_EQ(said, m_server.Log());
  EXPECT_EQ("", m_server.PackageFile("engine-calls.txt"));
}

// ---------------------------------------------------------------------------
// Update runs.

// How the package differs from what the layout tool puts there.
enum class Package {
  kAsLaidOut,
  kNoReference,        // no reference.xml
  kBcuNotExecutable,   // noioctl/bcu unpacked without execute bits
  kBcuKillsItsShell,   // noioctl/bcu ends the shell that runs it with SIGUSR1 (SIGTERM it ignores)
};

// An engine of the case's own: it prints one line, leaves no call record and
// ends the shell that runs it (the program runs bcu through sh -c, so the
// engine's parent is that shell), which the program then sees die by a signal.
const char kOwnEngineLine[] = "bcu: writing boot code\n";
const char kBcuKillsItsShell[] = "#!/bin/sh\necho 'bcu: writing boot code'\nkill -USR1 $PPID\nexit 0\n";

struct UpdateCase {
  const char* name;
  std::string scenario;
  std::vector<std::string> args;
  Package package;
  std::string said;          // after the separator, as on the console (nothing when silent)
  std::string engineOutput;  // what the engine wrote; only the log has it
  int exitCode;
};

std::vector<UpdateCase> UpdateCases() {
  const std::string three = BrocadeServer(kThreeAdapters).Text();
  const std::string current = BrocadeServer(std::string(kCurrentAdapter) + kNewerAdapter).Text();
  const std::string unknown = BrocadeServer(kUnknownAdapter).Text();
  const std::string none = BrocadeServer("").Text();
  const std::string nothingDone = std::string(kLoaded) + e2e::kNothingDone;
  const std::string flashed = kLoaded + BcuFlashMessages(0, 1);
  return {
      {"UpgradeDueRunsBcuOnce", three, {}, Package::kAsLaidOut, flashed, BcuOutput(), 1},
      {"SilentRunStillLogsEverything", three, {"/s"}, Package::kAsLaidOut, flashed, BcuOutput(), 1},
      {"PackageBcuWithoutExecuteBits", three, {}, Package::kBcuNotExecutable, flashed, BcuOutput(), 1},
      {"BcuFailureGivesSeven", BrocadeServer(kThreeAdapters).WithEngine({2}).Text(), {}, Package::kAsLaidOut,
       kLoaded + BcuFlashMessages(2, 7), BcuOutput({2}), 7},
      // The system shell that runs bcu reports its death by SIGKILL into the log too.
      {"BcuKilledBySignalGivesSeven", BrocadeServer(kThreeAdapters).WithEngine({0, 9}).Text(), {},
       Package::kAsLaidOut, kLoaded + BcuFlashMessages(128 + 9, 7), BcuOutput({0, 9}), 7},
      {"ShellOfBcuKilledBySignalGivesSeven", three, {}, Package::kBcuKillsItsShell,
       kLoaded + BcuFlashMessages(128 + 10, 7), kOwnEngineLine, 7},
      {"RewriteAndDowngradeOnlyDoNothing", current, {}, Package::kAsLaidOut, nothingDone, "", 3},
      {"ForcedRewriteAndDowngradeFlash", current, {"/f"}, Package::kAsLaidOut, flashed, BcuOutput(), 1},
      {"TwoDigitVersionIsNewerThanTheCatalogues", BrocadeServer(kTwoDigitAdapter).Text(), {}, Package::kAsLaidOut,
       nothingDone, "", 3},
      {"UnsupportedAdapterOnlyDoesNothing", unknown, {}, Package::kAsLaidOut, nothingDone, "", 3},
      {"ForcedWithoutSupportedAdapter", unknown, {"/f"}, Package::kAsLaidOut,
       std::string(kLoaded) + e2e::kNoSupportedHardware, "", 3},
      {"NoAdapterAtAll", none, {}, Package::kAsLaidOut,
       std::string(kLoaded) + e2e::kNoAdapters, "", 7},
      {"NoAdapterSelfDiscoveryWritesNoReport", none, {"/d", "discovery.xml"}, Package::kAsLaidOut,
       std::string(kLoaded) + e2e::kNoAdapters, "", 7},
      {"NoReferenceFile", three, {}, Package::kNoReference, "Loading references...FAILED!\n", "", 7},
      {"ForcedNoReferenceFile", three, {"/f"}, Package::kNoReference, "Loading references...FAILED!\n", "", 7},
  };
}

void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class BrocadeUpdateTest : public e2e::ServerCaseTest<UpdateCase> {
 protected:
  // Lays the server out and changes its package as the case asks.
  void Prepare(const UpdateCase& c) {
    ASSERT_TRUE(m_server.Layout(c.scenario, c.package == Package::kNoReference ? "" : kReference))
        << m_server.Error();
    const std::string bcu = m_server.ServerDir() + "/package/noioctl/bcu";
    switch (c.package) {
      case Package::kBcuNotExecutable:
        ASSERT_EQ(0, chmod(bcu.c_str(), 0644));
        break;
      case Package::kBcuKillsItsShell:
        WriteWholeFile(bcu, kBcuKillsItsShell);
        break;
      default:
        break;
    }
  }
};

TEST_P(BrocadeUpdateTest, ExitCodeConsoleLogAndEngine) {
  const UpdateCase& c = GetParam();
  Prepare(c);
  if (HasFatalFailure()) return;

  const SimRun run = m_server.RunProgram("fwrun", c.args);

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_EQ(c.exitCode, run.exitCode) << run.err;
  EXPECT_EQ(e2e::Silent(c.args) ? "" : kSeparator + c.said, run.out);
  EXPECT_EQ(kSeparator + WithEngineOutput(c.said, c.engineOutput), m_server.Log());
  EXPECT_TRUE(e2e::StderrAsSaid("fwrun", c.said, run.err));

  const bool flashed = c.said.find("Executing flash engine") != std::string::npos;
  const bool standIn = c.package == Package::kAsLaidOut || c.package == Package::kBcuNotExecutable;
  EXPECT_EQ(flashed && standIn ? kNoioctlCall : "", m_server.PackageFile("engine-calls.txt"));
  const int mode = e2e::FileMode(m_server.ServerDir() + "/package/bcu");
  EXPECT_EQ(flashed, mode >= 0) << "./bcu is copied exactly when the flash runs";
  if (flashed && mode >= 0) {
    EXPECT_EQ(0755, mode) << "./bcu must be executable and not world-writable";
  }
  EXPECT_EQ("", m_server.PackageFile("discovery.xml")) << "no report outside a successful self-discovery";
}

INSTANTIATE_TEST_SUITE_P(Cases, BrocadeUpdateTest, ::testing::ValuesIn(UpdateCases()), e2e::CaseName());

// ---------------------------------------------------------------------------
// Command lines that end the process before the run: the log file is created
// all the same, and nothing is written to it. The server has an upgrade due,
// so a mistyped option of ours that were ignored would flash.

struct StopCase {
  std::vector<std::string> args;
  bool parseError;
  int exitCode;
  std::string err;  // standard error, whole
};

using BrocadeCommandLineTest = e2e::ServerTest;

TEST_F(BrocadeCommandLineTest, UsageAndParseErrorCreateAnEmptyLog) {
  const std::string usage = kUsageText;
  const StopCase cases[] = {
      {{"/h"}, false, 3, ""},
      {{"/s", "-h", "/d"}, false, 3, ""},  // usage even when silent; nothing after /h is examined
      {{"/d"}, true, 7, ""},
      {{"/f", "/s", "-d"}, true, 7, ""},
      {{"--lsit"}, true, 7, "fwrun: unknown option '--lsit' (did you mean --list?)\n"},
      {{"/s", "--dry-run"}, true, 7, "fwrun: unknown option '--dry-run'\n"},
      {{"--list=all", "--help"}, true, 7, "fwrun: unknown option '--list=all' (did you mean --list?)\n"},
      {{"--silent", "--silnet"}, true, 7,
       "fwrun: ignoring unknown option '--silent'\nfwrun: unknown option '--silnet'\n"},
  };
  for (const StopCase& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    SimServer server;
    ASSERT_TRUE(server.Layout(BrocadeServer(kThreeAdapters).Text(), kReference)) << server.Error();

    const SimRun run = server.RunProgram("fwrun", c.args);

    EXPECT_EQ(c.exitCode, run.exitCode) << label << run.err;
    EXPECT_EQ(usage + (c.parseError ? "ERROR! : Failed to parse command line\n" : ""), run.out) << label;
    EXPECT_EQ(c.err, run.err) << label;
    EXPECT_NE(-1, e2e::FileMode(server.ServerDir() + "/var/zvr/Component.log")) << label;
    EXPECT_EQ("", server.Log()) << label;
    EXPECT_EQ("", server.PackageFile("engine-calls.txt")) << label;
  }
}

// The options update managers pass that are none of ours ("/S", "--silent",
// "/x") are ignored: the run goes on as without them, an update that flashes,
// and standard error names each as ignored.
TEST_F(BrocadeCommandLineTest, UpdateManagersOptionsAreIgnored) {
  ASSERT_TRUE(m_server.Layout(BrocadeServer(kThreeAdapters).Text(), kReference)) << m_server.Error();

  const SimRun run = m_server.RunProgram("fwrun", {"/S", "--silent", "/x"});

  EXPECT_EQ(1, run.exitCode) << run.err;
  const std::string said = kLoaded + BcuFlashMessages(0, 1);
  EXPECT_EQ(kSeparator + said, run.out);
  EXPECT_EQ(kSeparator + WithEngineOutput(said, BcuOutput()), m_server.Log());
  EXPECT_EQ(
      "fwrun: ignoring unknown option '/S'\nfwrun: ignoring unknown option '--silent'\n"
      "fwrun: ignoring unknown option '/x'\n",
      run.err);
  EXPECT_EQ(std::string(kNoioctlCall), m_server.PackageFile("engine-calls.txt"));
}

// ---------------------------------------------------------------------------
// The log across runs.

using BrocadeLogTest = e2e::ServerTest;

TEST_F(BrocadeLogTest, EachRunAppendsAfterThePreviousOne) {
  ASSERT_TRUE(m_server.Layout(BrocadeServer(kThreeAdapters).Text(), kReference)) << m_server.Error();

  const int discovery = m_server.RunProgram("fwrun", {"/d", "discovery.xml"}).exitCode;
  const int update = m_server.RunProgram("fwrun").exitCode;
  const int again = m_server.RunProgram("fwrun", {"/s"}).exitCode;

  EXPECT_EQ(3, discovery);
  EXPECT_EQ(1, update);
  EXPECT_EQ(3, again) << "the flash wrote the package's version: nothing is due any more";
  const std::string updateLog = kSeparator + WithEngineOutput(kLoaded + BcuFlashMessages(0, 1), BcuOutput());
  EXPECT_EQ(kSeparator + std::string(kLoaded) + kDiscoveryDone + updateLog + kSeparator + kLoaded + e2e::kNothingDone,
            m_server.Log());
  EXPECT_EQ(std::string(kNoioctlCall), m_server.PackageFile("engine-calls.txt"));
}

}  // namespace
