// SPDX-License-Identifier: Apache-2.0
// Faults of what the program writes, end to end: a log that cannot be written
// (/var/zvr a file, Component.log a directory, /var/zvr mounted read-only), a
// log that must not be written (a symlink, a FIFO, another user's file), a
// full disk, and a report path that cannot be written. The run must go on, say
// "ERROR : Unable to write to log file" once per message (also when silent),
// keep whatever log was there, and exit with the code it would have had; a
// report that cannot be written is "FAILED!" with exit code 3.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e_run.h"
#include "support/sim_server.h"
#include "support/temp_dir.h"

namespace {

using e2e::OneAdapterReference;
using e2e::OneAdapterScenario;

const char kLogError[] = "ERROR : Unable to write to log file\n";

// Runs the program inside the namespace with /var/zvr bound read-only over
// itself: a read-only file system, which no privilege can write.
const char kReadOnlyLogDirectory[] =
    "mount --bind /var/zvr /var/zvr && mount -o remount,bind,ro /var/zvr && exec \"$@\"";

// Runs the program with /var on a small tmpfs that is already full.
const char kFullDisk[] =
    "mount -t tmpfs -o size=64k fwrun-full /var && mkdir /var/zvr && "
    "{ cat /dev/zero > /var/filler 2>/dev/null; true; } && exec \"$@\"";

// ---------------------------------------------------------------------------
// The log cannot be written.

enum class LogFault {
  kZvrIsAFile,         // var/zvr is a regular file
  kLogIsADirectory,    // var/zvr/Component.log is a directory
  kReadOnlyDirectory,  // an earlier run's log, then /var/zvr read-only
  kLogIsASymlink,      // Component.log links to a file elsewhere
  kLogIsAFifo,         // Component.log is a FIFO (opening it for writing would block)
  kLogOfAnotherUser,   // Component.log belongs to another user, who could have it open
  kFullDisk,           // /var is full: every write fails
};

// What the program inserts into its log, one piece per insertion.
std::vector<std::string> DiscoveryPieces() {
  return {e2e::kSeparator, "Loading references...", "done.\n", "Performing discovery...\n",
          "Generating self-discovery XML...", "done.\n"};
}

// An update due while the log cannot be written: the engine's output could
// not be kept, so the flash is refused before anything of it runs (no copy,
// no kernel check) and reported failed.
std::vector<std::string> RefusedFlashPieces() {
  return {e2e::kSeparator,        "Loading references...", "done.\n", "Performing discovery...\n",
          e2e::kFlashStarts,      "Flash complete [",      "7",        "]\n"};
}

struct LogCase {
  std::string name;
  LogFault fault;
  std::vector<std::string> args;
  std::vector<std::string> pieces;
  int exitCode;
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

std::vector<LogCase> LogCases() {
  const struct {
    const char* name;
    LogFault fault;
  } faults[] = {{"ZvrIsAFile", LogFault::kZvrIsAFile},
                {"LogIsADirectory", LogFault::kLogIsADirectory},
                {"ReadOnlyLogDirectory", LogFault::kReadOnlyDirectory},
                {"LogIsASymlink", LogFault::kLogIsASymlink},
                {"LogIsAFifo", LogFault::kLogIsAFifo},
                {"LogOfAnotherUser", LogFault::kLogOfAnotherUser},
                {"FullDisk", LogFault::kFullDisk}};
  std::vector<LogCase> cases;
  for (const auto& f : faults) {
    const std::string name = f.name;
    cases.push_back({name + "_SelfDiscovery", f.fault, {"/d", "discovery.xml"}, DiscoveryPieces(), 3});
    cases.push_back({name + "_SilentSelfDiscovery", f.fault, {"/s", "/d", "discovery.xml"}, DiscoveryPieces(), 3});
    cases.push_back({name + "_Update", f.fault, {}, RefusedFlashPieces(), 7});
  }
  return cases;
}

class LogFaultTest : public e2e::ServerCaseTest<LogCase> {
 protected:
  std::string Var(const std::string& relative) const { return m_server.ServerDir() + "/var/" + relative; }

  // Breaks the log as the case asks; `before` is what the log place holds.
  void Break(LogFault fault, std::string& before) {
    switch (fault) {
      case LogFault::kZvrIsAFile:
        before = "not a directory\n";
        WriteWholeFile(Var("zvr"), before);
        break;
      case LogFault::kLogIsADirectory:
        ASSERT_EQ(0, mkdir(Var("zvr").c_str(), 0755));
        ASSERT_EQ(0, mkdir(Var("zvr/Component.log").c_str(), 0755));
        break;
      case LogFault::kReadOnlyDirectory: {
        const SimRun first = m_server.RunProgram("fwrun", {"/s", "/d", "earlier.xml"});
        ASSERT_EQ(3, first.exitCode) << first.err;
        before = m_server.Log();
        ASSERT_NE("", before);
        break;
      }
      case LogFault::kLogIsASymlink:
        before = "another file's content\n";
        WriteWholeFile(Victim(), before);
        ASSERT_EQ(0, mkdir(Var("zvr").c_str(), 0755));
        ASSERT_EQ(0, symlink(Victim().c_str(), Var("zvr/Component.log").c_str()));
        break;
      case LogFault::kLogIsAFifo:
        ASSERT_EQ(0, mkdir(Var("zvr").c_str(), 0755));
        ASSERT_EQ(0, mkfifo(Var("zvr/Component.log").c_str(), 0644));
        break;
      case LogFault::kLogOfAnotherUser:
        // Only a real root can give a file away; in a user namespace nobody's files are out of reach.
        if (geteuid() != 0) GTEST_SKIP() << "needs root to give the log to another user";
        ASSERT_EQ(0, mkdir(Var("zvr").c_str(), 0755));
        WriteWholeFile(Var("zvr/Component.log"), "");
        ASSERT_EQ(0, chown(Var("zvr/Component.log").c_str(), 65534, 65534));
        break;
      case LogFault::kFullDisk:
        break;
    }
  }

  std::string Victim() const { return m_server.ServerDir() + "/victim"; }

  SimRun RunWith(LogFault fault, const std::vector<std::string>& args) const {
    const char* script = fault == LogFault::kReadOnlyDirectory ? kReadOnlyLogDirectory
                         : fault == LogFault::kFullDisk        ? kFullDisk
                                                                : nullptr;
    if (script == nullptr) return m_server.RunProgram("fwrun", args);
    std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh", SimServer::BuiltProgram("fwrun")};
    argv.insert(argv.end(), args.begin(), args.end());
    return m_server.Run(argv);
  }
};

TEST_P(LogFaultTest, EveryMessageSaysTheLogIsUnwritableAndTheRunGoesOn) {
  const LogCase& c = GetParam();
  ASSERT_TRUE(m_server.Layout(OneAdapterScenario(), OneAdapterReference())) << m_server.Error();
  std::string before;
  Break(c.fault, before);
  if (HasFatalFailure() || IsSkipped()) return;

  const SimRun run = RunWith(c.fault, c.args);

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_FALSE(run.timedOut);
  EXPECT_TRUE(e2e::NoSanitizerReport(run.err));
  EXPECT_EQ(c.exitCode, run.exitCode) << run.err;
  const bool silent = !c.args.empty() && c.args.front() == "/s";
  std::string console;
  for (const std::string& piece : c.pieces) console += (silent ? "" : piece) + kLogError;
  EXPECT_EQ(console, run.out) << "one error line after each insertion, in order";

  switch (c.fault) {
    case LogFault::kZvrIsAFile:
      EXPECT_EQ(before, ReadWholeFile(Var("zvr"))) << "the file in the log's way is left alone";
      break;
    case LogFault::kLogIsADirectory:
      EXPECT_EQ(0, rmdir(Var("zvr/Component.log").c_str())) << "the directory stays, empty";
      break;
    case LogFault::kReadOnlyDirectory:
      EXPECT_EQ(before, m_server.Log()) << "the earlier log is kept whole";
      break;
    case LogFault::kLogIsASymlink:
      EXPECT_EQ(before, ReadWholeFile(Victim())) << "nothing written through the link";
      break;
    case LogFault::kLogIsAFifo: {
      struct stat status {};
      EXPECT_TRUE(lstat(Var("zvr/Component.log").c_str(), &status) == 0 && S_ISFIFO(status.st_mode));
      break;
    }
    case LogFault::kLogOfAnotherUser:
      EXPECT_EQ("", m_server.Log()) << "nothing written into another user's file";
      break;
    case LogFault::kFullDisk:
      break;
  }
  const bool discovery = !c.args.empty() && c.args.back() == "discovery.xml";
  EXPECT_EQ(discovery, m_server.PackageFile("discovery.xml").find("1657.0013.1657.0014") != std::string::npos)
      << "the report does not depend on the log";
  EXPECT_EQ("", m_server.PackageFile("engine-calls.txt")) << "the engine never starts without its log";
}

INSTANTIATE_TEST_SUITE_P(Log, LogFaultTest, ::testing::ValuesIn(LogCases()), e2e::CaseName());

// ---------------------------------------------------------------------------
// An ordinary user's run: the console stays as it was (the run goes on, every
// message followed by the log's error line, and no flash), and one line at the
// start of standard error says why, naming what stops the log. It said
// nothing of the kind before.

struct OrdinaryUserCase {
  std::string name;
  bool zvr;      // var/zvr exists (root's, 0755)
  bool log;      // var/zvr/Component.log exists (root's, 0644)
  std::string why;
};

void PrintTo(const OrdinaryUserCase& c, std::ostream* os) { *os << c.name; }

const OrdinaryUserCase kOrdinaryUserCases[] = {
    {"LogOfRoot", true, true, "/var/zvr/Component.log: Permission denied"},
    {"NoLogYet", true, false, "/var/zvr: Permission denied"},
    {"NoLogDirectory", false, false, "/var: Permission denied"},
};

using OrdinaryUserTest = e2e::ServerCaseTest<OrdinaryUserCase>;

TEST_P(OrdinaryUserTest, OneLineAtTheStartSaysWhy) {
  const OrdinaryUserCase& c = GetParam();
  // Only a real root can run the program as another user in the namespace.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv (util-linux)";
  ASSERT_TRUE(m_server.Layout(OneAdapterScenario(), OneAdapterReference())) << m_server.Error();
  const std::string zvr = m_server.ServerDir() + "/var/zvr";
  if (c.zvr) {
    ASSERT_EQ(0, mkdir(zvr.c_str(), 0755));
  }
  if (c.log) WriteWholeFile(zvr + "/Component.log", "");

  const SimRun run = m_server.Run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   SimServer::BuiltProgram("fwrun")});

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_TRUE(e2e::NoSanitizerReport(run.err));
  EXPECT_EQ(7, run.exitCode) << run.err;  // an upgrade due, but no flash without the lock and the log
  std::string console;
  for (const std::string& piece : RefusedFlashPieces()) console += piece + kLogError;
  EXPECT_EQ(console, run.out) << "the console is as it was";
  const std::string line = "fwrun: must run as root: " + c.why + "\n";
  EXPECT_EQ(0u, run.err.find(line)) << run.err;
  EXPECT_EQ(1u, e2e::Count(run.err, "must run as root")) << run.err;
  EXPECT_EQ("", m_server.Log());
  EXPECT_EQ("", m_server.PackageFile("engine-calls.txt"));
}

INSTANTIATE_TEST_SUITE_P(User, OrdinaryUserTest, ::testing::ValuesIn(kOrdinaryUserCases), e2e::CaseName());

// ---------------------------------------------------------------------------
// The report cannot be written.

struct ReportCase {
  std::string name;
  std::string path;
  bool readOnlyDirectory;  // the path lies in package/ro, mounted read-only
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

const ReportCase kReportCases[] = {
    {"MissingDirectory", "missing/discovery.xml", false},
    {"EmptyPath", "", false},
    {"PathIsADirectory", ".", false},
    {"PathLongerThanTheSystemTakes", std::string(5000, 'r') + ".xml", false},
    {"ReadOnlyDirectory", "ro/discovery.xml", true},
};

using ReportFaultTest = e2e::ServerCaseTest<ReportCase>;

TEST_P(ReportFaultTest, ReportedAsFailedWithExitCodeThree) {
  const ReportCase& c = GetParam();
  ASSERT_TRUE(m_server.Layout(OneAdapterScenario(), OneAdapterReference())) << m_server.Error();
  SimRun run;
  if (c.readOnlyDirectory) {
    ASSERT_EQ(0, mkdir((m_server.ServerDir() + "/package/ro").c_str(), 0755));
    run = m_server.Run({"/bin/sh", "-c", "mount --bind ro ro && mount -o remount,bind,ro ro && exec \"$@\"", "sh",
                        SimServer::BuiltProgram("fwrun"), "/d", c.path});
  } else {
    run = m_server.RunProgram("fwrun", {"/d", c.path});
  }

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_FALSE(run.timedOut);
  EXPECT_TRUE(e2e::NoSanitizerReport(run.err));
  EXPECT_EQ(3, run.exitCode) << run.err;
  const std::string said = e2e::kSeparator + std::string(e2e::kLoaded) + "Generating self-discovery XML...FAILED!\n";
  EXPECT_EQ(said, run.out);
  EXPECT_EQ(said, m_server.Log());
  EXPECT_EQ("", m_server.PackageFile("engine-calls.txt"));
}

INSTANTIATE_TEST_SUITE_P(Report, ReportFaultTest, ::testing::ValuesIn(kReportCases), e2e::CaseName());

}  // namespace
