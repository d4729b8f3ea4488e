// SPDX-License-Identifier: Apache-2.0
// The Emulex program end to end: the unchanged build/fwrun-emulex on simulated
// servers whose package holds an Emulex kit archive, checked by exit code,
// console, log, discovery report, the unpacked kit and what the stand-in
// elxflash.sh was asked to do.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e_run.h"
#include "support/sim_server.h"
#include "support/temp_dir.h"

namespace {

using e2e::EmulexServer;
using e2e::EngineEnd;

const char kProgram[] = "fwrun-emulex";
const char kKitBanner[] = "Simulated Emulex standalone flash kit";
const char kKit[] = "elxflashStandaloneFcsim";  // the layout's kit, unpacked into the package
const char kPrepared[] = "Preparing the Emulex Kit...done\n";
const char kRedirection[] =
    "1>> /var/zvr/Component.log 2>> /var/zvr/Component.log 3>> /var/zvr/Component.log";

// The LPe12002's firmware is written without dots here, as some catalogues do.
const std::string kReference = e2e::Catalogue({
    // device id, model, firmware, bios, boot, duration, type
    {"10DF.F100.10DF.F100", "LPe12002", "201a12", "5.10a1", "5.10a1", "300"},
    {"19A2.0714.10DF.E602", "OCe11102", "4.1.402.20", "4.1.402.20", "4.1.402.20", "420", "CNA"},
    {"10DF.FE00.10DF.FE00", "LPe11002", "2.82a4", "5.02a1", "5.02a1", "240"},
});

// Query lines of the kit, as scenario lines.
// Versions behind a two-character tag; boot code older than the catalogue's.
const char kLpe12002[] =
    "query-line = \"HBA=LPe12002-M8, Port WWN=10:00:00:00:c9:aa:bb:01, PCI ID=F100, VID=10DF, SSID=F100, "
    "SVID=10DF, Firmware=US2.01a12, Boot Code=UB5.03a1, Driver=8.3.5\"\n";
// The same adapter with the catalogue's versions.
const char kCurrentLpe12002[] =
    "query-line = \"HBA=LPe12002-M8, PCI ID=F100, VID=10DF, SSID=F100, SVID=10DF, Firmware=US2.01a12, "
    "Boot Code=UB5.10a1\"\n";
// Whole versions and no boot version at all; a device id of three digits.
const char kOce11102[] =
    "query-line = \"HBA=OCe11102-FM, PCI ID=714, VID=19A2, SSID=E602, SVID=10DF, Firmware=4.1.402.20, "
    "Boot Code=4.1.402.20\"\n";
// The same adapter with older firmware, which carries its boot code too.
const char kOlderOce11102[] =
    "query-line = \"HBA=OCe11102-FM, PCI ID=714, VID=19A2, SSID=E602, SVID=10DF, Firmware=4.1.300.1, "
    "Boot Code=4.1.300.1\"\n";
const char kNoAdapterLine[] = "query-line = \"Emulex elxflash standalone query, 5 adapters\"\n";
// An adapter the catalogue does not list.
const char kLp9002[] =
    "query-line = \"HBA=LP9002, PCI ID=F900, VID=10DF, SSID=F900, SVID=10DF, Firmware=GS3.92a2, "
    "Boot Code=HB1.71a0\"\n";
// Versions of one character: nothing left after the tag.
const char kLpe11002[] =
    "query-line = \"HBA=LPe11002, PCI ID=FE00, VID=10DF, SSID=FE00, SVID=10DF, Firmware=Z, Boot Code=Y\"\n";

// The LPe12002 line, due for an upgrade, followed by ordinary fields up to
// `length` bytes: a backtracking match needs time that grows with the square
// of the line, and the engine's limit dropped it from about 3.6 KB on.
std::string LongLpe12002(std::size_t length) {
  std::string line =
      "HBA=LPe12002-M8, PCI ID=F100, VID=10DF, SSID=F100, SVID=10DF, Firmware=US2.01a12, Boot Code=UB5.03a1";
  for (int i = 1; line.size() < length; ++i) line += ", Field" + std::to_string(i) + "=v";
  return "query-line = \"" + line + "\"\n";
}

const std::string kFiveLines = std::string(kLpe12002) + kOce11102 + kNoAdapterLine + kLp9002 + kLpe11002;

std::string Command(const std::string& option) {
  return std::string("./elxflashStandalone*/lx/elxflash.sh  ") + option + " " + kRedirection;
}

// The program's messages from the flash decision on, and the log's, for the
// script run with `option`.
std::string Flashed(const std::string& option, int engineCode, int result) {
  return e2e::FlashMessages(Command(option), engineCode, result);
}
std::string Logged(const std::string& messages, const std::string& option, const EngineEnd& end) {
  return e2e::WithEngineOutput(messages, e2e::StandInOutput(kKitBanner, option, end));
}

// The kit as the run left it: the script's mode and the images copied into it.
std::string KitState(const SimServer& server) {
  const std::string kit = server.ServerDir() + "/package/" + kKit;
  return "script " + std::to_string(e2e::FileMode(kit + "/lx/elxflash.sh")) + ", boot image " +
         ReadWholeFile(kit + "/boot/fcsim_boot.prg") + ", firmware image " +
         ReadWholeFile(kit + "/firmware/fcsim_fw.grp");
}
const char kKitReady[] =
    "script 493, boot image FCSIM BOOT IMAGE\n, firmware image FCSIM FIRMWARE IMAGE\n";  // 493 = 0755

// ---------------------------------------------------------------------------
// Self-discovery: two items per supported adapter, from the query lines.

using EmulexDiscoveryTest = e2e::ServerTest;

TEST_F(EmulexDiscoveryTest, ReportMatchesGoldenFile) {
  ASSERT_TRUE(m_server.Layout(EmulexServer(kFiveLines).Text(), kReference)) << m_server.Error();

  const SimRun run = m_server.RunProgram(kProgram, {"/d", "discovery.xml"});

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_EQ(3, run.exitCode) << run.err;
  const std::string said = std::string(e2e::kSeparator) + e2e::kLoaded + kPrepared + e2e::kDiscoveryDone;
  EXPECT_EQ(said, run.out);
  EXPECT_EQ(said, m_server.Log());
  EXPECT_EQ("", run.err);
  EXPECT_EQ(e2e::Golden("emulex/discovery_five_lines.xml"), m_server.PackageFile("discovery.xml"));
  EXPECT_EQ("elxflash.sh /q\n", m_server.PackageFile("engine-calls.txt")) << "self-discovery must not flash";
  EXPECT_EQ(kKitReady, KitState(m_server));
}

// ---------------------------------------------------------------------------
// Update runs: the decision, and the option that reaches the script.

struct UpdateCase {
  const char* name;
  std::string scenario;
  std::vector<std::string> args;
  std::string said;    // after the separator, as on the console (nothing when silent)
  std::string option;  // what the script flashed with; "" when it did not flash
  int exitCode;
};

std::vector<UpdateCase> UpdateCases() {
  const std::string five = EmulexServer(kFiveLines).Text();
  const std::string current = EmulexServer(kCurrentLpe12002).Text();
  const std::string unknown = EmulexServer(std::string(kNoAdapterLine) + kLp9002).Text();
  const std::string prepared = std::string(e2e::kLoaded) + kPrepared;
  return {
      {"UpgradeDueUpdates", five, {}, prepared + Flashed("/update", 0, 1), "/update", 1},
      {"Silent", five, {"/s"}, prepared + Flashed("/update", 0, 1), "/update", 1},
      {"ForcedUsesF", five, {"/f"}, prepared + Flashed("/f", 0, 1), "/f", 1},
      {"ForcedByG", five, {"-g"}, prepared + Flashed("/f", 0, 1), "/f", 1},
      {"RewriteOnlyDoesNothing", current, {}, prepared + e2e::kNothingDone, "", 3},
      // An OCe's boot item follows its firmware: a current one is left alone
      // (it was flashed on every run), an older one is flashed.
      {"CurrentOCeDoesNothing", EmulexServer(kOce11102).Text(), {}, prepared + e2e::kNothingDone, "", 3},
      {"OlderOCeUpdates", EmulexServer(kOlderOce11102).Text(), {}, prepared + Flashed("/update", 0, 1), "/update", 1},
      {"ForcedRewriteFlashes", current, {"/e"}, prepared + Flashed("/f", 0, 1), "/f", 1},
      {"UnsupportedLinesOnlyDoNothing", unknown, {}, prepared + e2e::kNothingDone, "", 3},
      {"ForcedWithoutSupportedAdapter", unknown, {"/f"}, prepared + e2e::kNoSupportedHardware, "", 3},
      {"EmptyQueryForced", EmulexServer("").Text(), {"/f"}, prepared + e2e::kNoSupportedHardware, "", 3},
      {"LineOfThreeHundredMoreFieldsUpdates", EmulexServer(LongLpe12002(3600)).Text(), {}, prepared + Flashed("/update", 0, 1),
       "/update", 1},
      {"LineOf64KiBUpdates", EmulexServer(LongLpe12002(65536)).Text(), {}, prepared + Flashed("/update", 0, 1), "/update", 1},
  };
}

void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

using EmulexUpdateTest = e2e::ServerCaseTest<UpdateCase>;

TEST_P(EmulexUpdateTest, ExitCodeConsoleLogAndScript) {
  const UpdateCase& c = GetParam();
  ASSERT_TRUE(m_server.Layout(c.scenario, kReference)) << m_server.Error();

  const SimRun run = m_server.RunProgram(kProgram, c.args);

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_EQ(c.exitCode, run.exitCode) << run.err;
  EXPECT_EQ(e2e::Silent(c.args) ? "" : e2e::kSeparator + c.said, run.out);
  EXPECT_EQ("", run.err);
  const bool flashed = !c.option.empty();
  EXPECT_EQ(e2e::kSeparator + (flashed ? Logged(c.said, c.option, {}) : c.said), m_server.Log());
  // After a flash the kit's query runs again: the check that it took.
  EXPECT_EQ("elxflash.sh /q\n" + (flashed ? "elxflash.sh " + c.option + "\nelxflash.sh /q\n" : ""),
            m_server.PackageFile("engine-calls.txt"));
  EXPECT_EQ(kKitReady, KitState(m_server)) << "the kit is prepared before any decision";
}

INSTANTIATE_TEST_SUITE_P(Cases, EmulexUpdateTest, ::testing::ValuesIn(UpdateCases()), e2e::CaseName());

// ---------------------------------------------------------------------------
// The script's exit code, through the real program, to the run's exit code.

using EmulexExitCodeTest = e2e::ServerCaseTest<e2e::ExitCase>;

TEST_P(EmulexExitCodeTest, ScriptExitCodeBecomesTheRunsResult) {
  const e2e::ExitCase& c = GetParam();
  ASSERT_TRUE(m_server.Layout(EmulexServer(kFiveLines).WithEngine(c.end).Text(), kReference)) << m_server.Error();

  const SimRun run = m_server.RunProgram(kProgram);

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_EQ(c.result, run.exitCode);
  const std::string said = std::string(e2e::kLoaded) + kPrepared + Flashed("/update", c.end.Seen(), c.result);
  EXPECT_EQ(e2e::kSeparator + said, run.out);
  EXPECT_EQ(e2e::kSeparator + Logged(said, "/update", c.end), m_server.Log());
  EXPECT_EQ(std::string("elxflash.sh /q\nelxflash.sh /update\n") + (c.end.Checked() ? "elxflash.sh /q\n" : ""),
            m_server.PackageFile("engine-calls.txt"));
}

INSTANTIATE_TEST_SUITE_P(Script, EmulexExitCodeTest,
                         ::testing::ValuesIn(e2e::WithKilledEngines({
                             {{0}, 1}, {{1}, 3}, {{16}, 3}, {{4}, 7}, {{8}, 8},
                             {{15}, 7}, {{7}, 7}, {{17}, 17}, {{127}, 127},
                         })),
                         e2e::EngineEndName());

// ---------------------------------------------------------------------------
// The kit across runs and without a kit.

// A second run unpacks the kit again over the first one's, without waiting
// for an answer to an overwrite question (standard input is /dev/null) and
// without keeping what the first run left.
using EmulexKitTest = e2e::ServerTest;

TEST_F(EmulexKitTest, SecondRunUnpacksTheKitAfresh) {
  m_server.SetTimeout(30);
  EngineEnd changesNothing;  // so that the second run has a flash to do too
  changesNothing.writes = false;
  ASSERT_TRUE(m_server.Layout(EmulexServer(kFiveLines).WithEngine(changesNothing).Text(), kReference))
      << m_server.Error();
  const SimRun first = m_server.RunProgram(kProgram);
  ASSERT_FALSE(first.SetupFailed()) << first.err;
  ASSERT_EQ(1, first.exitCode) << first.err;

  // What the first run left, spoilt: no query lines, a script that fails.
  const std::string kit = m_server.ServerDir() + "/package/" + kKit;
  WriteWholeFile(kit + "/lx/query.txt", "");
  WriteWholeFile(kit + "/lx/elxflash.sh", "#!/bin/sh\nexit 99\n");

  const SimRun second = m_server.RunProgram(kProgram, {"/s"});

  ASSERT_FALSE(second.timedOut) << "unzip waited for an answer";
  ASSERT_FALSE(second.SetupFailed()) << second.err;
  EXPECT_EQ(1, second.exitCode) << second.err;
  EXPECT_EQ("", second.out);
  EXPECT_NE(std::string::npos, second.err.find("the flash was not verified")) << second.err;
  const std::string run = e2e::kSeparator + Logged(std::string(e2e::kLoaded) + kPrepared + Flashed("/update", 0, 1),
                                                   "/update", changesNothing);
  EXPECT_EQ(run + run, m_server.Log());
  const std::string calls = "elxflash.sh /q\nelxflash.sh /update\nelxflash.sh /q\n";
  EXPECT_EQ(calls + calls, m_server.PackageFile("engine-calls.txt"));
  EXPECT_EQ(kKitReady, KitState(m_server));
}

// What the kit wrote into itself outlives the kit: files and directories of
// root's that the archive does not hold go into the freshly unpacked kit
// (made go-w); a link and another user's file do not, each named on standard
// error; nor does an image the package no longer carries. The run is as
// before.
TEST_F(EmulexKitTest, WhatTheKitWroteIntoItselfIsKept) {
  m_server.SetTimeout(30);
  ASSERT_TRUE(m_server.Layout(EmulexServer(kFiveLines).Text(), kReference)) << m_server.Error();
  const SimRun first = m_server.RunProgram(kProgram, {"/d", "discovery.xml"});
  ASSERT_FALSE(first.SetupFailed()) << first.err;
  ASSERT_EQ(3, first.exitCode) << first.err;

  const std::string kit = m_server.ServerDir() + "/package/" + kKit;
  WriteWholeFile(kit + "/lx/elxflash.log", "written by the kit\n");
  ASSERT_EQ(0, chmod((kit + "/lx/elxflash.log").c_str(), 0666));
  ASSERT_EQ(0, mkdir((kit + "/logs").c_str(), 0755));
  WriteWholeFile(kit + "/logs/1.txt", "first\n");
  ASSERT_EQ(0, symlink("/etc/passwd", (kit + "/lx/passwd").c_str()));
  WriteWholeFile(kit + "/firmware/dropped_from_the_package.grp", "OLD IMAGE\n");
  const bool root = geteuid() == 0;
  if (root) {
    WriteWholeFile(kit + "/lx/others.txt", "another user's\n");
    ASSERT_EQ(0, chown((kit + "/lx/others.txt").c_str(), 4321, 4321));
  }

  const SimRun second = m_server.RunProgram(kProgram, {"/d", "discovery.xml"});

  ASSERT_FALSE(second.SetupFailed()) << second.err;
  EXPECT_EQ(3, second.exitCode) << second.err;
  EXPECT_EQ(first.out, second.out);
  EXPECT_EQ("written by the kit\n", ReadWholeFile(kit + "/lx/elxflash.log"));
  EXPECT_EQ(0644, e2e::FileMode(kit + "/lx/elxflash.log"));
  EXPECT_EQ("first\n", ReadWholeFile(kit + "/logs/1.txt"));
  struct stat status {};
  ASSERT_EQ(0, lstat((kit + "/logs").c_str(), &status));
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(0755u, status.st_mode & 07777);
  EXPECT_NE(0, lstat((kit + "/lx/passwd").c_str(), &status));
  EXPECT_NE(0, lstat((kit + "/lx/others.txt").c_str(), &status));
  EXPECT_NE(0, lstat((kit + "/firmware/dropped_from_the_package.grp").c_str(), &status));
  EXPECT_EQ(kKitReady, KitState(m_server));
  const std::string dropped = std::string(kProgram) + ": Emulex kit: not carried into the new kit from the earlier one: ";
  EXPECT_NE(std::string::npos, second.err.find(dropped + "lx/passwd: a symlink\n")) << second.err;
  if (root) {
    EXPECT_NE(std::string::npos, second.err.find(dropped + "lx/others.txt: owned by uid 4321\n")) << second.err;
  }
  EXPECT_EQ(root ? 2u : 1u, e2e::Count(second.err, "\n")) << second.err;
}

// A kit that cannot be prepared fails the run, self-discovery and update
// alike: exit code 7, no report, no script run, nothing deleted; the reason
// goes to standard error.
enum class KitFault { kNone, kTwoArchives, kCorruptArchive, kOlderKitBeside, kImageThatCannotBeCopied };

struct KitFaultCase {
  const char* name;
  KitFault fault;
  std::vector<std::string> args;
  const char* reason;  // on standard error
};

void PrintTo(const KitFaultCase& c, std::ostream* os) { *os << c.name; }

const KitFaultCase kKitFaultCases[] = {
    {"NoKitDiscovery", KitFault::kNone, {"/d", "discovery.xml"}, "0 kit archives"},
    {"NoKitUpdate", KitFault::kNone, {}, "0 kit archives"},
    {"NoKitForced", KitFault::kNone, {"/f"}, "0 kit archives"},
    {"TwoArchivesDiscovery", KitFault::kTwoArchives, {"/d", "discovery.xml"}, "2 kit archives"},
    {"CorruptArchiveUpdate", KitFault::kCorruptArchive, {}, "unzip could not unpack"},
    {"OlderKitBesideDiscovery", KitFault::kOlderKitBeside, {"/d", "discovery.xml"}, "2 kit directories"},
    {"OlderKitBesideUpdate", KitFault::kOlderKitBeside, {}, "2 kit directories"},
    {"ImageThatCannotBeCopiedUpdate", KitFault::kImageThatCannotBeCopied, {},
     "the package's firmware images could not be copied"},
};

using EmulexKitFaultTest = e2e::ServerCaseTest<KitFaultCase>;

TEST_P(EmulexKitFaultTest, RunFailsWithSeven) {
  const KitFaultCase& c = GetParam();
  const bool noKit = c.fault == KitFault::kNone;
  ASSERT_TRUE(m_server.Layout(EmulexServer(kFiveLines).WithKit(noKit ? "none" : "").Text(), kReference))
      << m_server.Error();
  const std::string package = m_server.ServerDir() + "/package/";
  const std::string older = package + "elxflashStandaloneOld/lx/elxflash.sh";
  switch (c.fault) {
    case KitFault::kTwoArchives:
      WriteWholeFile(package + "elxflashStandaloneOld.zip", ReadWholeFile(package + kKit + ".zip"));
      break;
    case KitFault::kCorruptArchive:
      WriteWholeFile(package + kKit + ".zip", "not a zip archive\n");
      break;
    case KitFault::kOlderKitBeside:  // a script that would record a call if the shell ran it
      ASSERT_EQ(0, system(("mkdir -p " + package + "elxflashStandaloneOld/lx").c_str()));
      WriteWholeFile(older, "#!/bin/sh\necho \"old $*\" >> engine-calls.txt\n");
      ASSERT_EQ(0, chmod(older.c_str(), 0755));
      break;
    case KitFault::kImageThatCannotBeCopied:  // cp copies no directory without -r
      ASSERT_EQ(0, mkdir((package + "firmware/extra").c_str(), 0755));
      break;
    case KitFault::kNone:
      break;
  }

  const SimRun run = m_server.RunProgram(kProgram, c.args);

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_EQ(7, run.exitCode) << run.err;
  const std::string said =
      e2e::kSeparator + std::string(e2e::kLoaded) + "Preparing the Emulex Kit...FAILED!\n";
  EXPECT_EQ(said, run.out);
  EXPECT_EQ(said, m_server.Log());
  EXPECT_NE(std::string::npos, run.err.find("Emulex kit: " + std::string(c.reason))) << run.err;
  EXPECT_TRUE(e2e::NoSanitizerReport(run.err));
  EXPECT_EQ("", m_server.PackageFile("engine-calls.txt")) << "no script may run";
  EXPECT_EQ("", m_server.PackageFile("discovery.xml")) << "no report after a failed discovery";
  if (c.fault == KitFault::kOlderKitBeside) {
    EXPECT_EQ(0755, e2e::FileMode(older)) << "nothing is deleted";
  }
}

INSTANTIATE_TEST_SUITE_P(Kits, EmulexKitFaultTest, ::testing::ValuesIn(kKitFaultCases), e2e::CaseName());

// An empty boot/ or firmware/ is not a broken kit (an OCe package may carry
// no boot image): what is there is copied and the run goes on, discovery and
// update alike. It failed the kit with 7 and wrote no report.
struct EmptyImagesCase {
  const char* name;
  const char* image;  // removed from the package
  std::vector<std::string> args;
  std::string said;   // after the kit line
  const char* calls;
};

void PrintTo(const EmptyImagesCase& c, std::ostream* os) { *os << c.name; }

std::vector<EmptyImagesCase> EmptyImagesCases() {
  const char* flashCalls = "elxflash.sh /q\nelxflash.sh /update\nelxflash.sh /q\n";
  return {
      {"NoBootImageDiscovery", "boot/fcsim_boot.prg", {"/d", "discovery.xml"}, e2e::kDiscoveryDone,
       "elxflash.sh /q\n"},
      {"NoBootImageUpdate", "boot/fcsim_boot.prg", {}, Flashed("/update", 0, 1), flashCalls},
      {"NoFirmwareImageUpdate", "firmware/fcsim_fw.grp", {}, Flashed("/update", 0, 1), flashCalls},
  };
}

using EmulexEmptyImagesTest = e2e::ServerCaseTest<EmptyImagesCase>;

TEST_P(EmulexEmptyImagesTest, EmptyImageDirectoriesAreNotABrokenKit) {
  const EmptyImagesCase& c = GetParam();
  ASSERT_TRUE(m_server.Layout(EmulexServer(kFiveLines).Text(), kReference)) << m_server.Error();
  const std::string package = m_server.ServerDir() + "/package/";
  ASSERT_EQ(0, unlink((package + c.image).c_str()));

  const SimRun run = m_server.RunProgram(kProgram, c.args);

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_EQ(c.args.empty() ? 1 : 3, run.exitCode) << run.err;
  const std::string said = std::string(e2e::kSeparator) + e2e::kLoaded + kPrepared + c.said;
  EXPECT_EQ(said, run.out);
  EXPECT_EQ("", run.err);
  EXPECT_EQ(c.calls, m_server.PackageFile("engine-calls.txt"));
  EXPECT_EQ(c.args.empty(), m_server.PackageFile("discovery.xml").empty());
  // The other directory's image reached the kit.
  const std::string kit = package + kKit + "/";
  const bool bootRemoved = std::string(c.image).rfind("boot/", 0) == 0;
  EXPECT_NE("", ReadWholeFile(kit + (bootRemoved ? "firmware/fcsim_fw.grp" : "boot/fcsim_boot.prg")));
}

INSTANTIATE_TEST_SUITE_P(Kits, EmulexEmptyImagesTest, ::testing::ValuesIn(EmptyImagesCases()), e2e::CaseName());

}  // namespace
