// SPDX-License-Identifier: Apache-2.0
// The run sequence of CBaseCmp through each of its exits, and the fold of item
// actions that decides whether to flash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/base_component.h"
#include "framework/run_journal.h"
#include "support/fake_system_env.h"
#include "support/temp_dir.h"

namespace {

using Actions = std::vector<const wchar_t*>;  // the items of one device

// A component whose discovery, report and flash are scripted by the test.
class TestComponent : public CBaseCmp {
 public:
  // The first mode runs the real CBaseCmp::Discover, which ends a run with the no-adapter warning;
  // the second fails without a word; the third records the scripted devices.
  enum DiscoveryMode { kBaseDiscovery, kDiscoveryFails, kDiscoveryFinds };

  DiscoveryMode mode = kDiscoveryFinds;
  std::vector<Actions> devices;
  // The result of WriteDiscoveryXml changes only the logged word, done or FAILED!; the run exits
  // with 3 either way.
  bool reportWritten = true;
  int flashResult = 0;
  int reportCalls = 0;
  int flashCalls = 0;

  // Records one finding for each entry of `devices`. An empty list still counts as a discovery
  // that worked, so the run goes on to its no-operation notice instead of ending with 7.
  bool Discover() override {
    if (mode == kBaseDiscovery) return CBaseCmp::Discover();
    if (mode == kDiscoveryFails) return false;
    for (const Actions& actions : devices) {
      AdapterFinding finding;
      // The finding holds the address of a member, so it is good only while this component lives.
      finding.catalogueEntry = &m_listed;
      for (const wchar_t* action : actions) {
        FwItem item;
        item.action = action;
        finding.device.fw_items.push_back(item);
      }
      // GetOverallAction and HasDevices answer from what is recorded here. A device without items
      // is recorded too, and counts as a device with nothing to do.
      RecordFinding(finding);
    }
    return true;
  }
  bool WriteDiscoveryXml() override {
    ++reportCalls;
    return reportWritten;
  }
  // With 0 no engine is started at all, and the log then has no "Flash Engine exit code" line.
  int signalDuringFlash = 0;  // sent to the program by the engine while the flash runs
  bool engineKilled = false;  // the engine then dies of SIGKILL instead of exiting 0

  // With a signal set, the engine is a shell line: $PPID is the process that started the shell, so
  // the signal reaches the test program itself, and $$ is the shell. For SIGHUP with engineKilled
  // it reads "kill -1 $PPID; kill -9 $$". An engine result other than 0 becomes 7, whatever
  // flashResult says.
  int Flash() override {
    ++flashCalls;
    if (signalDuringFlash == 0) return flashResult;
    const std::string engine = "kill -" + std::to_string(signalDuringFlash) + " $PPID" + (engineKilled ? "; kill -9 $$" : "");
    return RunFlashEngine(engine) == 0 ? flashResult : 7;
  }

 private:
  const ReferenceDevice m_listed;  // the catalogue entry every scripted adapter matches
};

// One device is enough for the references to load. The scripted adapters do not depend on it,
// since their findings point at m_listed.
const char kMinimalReference[] =
    "<?xml version=\"1.0\"?>\n"
    "<tarvel_fchba_reference><devices><device>"
    "<type value=\"FC HBA\"/><device_id value=\"1657.0013.1657.0014\"/><bios value=\"3.2.1.0\"/>"
    "</device></devices></tarvel_fchba_reference>\n";

// A host below a temporary root and a package directory as the working
// directory, holding reference.xml when asked; the old directory comes back
// at the end of scope.
class PackageDir {
 public:
  // README is written in every case so that the directory exists for chdir even when no
  // reference.xml is wanted.
  explicit PackageDir(bool withReference, const std::string& name = "package")
      : m_env(m_root.Path()), m_scope(m_env) {
    m_root.WriteFile(name + "/README", "");
    if (withReference) m_root.WriteFile(name + "/reference.xml", kMinimalReference);
    // Given a null buffer, getcwd allocates the result, which is why it is freed here. If it
    // fails, m_previous stays empty and the destructor leaves the working directory alone.
    char* previous = getcwd(nullptr, 0);
    if (previous != nullptr) m_previous = previous;
    std::free(previous);
    EXPECT_EQ(0, chdir(m_root.Join(name).c_str()));
  }
  // The body runs before the members are destroyed, so the process has left the temporary tree by
  // the time m_root goes.
  ~PackageDir() {
    if (!m_previous.empty()) {
      EXPECT_EQ(0, chdir(m_previous.c_str()));
    }
  }
  FakeSystemEnv& Env() { return m_env; }
  std::string Log() const { return m_root.ReadFile("var/zvr/Component.log"); }
  std::string Path(const std::string& relative) const { return m_root.Join(relative); }

 private:
  // The order of these members matters: m_env is built from m_root's path and m_scope from m_env,
  // and they are destroyed in reverse.
  TempDir m_root;
  FakeSystemEnv m_env;
  ScopedSystemEnv m_scope;
  std::string m_previous;
};

// Ends in the middle of a line on purpose: the outcome of loading, "done." or "FAILED!", completes
// it.
const std::string kStart =
    "---------------------------------------------------\n"
    "Loading references...";
const std::string kLoaded = kStart + "done.\nPerforming discovery...\n";

// One run: the arguments after the program name, what the component is scripted to do, and what
// must come out. wantLog is held against both the console and the log file.
struct RunCase {
  const char* name;
  std::vector<const char*> args;
  bool reference;
  TestComponent::DiscoveryMode mode;
  std::vector<Actions> devices;
  bool reportWritten;
  int flashResult;
  int wantExit;
  std::string wantLog;
  int wantReports;
  int wantFlashes;
};

// The cases follow the run from its earliest exit to its last: references, discovery, report, the
// decision whether to flash, the flash. Most cases that must not flash still script a flash result
// of 1, so a flash started by mistake would also show in the exit code.
TEST(RunSequenceTest, EachExitLogsItsMessagesInOrder) {
  const RunCase cases[] = {
      {"reference missing", {}, false, TestComponent::kDiscoveryFinds, {{L"upgrade"}}, true, 1, 7,
       kStart + "FAILED!\n", 0, 0},
      {"discovery fails", {}, true, TestComponent::kDiscoveryFails, {}, true, 1, 7, kLoaded, 0, 0},
      {"base discovery finds no adapter", {"/f"}, true, TestComponent::kBaseDiscovery, {}, true, 1, 7,
       kLoaded + "WARNING! : No supported adapters found.\n", 0, 0},
      {"self-discovery written", {"/d", "out.xml"}, true, TestComponent::kDiscoveryFinds, {{L"upgrade"}}, true, 1,
       3, kLoaded + "Generating self-discovery XML...done.\n", 1, 0},
      {"self-discovery not written, forced", {"/f", "/d", "out.xml"}, true, TestComponent::kDiscoveryFinds, {},
       false, 1, 3, kLoaded + "Generating self-discovery XML...FAILED!\n", 1, 0},
      {"downgrade and rewrite only", {}, true, TestComponent::kDiscoveryFinds, {{L"downgrade", L"rewrite"}}, true, 1,
       3, kLoaded + "NOTICE : No operation was done.\n", 0, 0},
      {"no supported device", {}, true, TestComponent::kDiscoveryFinds, {}, true, 1, 3,
       kLoaded + "NOTICE : No operation was done.\n", 0, 0},
      {"forced, no supported device", {"-g"}, true, TestComponent::kDiscoveryFinds, {}, true, 1, 3,
       kLoaded + "ERROR! : No supported hardware was found.\n", 0, 0},
      {"upgrade on one device of two", {}, true, TestComponent::kDiscoveryFinds, {{L"downgrade"}, {L"upgrade"}}, true,
       1, 1, kLoaded + "Performing flash -- DO NOT INTERRUPT!\nFlash complete [1]\n", 0, 1},
      {"forced downgrade, engine failure passed through", {"/f"}, true, TestComponent::kDiscoveryFinds,
       {{L"downgrade"}}, true, 7, 7, kLoaded + "Performing flash -- DO NOT INTERRUPT!\nFlash complete [7]\n", 0, 1},
      {"negative flash result", {"/f"}, true, TestComponent::kDiscoveryFinds, {{L"unknown"}}, true, -1, -1,
       kLoaded + "Performing flash -- DO NOT INTERRUPT!\nFlash complete [-1]\n", 0, 1},
  };
  // Each case gets its own host and component, because the log is appended to and the call
  // counters are never reset.
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    PackageDir package(c.reference);
    TestComponent component;
    component.mode = c.mode;
    component.devices = c.devices;
    component.reportWritten = c.reportWritten;
    component.flashResult = c.flashResult;
    std::vector<const char*> argv = {"fwrun"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(CBaseCmp::kCmdRun, component.ParseCommandLine(static_cast<int>(argv.size()), argv.data()));

    // Run hands the flash result back unchanged, -1 included; only the exits before the flash have
    // codes of their own, 7 and 3.
    EXPECT_EQ(c.wantExit, component.Run());
    EXPECT_EQ(c.wantLog, package.Env().Console());
    EXPECT_EQ(c.wantLog, package.Log());
    EXPECT_EQ(c.wantReports, component.reportCalls);
    EXPECT_EQ(c.wantFlashes, component.flashCalls);
  }
}

// The log must hold the same text as a run that is not silent, so /s may suppress only the
// console.
TEST(RunSequenceTest, SilentRunWritesOnlyTheLogFile) {
  PackageDir package(true);
  TestComponent component;
  component.devices = {{L"upgrade"}};
  component.flashResult = 1;
  const char* argv[] = {"fwrun", "/s"};
  ASSERT_EQ(CBaseCmp::kCmdRun, component.ParseCommandLine(2, argv));

  EXPECT_EQ(1, component.Run());
  EXPECT_EQ("", package.Env().Console());
  EXPECT_EQ(kLoaded + "Performing flash -- DO NOT INTERRUPT!\nFlash complete [1]\n", package.Log());
}

// Both runs share one host but have a component each. The second must get as far as loading
// references, which also shows that the first no longer holds the lock: otherwise it would log
// that another run is in progress.
TEST(RunSequenceTest, SecondRunAppendsToTheFirst) {
  PackageDir package(false);
  for (int run = 0; run < 2; ++run) {
    TestComponent component;
    EXPECT_EQ(7, component.Run());
  }
  EXPECT_EQ(kStart + "FAILED!\n" + kStart + "FAILED!\n", package.Log());
}

// What another user could subvert ends the run, or at least keeps the flash
// from starting, with the reason on standard error.
TEST(RunSequenceTest, RefusesWhatOtherUsersCouldSubvert) {
  // What is done to the host after the command line is parsed and before Run, one change for each
  // case.
  enum class Setup { kLockHeld, kLockUnavailable, kPackageWritable, kPackageRemoved, kLogDirectoryWritable };
  // The first line of kStart alone: a run refused before it loads the references logs only this
  // and its error.
  const std::string separator = "---------------------------------------------------\n";
  // A flash refused at the last moment still logs its start and its end with 7, though Flash
  // itself is not called.
  const std::string refused = kLoaded + "Performing flash -- DO NOT INTERRUPT!\nFlash complete [7]\n";
  // A lock held by another run stops even a discovery, while a lock that cannot be taken stops
  // only the flash: the same setup with /d still writes its report and exits with 3.
  const struct {
    const char* name;
    Setup setup;
    std::vector<const char*> args;
    int wantExit;
    std::string wantLog;
    int wantReports;
    RunOutcome wantOutcome;
    const char* wantReason;  // on standard error; "" for nothing there
  } cases[] = {
      {"another run holds the lock", Setup::kLockHeld, {"/d", "out.xml"}, 7,
       separator + "ERROR! : Another update run is in progress.\n", 0, RunOutcome::kRunInProgress,
       "another run holds"},
      {"no lock: a discovery goes on", Setup::kLockUnavailable, {"/d", "out.xml"}, 3,
       kLoaded + "Generating self-discovery XML...done.\n", 1, RunOutcome::kReportWritten, ""},
      {"no lock: no flash", Setup::kLockUnavailable, {}, 7, refused, 0, RunOutcome::kLockUnavailable,
       "the lock cannot be taken"},
      {"package directory others may write to", Setup::kPackageWritable, {}, 7,
       separator + "ERROR! : The package directory is writable by other users.\n", 0, RunOutcome::kPackageUntrusted,
       "mode 0777) may be written by its group or others"},
      {"package directory removed under the run", Setup::kPackageRemoved, {}, 7,
       separator + "ERROR! : The package directory is missing.\n", 0, RunOutcome::kPackageUntrusted,
       "the working directory was removed"},
      // Another user could swap the log for a link between two messages, or
      // the lock file for one of theirs: no message is written there, the
      // lock is not taken there, and so no flash starts.
      {"log directory others may write to: nothing logged, no flash", Setup::kLogDirectoryWritable, {}, 7, "", 0,
       RunOutcome::kLockUnavailable, "mode 0777) may be written by its group or others"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PackageDir package(true);
    TestComponent component;
    // An upgrade is due and the reference is in place, so nothing but the setup can keep the flash
    // from starting.
    component.devices = {{L"upgrade"}};
    component.flashResult = 1;
    std::vector<const char*> argv = {"fwrun"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(CBaseCmp::kCmdRun, component.ParseCommandLine(static_cast<int>(argv.size()), argv.data()));
    int holder = -1;
    switch (c.setup) {
      case Setup::kLockHeld:
        // flock belongs to the open file description, not to the process. This separate open
        // therefore conflicts with the one made by Run, and the test can play the other run
        // without a second process.
        holder = open(package.Path("var/zvr/fwrun.lock").c_str(), O_RDONLY | O_CREAT, 0644);
        ASSERT_EQ(0, flock(holder, LOCK_EX));
        break;
      case Setup::kLockUnavailable:
        // A directory in the place of the lock file cannot serve as one, and this holds for root
        // too, whom permission bits would not stop.
        ASSERT_EQ(0, mkdir(package.Path("var/zvr/fwrun.lock").c_str(), 0755));
        break;
      case Setup::kPackageWritable:
        // chmod sets the mode exactly, whereas a mode given at creation would be cut by the umask;
        // the expected reason quotes 0777.
        ASSERT_EQ(0, chmod(package.Path("package").c_str(), 0777));
        break;
      case Setup::kPackageRemoved:
        // On Linux a process may stay in a directory that has been removed, but getcwd then fails.
        // PackageDir can still return, because it saved an absolute path.
        std::filesystem::remove_all(package.Path("package"));
        break;
      case Setup::kLogDirectoryWritable:
        ASSERT_EQ(0, chmod(package.Path("var/zvr").c_str(), 0777));
        break;
    }

    EXPECT_EQ(c.wantExit, component.Run());
    // Closed only after Run, since closing the descriptor releases the lock.
    if (holder >= 0) close(holder);

    EXPECT_EQ(c.wantLog, package.Log());
    EXPECT_EQ(c.wantReports, component.reportCalls);
    // Holds for every case, the discovery that goes on included.
    EXPECT_EQ(0, component.flashCalls);
    EXPECT_EQ(c.wantOutcome, component.Outcome());
    // An empty reason asks for no output at all on standard error; any other is looked for as a
    // part of it.
    if (*c.wantReason == '\0') {
      EXPECT_EQ("", package.Env().Errors());
    } else {
      EXPECT_NE(std::string::npos, package.Env().Errors().find(c.wantReason)) << package.Env().Errors();
    }
  }
}

// A hang-up or an interrupt during the flash does not end the run: the result
// is logged and returned, the signal noted after it when the engine ran to its
// own end (not when a signal ended the engine too), and the dispositions come
// back as they were.
TEST(RunSequenceTest, SignalsDuringTheFlashAreNotedNotObeyed) {
  for (const bool engineKilled : {false, true}) {
    for (const int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) {
      SCOPED_TRACE(std::to_string(signal) + (engineKilled ? ", engine killed" : ""));
      PackageDir package(true);
      TestComponent component;
      component.devices = {{L"upgrade"}};
      component.flashResult = 1;
      component.signalDuringFlash = signal;
      component.engineKilled = engineKilled;

      // A killed engine makes Flash return 7; otherwise the scripted 1 comes through although the
      // program was signalled.
      EXPECT_EQ(engineKilled ? 7 : 1, component.Run());

      // The signal's description comes from strsignal, because its wording belongs to the C
      // library and the locale.
      const std::string notice = "NOTICE : Signal " + std::to_string(signal) + " (" + strsignal(signal) +
                                 ") arrived during the flash; the flash was not interrupted.\n";
      // 137 is the shell's way to report death by a signal: 128 plus 9 for SIGKILL. The notice
      // stands after "Flash complete", and is absent when the engine was killed.
      EXPECT_EQ(kLoaded + "Performing flash -- DO NOT INTERRUPT!\n" +
                    (engineKilled ? "Flash Engine exit code: 137\nFlash complete [7]\n"
                                  : "Flash Engine exit code: 0\nFlash complete [1]\n" + notice),
                package.Log());
      struct sigaction now {};
      // With a null new action sigaction only reads the current one. SIG_DFL is the right answer
      // as long as the test program itself was started with default dispositions.
      ASSERT_EQ(0, sigaction(signal, nullptr, &now));
      EXPECT_EQ(SIG_DFL, now.sa_handler);
    }
  }
}

TEST(RunSequenceTest, EarlyEndsSayWhyOnStandardError) {
  {
    // The blocks keep the two hosts apart: the first must have restored the working directory
    // before the second saves it.
    PackageDir package(false);
    TestComponent component;
    EXPECT_EQ(7, component.Run());
    const std::string& errors = package.Env().Errors();
    EXPECT_NE(std::string::npos, errors.find("/package/reference.xml: No such file or directory")) << errors;
    EXPECT_NE(std::string::npos, errors.find("run the program from the unpacked package directory")) << errors;
  }
  {
    // The reference is present here, so the run gets past loading and ends in discovery.
    PackageDir package(true);
    TestComponent component;
    component.mode = TestComponent::kBaseDiscovery;
    EXPECT_EQ(7, component.Run());
    EXPECT_NE(std::string::npos, package.Env().Errors().find("no adapter found: ")) << package.Env().Errors();
  }
}

// Actions are matched exactly, so another letter case or a trailing blank counts as no action. The
// order of items and devices must not matter: in rewrite, downgrade, rewrite the last item may not
// lower the result again.
TEST(OverallActionTest, UpgradeWinsThenDowngradeThenRewrite) {
  struct Case {
    const char* name;
    std::vector<Actions> devices;
    int want;
  };
  const Case cases[] = {
      {"no device", {}, CBaseCmp::kNothingToDo},
      {"device without items", {{}}, CBaseCmp::kNothingToDo},
      {"unknown and empty", {{L"unknown", L""}}, CBaseCmp::kNothingToDo},
      {"letter case differs", {{L"Upgrade", L"UPGRADE"}}, CBaseCmp::kNothingToDo},
      {"trailing blank", {{L"upgrade "}}, CBaseCmp::kNothingToDo},
      {"rewrite", {{L"rewrite"}}, CBaseCmp::kRewrite},
      {"downgrade beats rewrite", {{L"rewrite", L"downgrade", L"rewrite"}}, CBaseCmp::kDowngrade},
      {"upgrade on a later device", {{L"downgrade"}, {L"rewrite"}, {L"upgrade"}}, CBaseCmp::kUpgrade},
      {"upgrade first", {{L"upgrade", L"downgrade"}}, CBaseCmp::kUpgrade},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No reference is needed, since Discover is called directly and Run is not.
    PackageDir package(false);
    TestComponent component;
    component.devices = c.devices;
    ASSERT_TRUE(component.Discover());
    EXPECT_EQ(c.want, component.GetOverallAction());
    EXPECT_EQ(!c.devices.empty(), component.HasDevices());
  }
}

// The journal shows the package's path as the terminal would: escaped as
// --list escapes (C0, DEL and C1 bytes, the backslash).
TEST(RunJournalTest, ThePackagePathIsEscaped) {
  // A Linux file name may hold any byte but the slash and NUL, so such a directory can really be
  // created. Each hex escape here is followed by a character that is not a hex digit, which would
  // otherwise be read as part of it.
  PackageDir package(false, "pkg\x1b]0;x\x07\n\x9b\\");
  TestComponent component;
  const std::string line = JournalLine(component, 3);
  // Bytes without a short form appear as three octal digits: 0x1b as \033, 0x07 as \007, 0x9b as
  // \233. The newline becomes \n and the backslash is doubled.
  const std::string want = "/pkg\\033]0;x\\007\\n\\233\\\\";
  // The last match must start exactly want.size() characters before the end, so the path has to
  // close the line.
  EXPECT_EQ(line.size() - want.size(), line.rfind(want)) << line;
}

}  // namespace
