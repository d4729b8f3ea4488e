// SPDX-License-Identifier: Apache-2.0
// Faults a root run meets on a shared server, end to end, on the real
// programs: report paths that are URIs, links or FIFOs; a package directory
// other users may write to; a planted or stale ./bcu; two runs at once;
// signals during the flash and a console pipe closed early; adapter texts
// with bytes above 0x7F; host text files that never end; and files made under
// a umask of 000. (A log that is a link, a FIFO, another user's or on a full
// disk is in fault_output_test.cpp.)
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e_run.h"
#include "support/one_adapter_server.h"
#include "support/sim_server.h"
#include "support/temp_dir.h"

namespace {

using e2e::BcuOutput;
using e2e::DiscoveryConsole;
using e2e::FlashedConsole;
using e2e::kInProgress;
using e2e::kNoioctlCall;
using e2e::OneAdapterReference;
using e2e::OneAdapterScenario;

const char kUntrusted[] = "ERROR! : The package directory is writable by other users.\n";

// The argv that runs `script` in the server's namespace with fwrun and
// `args` as "$@".
std::vector<std::string> InShell(const std::string& script, const std::vector<std::string>& args) {
  return e2e::InShell(script, "fwrun", args);
}

class RootRunTest : public e2e::OneAdapterServerTest {
 protected:
  void SetUp() override {
    OneAdapterServerTest::SetUp();
    if (IsSkipped()) return;
    LayOut(m_extraScenario);
  }
  std::string Package(const std::string& relative) const { return At("package/" + relative); }
  std::string Victim() const { return At("victim"); }

  std::string m_extraScenario;  // server keys put ahead of the scenario before SetUp lays it out
};

// ---------------------------------------------------------------------------
// The report path is a file name: never a URI, never followed through a link,
// never opened when a FIFO stands there.

enum class ReportSetup { kNone, kSymlinkToVictim, kOthersSymlinkToVictim, kFifo };

struct ReportPathCase {
  std::string name;
  std::string path;     // after /d, relative to the package directory
  ReportSetup setup;
  bool written;         // "done." and a report at exactly `path` (or, through root's link, at the victim)
  std::string absent;   // a file (relative to the server directory) that must not appear
};

void PrintTo(const ReportPathCase& c, std::ostream* os) { *os << c.name; }

std::vector<ReportPathCase> ReportPathCases() {
  return {
      {"PercentEscapeIsKept", "x%41.xml", ReportSetup::kNone, true, "package/xA.xml"},
      {"EscapedSlashIsKept", "..%2Fx.xml", ReportSetup::kNone, true, "x.xml"},
      {"FileUriIsNotFollowed", "file:///SERVER/uri.xml", ReportSetup::kNone, false, "uri.xml"},
      {"SymlinkOfRootIsFollowed", "discovery.xml", ReportSetup::kSymlinkToVictim, true, ""},
      {"SymlinkOfAnotherUserIsReplaced", "discovery.xml", ReportSetup::kOthersSymlinkToVictim, true, ""},
      {"FifoIsRefusedWithoutBlocking", "discovery.xml", ReportSetup::kFifo, false, ""},
  };
}

class ReportPathTest : public RootRunTest, public ::testing::WithParamInterface<ReportPathCase> {};

TEST_P(ReportPathTest, TheReportGoesToThePathAsAFileName) {
  const ReportPathCase& c = GetParam();
  std::string path = c.path;
  const std::size_t server = path.find("/SERVER");
  if (server != std::string::npos) path.replace(server, 7, m_server.ServerDir());
  WriteWholeFile(Victim(), "precious\n");
  if (c.setup == ReportSetup::kOthersSymlinkToVictim && geteuid() != 0) {
    GTEST_SKIP() << "giving a link to another user needs real root";
  }
  if (c.setup == ReportSetup::kSymlinkToVictim || c.setup == ReportSetup::kOthersSymlinkToVictim) {
    ASSERT_EQ(0, symlink(Victim().c_str(), Package(path).c_str()));
    if (c.setup == ReportSetup::kOthersSymlinkToVictim) {
      ASSERT_EQ(0, lchown(Package(path).c_str(), 4321, 4321));
    }
  } else if (c.setup == ReportSetup::kFifo) {
    ASSERT_EQ(0, mkfifo(Package(path).c_str(), 0644));
  }
  m_server.SetTimeout(20);

  const SimRun run = m_server.RunProgram("fwrun", {"/d", path});

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_FALSE(run.timedOut);
  EXPECT_TRUE(e2e::NoSanitizerReport(run.err));
  EXPECT_EQ(3, run.exitCode);
  const char* end = c.written ? e2e::kDiscoveryDone : "Generating self-discovery XML...FAILED!\n";
  EXPECT_EQ(DiscoveryConsole(end), run.out);
  if (c.written) {
    EXPECT_NE(std::string::npos, m_server.PackageFile(path).find("1657.0013.1657.0014"));
    EXPECT_EQ(0644, e2e::FileMode(Package(path)));
  } else {
    EXPECT_NE(std::string::npos, run.err.find("fwrun: cannot write the discovery report")) << run.err;
  }
  // Root's own link is followed, as a report path through a link always was;
  // another user's is replaced, never followed.
  if (c.setup == ReportSetup::kSymlinkToVictim || c.setup == ReportSetup::kOthersSymlinkToVictim) {
    struct stat status {};
    ASSERT_EQ(0, lstat(Package(path).c_str(), &status));
    EXPECT_EQ(c.setup == ReportSetup::kSymlinkToVictim, S_ISLNK(status.st_mode));
  }
  if (c.setup == ReportSetup::kSymlinkToVictim) {
    EXPECT_NE(std::string::npos, ReadWholeFile(Victim()).find("1657.0013.1657.0014"));
  } else {
    EXPECT_EQ("precious\n", ReadWholeFile(Victim()));
  }
  if (!c.absent.empty()) {
    EXPECT_EQ("", ReadWholeFile(At(c.absent))) << c.absent;
  }
}

INSTANTIATE_TEST_SUITE_P(Report, ReportPathTest, ::testing::ValuesIn(ReportPathCases()), e2e::CaseName());

// "/d -" sends the document to standard output; one that standard output does
// not take is a failed report.
TEST_F(RootRunTest, ReportToAFullStandardOutputFails) {
  const SimRun run = m_server.Run(InShell("exec \"$@\" > /dev/full", {"/s", "/d", "-"}));

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_EQ(3, run.exitCode);
  EXPECT_EQ(DiscoveryConsole("Generating self-discovery XML...FAILED!\n"), m_server.Log());
  EXPECT_NE(std::string::npos, run.err.find("to standard output: ")) << run.err;
}

// ---------------------------------------------------------------------------
// The package directory: files from it run as root, so it must be writable by
// its owner only, and ./bcu is always the copy just made.

struct TrustCase {
  const char* name;
  mode_t mode;
  std::vector<std::string> args;
};

void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

const TrustCase kTrustCases[] = {
    {"WorldWritable", 0777, {}},
    {"GroupWritable", 0775, {"/f"}},
    {"StickyWorldWritable", 01777, {"/d", "discovery.xml"}},
    {"OthersWritable", 0757, {"/s"}},
};

class PackageTrustTest : public RootRunTest, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(PackageTrustTest, NothingInAPackageDirectoryOthersMayWriteIsReadOrRun) {
  const TrustCase& c = GetParam();
  ASSERT_EQ(0, chmod(Package("").c_str(), c.mode));

  const SimRun run = m_server.RunProgram("fwrun", c.args);

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_EQ(7, run.exitCode);
  const bool silent = !c.args.empty() && c.args.front() == "/s";
  EXPECT_EQ(silent ? "" : e2e::kSeparator + std::string(kUntrusted), run.out);
  EXPECT_EQ(e2e::kSeparator + std::string(kUntrusted), m_server.Log());
  EXPECT_NE(std::string::npos, run.err.find("fwrun: the package directory " + Package("").substr(0, Package("").size() - 1)))
      << run.err;
  EXPECT_EQ("", m_server.PackageFile("engine-calls.txt"));
  EXPECT_EQ("", m_server.PackageFile("discovery.xml"));
  EXPECT_EQ(-1, e2e::FileMode(Package("bcu"))) << "nothing copied";
}

INSTANTIATE_TEST_SUITE_P(Trust, PackageTrustTest, ::testing::ValuesIn(kTrustCases), e2e::CaseName());

// A ./bcu link left in the package directory is removed, never copied into,
// made executable or run.
TEST_F(RootRunTest, PlantedBcuLinkIsReplacedByTheCopy) {
  WriteWholeFile(Victim(), "#!/bin/sh\necho victim ran\n");
  ASSERT_EQ(0, chmod(Victim().c_str(), 0600));
  ASSERT_EQ(0, symlink(Victim().c_str(), Package("bcu").c_str()));

  const SimRun run = m_server.RunProgram("fwrun");

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_EQ(1, run.exitCode) << run.err;
  EXPECT_EQ(FlashedConsole(), run.out);
  EXPECT_EQ(kNoioctlCall, m_server.PackageFile("engine-calls.txt"));
  EXPECT_EQ("#!/bin/sh\necho victim ran\n", ReadWholeFile(Victim()));
  EXPECT_EQ(0600, e2e::FileMode(Victim()));
  EXPECT_EQ(std::string::npos, m_server.Log().find("victim ran"));
}

// A read-only package directory holding an old ./bcu: the copy fails, so
// nothing flashes (never the old bcu) and the run says so.
TEST_F(RootRunTest, StaleBcuNeverFlashesWhenTheCopyFails) {
  WriteWholeFile(Package("bcu"), "#!/bin/sh\necho stale bcu ran\nexit 0\n");
  ASSERT_EQ(0, chmod(Package("bcu").c_str(), 0755));

  const SimRun run =
      m_server.Run(InShell("mount --bind \"$PWD\" \"$PWD\" && mount -o remount,bind,ro \"$PWD\" && cd \"$PWD\" && "
                           "exec \"$@\"",
                           {}));

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_EQ(7, run.exitCode);
  const std::string said = e2e::kSeparator + std::string(e2e::kLoaded) + e2e::kFlashStarts + e2e::KernelLine() +
                           "Flash complete [7]\n";
  EXPECT_EQ(said, run.out);
  EXPECT_EQ(said, m_server.Log());
  EXPECT_NE(std::string::npos, run.err.find("fwrun: no flash: the flash engine could not be put in place")) << run.err;
}

// ---------------------------------------------------------------------------
// One run at a time, and a flash that signals do not cut off.

// The flash lasts until the test releases the engine: no race with a clock.
class SlowFlashTest : public RootRunTest {
 protected:
  SlowFlashTest() { m_extraScenario = "engine-hold = yes\n"; }

  // Starts an update in the background and waits until its engine runs.
  BackgroundRun StartFlash() {
    BackgroundRun first;
    StartHeldFlash(&first, "first");
    return first;
  }
};

TEST_F(SlowFlashTest, SecondRunEndsAtOnceWhileTheFirstFlashes) {
  const BackgroundRun first = StartFlash();

  const SimRun update = m_server.RunProgram("fwrun");
  const SimRun discovery = m_server.RunProgram("fwrun", {"/d", "discovery.xml"});
  const SimRun help = m_server.RunProgram("fwrun", {"/h"});
  ASSERT_TRUE(m_server.ReleaseEngine(60));
  const SimRun firstRun = m_server.Finish(first);

  for (const SimRun* second : {&update, &discovery}) {
    EXPECT_EQ(7, second->exitCode) << second->err;
    EXPECT_EQ(e2e::kSeparator + std::string(kInProgress), second->out);
    EXPECT_NE(std::string::npos, second->err.find("fwrun: another run holds /var/zvr/fwrun.lock")) << second->err;
  }
  EXPECT_EQ(3, help.exitCode) << "the usage needs no lock";
  EXPECT_EQ(1, firstRun.exitCode) << firstRun.err;
  EXPECT_EQ(FlashedConsole(), firstRun.out);
  EXPECT_EQ(kNoioctlCall, m_server.PackageFile("engine-calls.txt")) << "one flash only";
  EXPECT_EQ("", m_server.PackageFile("discovery.xml"));
  const std::string log = m_server.Log();
  EXPECT_EQ(2u, e2e::Count(log, std::string("\n") + kInProgress)) << "whole lines, between the first run's\n" << log;
  EXPECT_EQ(FlashedConsole(), e2e::Without(e2e::Without(log, e2e::kSeparator + std::string(kInProgress)), BcuOutput()));
}

struct SignalCase {
  const char* name;
  int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

const SignalCase kSignalCases[] = {
    {"Hangup", SIGHUP}, {"Terminate", SIGTERM}, {"Interrupt", SIGINT}, {"Quit", SIGQUIT}};

class FlashSignalTest : public SlowFlashTest, public ::testing::WithParamInterface<SignalCase> {};

// The signal goes to the program's whole process group, as a terminal's
// hang-up or ^C would: the engine (in its own session) finishes, the result is
// logged and is the exit code, and the signal is noted after it.
TEST_P(FlashSignalTest, FlashRunsToItsEndAndTheSignalIsNoted) {
  const SignalCase& c = GetParam();
  const BackgroundRun run = StartFlash();
  ASSERT_EQ(0, kill(-run.pid, c.signal));
  ASSERT_TRUE(m_server.ReleaseEngine(60));
  const SimRun done = m_server.Finish(run);

  EXPECT_EQ(1, done.exitCode) << done.err;
  const std::string notice = "NOTICE : Signal " + std::to_string(c.signal) + " (" + strsignal(c.signal) +
                             ") arrived during the flash; the flash was not interrupted.\n";
  EXPECT_EQ(FlashedConsole() + notice, done.out);
  const std::string engine = BcuOutput();
  EXPECT_EQ(e2e::AfterLine(FlashedConsole(), "Executing flash engine", engine) + notice, m_server.Log());
}

INSTANTIATE_TEST_SUITE_P(Signals, FlashSignalTest, ::testing::ValuesIn(kSignalCases), e2e::CaseName());

// A console pipe whose reader has gone (fwrun | head -c1) ends nothing: the
// writes fail and are dropped, the log gets every message, the flash runs.
TEST_F(RootRunTest, ClosedConsolePipeNeverEndsTheRun) {
  const SimRun run = m_server.Run(InShell("{ sleep 1; \"$@\"; echo $? > /var/status; } | true; cat /var/status", {}));

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_EQ("1\n", run.out) << "the program's own exit code";
  const std::string engine = BcuOutput();
  EXPECT_EQ(e2e::AfterLine(FlashedConsole(), "Executing flash engine", engine), m_server.Log());
  EXPECT_EQ(kNoioctlCall, m_server.PackageFile("engine-calls.txt"));
}

// ---------------------------------------------------------------------------
// Files made whatever the umask; texts of every byte; host files that never end.

TEST_F(RootRunTest, FilesHaveFixedModesUnderUmask000) {
  const SimRun run = m_server.Run(InShell("umask 000 && exec \"$@\"", {"/d", "discovery.xml"}));

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_EQ(3, run.exitCode) << run.err;
  struct stat status {};
  ASSERT_EQ(0, lstat(At("var/zvr").c_str(), &status));
  EXPECT_EQ(0755u, status.st_mode & 07777);
  EXPECT_EQ(0644, e2e::FileMode(At("var/zvr/Component.log")));
  EXPECT_EQ(0600, e2e::FileMode(At("var/zvr/fwrun.lock")));
  EXPECT_EQ(0644, e2e::FileMode(Package("discovery.xml")));
}

class ByteTextTest : public RootRunTest {
 protected:
  // The adapter reports its boot code, already current, behind a byte 0xB5,
  // and its model with a UTF-8 letter (bytes 0xC3 0xA9) first.
  void SetUp() override {
    OneAdapterServerTest::SetUp();
    if (IsSkipped()) return;
    std::string scenario = OneAdapterScenario();
    scenario.replace(scenario.find("model = 425"), 11, "model = \"\\xc3\\xa9425\"");
    scenario.replace(scenario.find("option-rom = 3.0.0.0"), 20, "option-rom = \"\\xb53.0.1.0\"");
    ASSERT_TRUE(m_server.Layout(scenario, OneAdapterReference())) << m_server.Error();
  }
};

TEST_F(ByteTextTest, ACurrentAdapterIsNotFlashed) {
  const SimRun run = m_server.RunProgram("fwrun");

  EXPECT_EQ(3, run.exitCode) << run.err;
  EXPECT_EQ(DiscoveryConsole(e2e::kNothingDone), run.out);
  EXPECT_EQ("", m_server.PackageFile("engine-calls.txt"));
}

TEST_F(ByteTextTest, TheReportCarriesTheWholeTexts) {
  const SimRun run = m_server.RunProgram("fwrun", {"/d", "discovery.xml"});

  EXPECT_EQ(3, run.exitCode) << run.err;
  const std::string report = m_server.PackageFile("discovery.xml");
  EXPECT_EQ(std::vector<std::string>{"3.0.1.0"}, e2e::ReportValues(report, "active_version"));
  EXPECT_EQ(std::vector<std::string>{"rewrite"}, e2e::ReportValues(report, "action"));
  // The report declares no encoding, so the XML library writes the letter as a reference.
  EXPECT_EQ(std::vector<std::string>{"&#xE9;425"}, e2e::ReportValues(report, "product_id"));
}

enum class HostFile { kHbaConfIsDevZero, kHbaConfIsAFifo, kReleaseIsDevZero };

struct HostFileCase {
  const char* name;
  HostFile file;
};

void PrintTo(const HostFileCase& c, std::ostream* os) { *os << c.name; }

const HostFileCase kHostFileCases[] = {
    {"HbaConfIsDevZero", HostFile::kHbaConfIsDevZero},
    {"HbaConfIsAFifo", HostFile::kHbaConfIsAFifo},
    {"ReleaseFileIsDevZero", HostFile::kReleaseIsDevZero},
};

class HostFileTest : public RootRunTest, public ::testing::WithParamInterface<HostFileCase> {};

// Text files that are not regular files are not read at all: no hang, and
// an hba.conf that cannot be read means no adapter, with the reason.
TEST_P(HostFileTest, OnlyRegularFilesAreRead) {
  const HostFileCase& c = GetParam();
  const std::string etc = At("root/etc/");
  const std::string file = c.file == HostFile::kReleaseIsDevZero ? "redhat-release" : "hba.conf";
  ASSERT_EQ(0, unlink((etc + file).c_str()));
  if (c.file == HostFile::kHbaConfIsAFifo) {
    ASSERT_EQ(0, mkfifo((etc + file).c_str(), 0644));
  } else {
    ASSERT_EQ(0, symlink("/dev/zero", (etc + file).c_str()));
  }
  m_server.SetTimeout(20);

  const SimRun run = m_server.RunProgram("fwrun", {"/d", "discovery.xml"});

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_FALSE(run.timedOut);
  if (c.file == HostFile::kReleaseIsDevZero) {
    EXPECT_EQ(3, run.exitCode) << run.err;
    EXPECT_EQ(DiscoveryConsole(e2e::kDiscoveryDone), run.out);
    EXPECT_EQ("", run.err);
  } else {
    EXPECT_EQ(7, run.exitCode) << run.err;
    EXPECT_EQ(DiscoveryConsole(e2e::kNoAdapters), run.out);
    EXPECT_NE(std::string::npos, run.err.find("fwrun: no adapter found: /etc/hba.conf cannot be read: a ")) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Host, HostFileTest, ::testing::ValuesIn(kHostFileCases), e2e::CaseName());

}  // namespace
