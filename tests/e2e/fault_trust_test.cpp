// SPDX-License-Identifier: Apache-2.0
// A root run beside an ordinary local user, second round, end to end on the
// real programs: whose package it is (owner and mode of every file and of
// every directory up to "/"), one flash even when the program is killed, an
// engine that a signal to the whole service does not cut, a lock no other
// user can hold, a log that is root's alone, output paths that are devices or
// links, the environment every child gets, libraries others could have
// written, and adapter texts on the terminal.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e_run.h"
#include "support/one_adapter_server.h"
#include "support/sim_server.h"
#include "support/temp_dir.h"

namespace {

using e2e::BcuOutput;
using e2e::FlashedConsole;
using e2e::InShell;
using e2e::IsRoot;
using e2e::kInProgress;
using e2e::kNoioctlCall;
using e2e::OneAdapterReference;
using e2e::OneAdapterScenario;
using e2e::kOtherUser;

class TrustTest : public e2e::OneAdapterServerTest {};

// ---------------------------------------------------------------------------
// The package: owner and mode of each file the run reads, runs or copies, of
// each directory it reads from, and of every directory up to "/".

struct PackageCase {
  const char* name;
  const char* scenario;  // server keys ahead of the one-adapter scenario
  const char* program;
  const char* path;      // relative to the server directory
  int mode;              // set when >= 0
  bool chownToOther;     // give it to the ordinary user (real root only)
  const char* line;      // the ERROR line after the separator; "" when the run flashes
};

void PrintTo(const PackageCase& c, std::ostream* os) { *os << c.name; }

const PackageCase kPackageCases[] = {
    {"PackageOfAnotherUser", "", "fwrun", "package", -1, true,
     "ERROR! : The package directory is owned by another user.\n"},
    {"BcuOfAnotherUser", "", "fwrun", "package/noioctl/bcu", -1, true,
     "ERROR! : The package's noioctl/bcu is owned by another user.\n"},
    {"NoioctlWorldWritable", "", "fwrun", "package/noioctl", 0777, false,
     "ERROR! : The package's noioctl is writable by other users.\n"},
    {"BootImageWorldWritable", "", "fwrun", "package/bfa_boot_fw", 0666, false,
     "ERROR! : The package's bfa_boot_fw is writable by other users.\n"},
    {"ReferenceWorldWritable", "", "fwrun", "package/reference.xml", 0666, false,
     "ERROR! : The package's reference.xml is writable by other users.\n"},
    {"ParentWorldWritable", "", "fwrun", "", 0777, false,
     "ERROR! : A directory above the package directory is writable by other users.\n"},
    {"ParentOfAnotherUser", "", "fwrun", "", -1, true,
     "ERROR! : A directory above the package directory is owned by another user.\n"},
    {"ParentStickyLikeTmp", "", "fwrun", "", 01777, false, ""},
    {"QLogicToolWorldWritable", "package = qlogic\n", "fwrun-qlogic", "package/kxqlafwupdate", 0666, false,
     "ERROR! : The package's kxqlafwupdate is writable by other users.\n"},
    {"EmulexImageWorldWritable", "package = emulex\n", "fwrun-emulex", "package/boot/fcsim_boot.prg", 0666, false,
     "ERROR! : The package's boot/fcsim_boot.prg is writable by other users.\n"},
};

class PackageOwnerModeTest : public TrustTest, public ::testing::WithParamInterface<PackageCase> {};

TEST_P(PackageOwnerModeTest, NothingIsReadOrRunUnlessRootAloneCouldHaveWrittenIt) {
  const PackageCase& c = GetParam();
  if (c.chownToOther && !IsRoot()) GTEST_SKIP() << "giving a file to another user needs real root";
  LayOut(c.scenario);
  const std::string path = At(c.path);
  if (c.mode >= 0) {
    ASSERT_EQ(0, chmod(path.c_str(), static_cast<mode_t>(c.mode)));
  }
  if (c.chownToOther) {
    ASSERT_EQ(0, lchown(path.c_str(), kOtherUser, kOtherUser));
  }

  const SimRun run = m_server.RunProgram(c.program);

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_TRUE(e2e::NoSanitizerReport(run.err));
  if (*c.line == '\0') {
    EXPECT_EQ(1, run.exitCode) << run.err;
    EXPECT_EQ(FlashedConsole(), run.out);
    return;
  }
  EXPECT_EQ(7, run.exitCode) << run.err;
  EXPECT_EQ(e2e::kSeparator + std::string(c.line), run.out);
  EXPECT_EQ(e2e::kSeparator + std::string(c.line), m_server.Log());
  EXPECT_NE(std::string::npos, run.err.find(" is not trusted: ")) << run.err;
  EXPECT_NE(std::string::npos, run.err.find(c.chownToOther ? "owner uid 4321" : "may be written by its group or others"))
      << run.err;
  EXPECT_EQ("", m_server.PackageFile("engine-calls.txt")) << "nothing ran";
  EXPECT_EQ(-1, e2e::FileMode(At("package/bcu"))) << "nothing copied";
}

INSTANTIATE_TEST_SUITE_P(Package, PackageOwnerModeTest, ::testing::ValuesIn(kPackageCases), e2e::CaseName());

// A root's link in the package counts only when its target is there and
// passes the same rule: a dangling one would let whoever creates the target
// later (in /tmp, say) choose what root copies, reads or runs.
struct PackageLinkCase {
  const char* name;
  const char* scenario;
  const char* program;
  const char* entry;   // the package entry replaced by a link, below package/
  const char* target;  // where the link points, relative to it
  const char* line;    // the ERROR line after the separator
  const char* why;     // on standard error
};

void PrintTo(const PackageLinkCase& c, std::ostream* os) { *os << c.name; }

const PackageLinkCase kPackageLinkCases[] = {
    {"BcuToNothing", "", "fwrun", "noioctl/bcu", "bcu-dl",
     "ERROR! : The package's noioctl/bcu cannot be examined.\n", "reached through the link"},
    {"ReferenceToNothing", "", "fwrun", "reference.xml", "gone/reference.xml",
     "ERROR! : The package's reference.xml cannot be examined.\n", "reached through the link"},
    {"BootImageToNothing", "", "fwrun", "bfa_boot_fw", "fw-dl",
     "ERROR! : The package's bfa_boot_fw cannot be examined.\n", "reached through the link"},
    {"QLogicToolToNothing", "package = qlogic\n", "fwrun-qlogic", "kxqlafwupdate", "tool-dl",
     "ERROR! : The package's kxqlafwupdate cannot be examined.\n", "reached through the link"},
    {"EmulexImageToNothing", "package = emulex\n", "fwrun-emulex", "boot/fcsim_boot.prg", "boot-dl",
     "ERROR! : The package's boot/fcsim_boot.prg cannot be examined.\n", "reached through the link"},
    {"BcuToAWritableDirectory", "", "fwrun", "noioctl/bcu", "../open/bcu",
     "ERROR! : The package's noioctl/bcu is writable by other users.\n", "may be written by its group or others"},
};

class PackageLinkTest : public TrustTest, public ::testing::WithParamInterface<PackageLinkCase> {};

TEST_P(PackageLinkTest, ALinkCountsOnlyWhenItsTargetPasses) {
  const PackageLinkCase& c = GetParam();
  LayOut(c.scenario);
  const std::string entry = At(std::string("package/") + c.entry);
  ASSERT_EQ(0, unlink(entry.c_str()));
  ASSERT_EQ(0, symlink(c.target, entry.c_str()));
  // A directory anyone may write, holding a copy of the engine.
  ASSERT_EQ(0, mkdir(At("package/open").c_str(), 0777));
  ASSERT_EQ(0, chmod(At("package/open").c_str(), 0777));
  WriteWholeFile(At("package/open/bcu"), "#!/bin/sh\necho planted\n");

  const SimRun run = m_server.RunProgram(c.program);

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_TRUE(e2e::NoSanitizerReport(run.err));
  EXPECT_EQ(7, run.exitCode) << run.err;
  EXPECT_EQ(e2e::kSeparator + std::string(c.line), run.out);
  EXPECT_EQ(e2e::kSeparator + std::string(c.line), m_server.Log());
  EXPECT_NE(std::string::npos, run.err.find(std::string(c.entry) + " in ")) << run.err;
  EXPECT_NE(std::string::npos, run.err.find(c.why)) << run.err;
  EXPECT_EQ("", m_server.PackageFile("engine-calls.txt")) << "nothing ran";
  EXPECT_EQ(-1, e2e::FileMode(At("package/bcu"))) << "nothing copied";
}

INSTANTIATE_TEST_SUITE_P(Package, PackageLinkTest, ::testing::ValuesIn(kPackageLinkCases), e2e::CaseName());

// ---------------------------------------------------------------------------
// The Emulex kit: unpacked where nobody else can reach it, checked there, and
// only then renamed into place; what a killed run or another user left is
// never used.

class EmulexKitTrustTest : public TrustTest {
 protected:
  static constexpr const char* kKit = "elxflashStandaloneFcsim";

  // Lays out an Emulex server whose kit archive stores the kit directory, its
  // lx/ and the script as 0777 (unzip recreates them so on every run).
  void SetUp() override {
    TrustTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(m_server.Layout(
        "package = emulex\nquery-line = \"HBA=LPe12002-M8, PCI ID=F100, VID=10DF, SSID=F100, SVID=10DF, "
        "Firmware=US2.01a12, Boot Code=UB5.03a1\"\n",
        ReadWholeFile(std::string(FWRUN_SOURCE_DIR) + "/simserver/examples/demo-emulex/reference.xml")))
        << m_server.Error();
    const std::string staging = At("restage");
    ASSERT_EQ(0, mkdir(staging.c_str(), 0700));
    const std::string zip = At("package/" + std::string(kKit) + ".zip");
    const std::string script = "cd '" + staging + "' && unzip -q '" + zip + "' && chmod 0777 " + kKit + " " + kKit +
                               "/lx " + kKit + "/lx/elxflash.sh && rm '" + zip + "' && zip -q -r '" + zip + "' " + kKit;
    ASSERT_EQ(0, std::system(script.c_str()));
  }

  // Runs the Emulex program's discovery with unzip replaced by a wrapper that
  // runs the real one and then lists the mode of every path below the package
  // directory, as another user would find the tree at that moment, into
  // after-unzip.txt; with `killAfterUnzip` it then kills the run's whole
  // process group (SIGKILL), as a timeout would.
  SimRun DiscoverWatchingUnzip(bool killAfterUnzip) {
    const std::string wrapper = At("unzip-wrapper");
    WriteWholeFile(wrapper, "#!/bin/sh\n'" + At("real-unzip") + "' \"$@\" || exit $?\nfind . -exec stat -c '%a %n' {} + > '" +
                                At("after-unzip.txt") + "'\n" + (killAfterUnzip ? "kill -KILL 0\n" : "") + "exit 0\n");
    EXPECT_EQ(0, chmod(wrapper.c_str(), 0755));
    WriteWholeFile(At("real-unzip"), "");
    return m_server.Run(InShell("real=$(command -v unzip) && mount --bind \"$real\" '" + At("real-unzip") +
                                    "' && mount --bind '" + wrapper + "' \"$real\" && exec \"$@\"",
                                "fwrun-emulex", {"/d", "discovery.xml"}));
  }

  // The paths of a listing ("MODE PATH" lines, paths from ".") that others
  // may write and reach: writable by others below directories that others
  // may all search.
  static std::vector<std::string> WithinOthersReach(const std::string& listing) {
    std::map<std::string, unsigned long> modes;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t blank = line.find(' ');
      if (blank != std::string::npos) modes[line.substr(blank + 1)] = std::strtoul(line.c_str(), nullptr, 8);
    }
    std::vector<std::string> reached;
    for (const auto& [path, mode] : modes) {
      if ((mode & 02) == 0) continue;
      bool searchable = true;
      for (std::string above = path; above != "." && searchable;) {
        above = above.substr(0, above.rfind('/'));
        searchable = (modes[above] & 01) != 0;
      }
      if (searchable) reached.push_back(path);
    }
    return reached;
  }

  std::string StagingLeft() const {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(At("package"))) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".fwrun-kit.", 0) == 0) names += name + " ";
    }
    return names;
  }

  static std::string Discovered() {
    return e2e::kSeparator + std::string(e2e::kLoaded) + "Preparing the Emulex Kit...done\n" + e2e::kDiscoveryDone;
  }
};

// Not for a moment can another user write into the kit: unzip unpacks it in a
// private directory, where its 0777 modes are made go-w before it is renamed
// into place (unpacked in the package directory, its lx/ lay open to others
// until the chmod, and a loop replaced the script before /q ran).
TEST_F(EmulexKitTrustTest, AKitStoredWritableIsNeverWithinOthersReach) {
  const SimRun run = DiscoverWatchingUnzip(false);

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_EQ(3, run.exitCode) << run.err;
  EXPECT_EQ(Discovered(), run.out);
  const std::string listing = ReadWholeFile(At("after-unzip.txt"));
  ASSERT_NE(std::string::npos, listing.find("777 ")) << "the archive's modes reached the disk\n" << listing;
  EXPECT_EQ(std::vector<std::string>{}, WithinOthersReach(listing)) << listing;
  for (const std::string& directory : {std::string(kKit), std::string(kKit) + "/lx"}) {
    struct stat status {};
    ASSERT_EQ(0, lstat(At("package/" + directory).c_str(), &status)) << directory;
    EXPECT_EQ(0755u, status.st_mode & 07777) << directory;
  }
  EXPECT_EQ(0755, e2e::FileMode(At("package/" + std::string(kKit) + "/lx/elxflash.sh")));
  EXPECT_EQ("", StagingLeft());
}

// A kit directory an earlier run left open (0777, as a run killed before its
// chmod left it), in which another user put a link to a directory of root's
// at boot/: the kit is replaced whole, never written through the link (the
// images were copied into the link's target as root).
TEST_F(EmulexKitTrustTest, AKitLeftWritableIsReplacedNotWrittenThrough) {
  const std::string kit = At("package/" + std::string(kKit));
  ASSERT_EQ(0, mkdir(kit.c_str(), 0777));
  ASSERT_EQ(0, chmod(kit.c_str(), 0777));
  const std::string victim = At("var/victim");
  ASSERT_EQ(0, mkdir(victim.c_str(), 0755));
  ASSERT_EQ(0, symlink(victim.c_str(), (kit + "/boot").c_str()));
  if (IsRoot()) {
    ASSERT_EQ(0, lchown((kit + "/boot").c_str(), kOtherUser, kOtherUser));
  }

  const SimRun run = m_server.RunProgram("fwrun-emulex", {"/d", "discovery.xml"});

  EXPECT_EQ(3, run.exitCode) << run.err;
  EXPECT_EQ(Discovered(), run.out);
  EXPECT_EQ("", run.err);
  EXPECT_TRUE(std::filesystem::is_empty(victim)) << "written through another user's link";
  struct stat status {};
  ASSERT_EQ(0, lstat((kit + "/boot").c_str(), &status));
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_NE(-1, e2e::FileMode(kit + "/boot/fcsim_boot.prg"));
  EXPECT_EQ("", StagingLeft());
}

// A kit directory of another user's at the kit's name is neither used, nor
// written into, nor removed: the kit fails (root's unzip wrote into it).
TEST_F(EmulexKitTrustTest, AKitDirectoryOfAnotherUserIsNeitherUsedNorChanged) {
  if (!IsRoot()) GTEST_SKIP() << "giving a directory to another user needs real root";
  const std::string kit = At("package/" + std::string(kKit));
  const std::string planted = "#!/bin/sh\necho planted >> engine-calls.txt\n";
  WriteWholeFile(At("planted"), planted);
  ASSERT_EQ(0, std::system(("mkdir -p '" + kit + "/lx' && cp '" + At("planted") + "' '" + kit +
                            "/lx/elxflash.sh' && chmod 0755 '" + kit + "/lx/elxflash.sh' && chown -R 4321:4321 '" + kit +
                            "'")
                               .c_str()));

  const SimRun run = m_server.RunProgram("fwrun-emulex", {"/d", "discovery.xml"});

  EXPECT_EQ(7, run.exitCode) << run.err;
  const std::string said = e2e::kSeparator + std::string(e2e::kLoaded) + "Preparing the Emulex Kit...FAILED!\n";
  EXPECT_EQ(said, run.out);
  EXPECT_EQ(said, m_server.Log());
  EXPECT_NE(std::string::npos, run.err.find("fwrun-emulex: Emulex kit: the kit directory " + std::string(kKit) +
                                            " in the package belongs to another user (owner uid 4321)"))
      << run.err;
  EXPECT_EQ("", m_server.PackageFile("engine-calls.txt")) << "nothing ran";
  EXPECT_EQ(planted, ReadWholeFile(kit + "/lx/elxflash.sh"));
  struct stat status {};
  ASSERT_EQ(0, lstat((kit + "/lx/elxflash.sh").c_str(), &status));
  EXPECT_EQ(kOtherUser, status.st_uid);
  EXPECT_EQ("", StagingLeft());
}

// A run killed (SIGKILL) right after unzip leaves its private directory and
// no kit in place; the next run unpacks afresh, never uses what was left, and
// removes it.
TEST_F(EmulexKitTrustTest, ARunKilledWhileUnpackingLeavesNothingTheNextOneUses) {
  const SimRun killed = DiscoverWatchingUnzip(true);
  ASSERT_FALSE(killed.SetupFailed()) << killed.err;
  EXPECT_EQ(128 + SIGKILL, killed.exitCode) << killed.out << killed.err;
  const std::string left = StagingLeft();
  ASSERT_NE("", left) << "the run was killed before its private directory went";
  EXPECT_EQ(-1, e2e::FileMode(At("package/" + std::string(kKit) + "/lx/elxflash.sh"))) << "nothing in place yet";
  // Were it used, this would answer the query.
  const std::string stale = At("package/" + left.substr(0, left.size() - 1) + "/unpacked/" + kKit + "/lx/elxflash.sh");
  WriteWholeFile(stale, "#!/bin/sh\necho stale >> engine-calls.txt\n");

  const SimRun next = m_server.RunProgram("fwrun-emulex", {"/d", "discovery.xml"});

  EXPECT_EQ(3, next.exitCode) << next.err;
  EXPECT_EQ(Discovered(), next.out);
  EXPECT_EQ("", next.err);
  EXPECT_EQ("elxflash.sh /q\n", m_server.PackageFile("engine-calls.txt"));
  EXPECT_EQ("", StagingLeft());
}

// ---------------------------------------------------------------------------
// One flash at a time, even when the program dies; an engine that a signal to
// every process of the run does not cut.

class HeldFlashTest : public TrustTest {
 protected:
  void SetUp() override {
    TrustTest::SetUp();
    if (IsSkipped()) return;
    // An engine that changes nothing leaves the flash due for the next run.
    LayOut("engine-hold = yes\nengine-writes = no\n");
  }
  // Waits until nothing holds the run lock any more (the engine has ended).
  bool LockFreed() const {
    const int fd = open(At("var/zvr/fwrun.lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool freed = false;
    while (!(freed = flock(fd, LOCK_EX | LOCK_NB) == 0) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(fd);
    return freed;
  }
  // A retry while the engine still runs: refused as a run in progress, and no
  // second engine started on the adapter.
  void ExpectRetryKeptOut() {
    const SimRun retry = m_server.RunProgram("fwrun");
    EXPECT_EQ(7, retry.exitCode) << retry.err;
    EXPECT_EQ(e2e::kSeparator + std::string(kInProgress), retry.out);
    EXPECT_EQ(kNoioctlCall, m_server.PackageFile("engine-calls.txt")) << "no second engine on the adapter";
  }
};

// SIGKILL to the program's process group mid-flash (kill -9, timeout -k, an
// async task's timeout): the engine, in its own session, runs on and holds the
// lock, so a retry meanwhile flashes nothing; once the engine has ended, the
// next run flashes again.
TEST_F(HeldFlashTest, AKilledRunKeepsTheNextOneOutUntilItsEngineEnds) {
  BackgroundRun first;
  StartHeldFlash(&first, "first");
  ASSERT_EQ(0, kill(-first.pid, SIGKILL));
  const SimRun killed = m_server.Finish(first);
  EXPECT_EQ(128 + SIGKILL, killed.exitCode);

  ExpectRetryKeptOut();

  ASSERT_TRUE(m_server.ReleaseEngine(60));
  ASSERT_TRUE(LockFreed()) << "the engine ended and the lock went with it";
  BackgroundRun later;
  StartHeldFlash(&later, "later");
  ASSERT_TRUE(m_server.ReleaseEngine(60));
  const SimRun laterRun = m_server.Finish(later);
  EXPECT_EQ(1, laterRun.exitCode) << laterRun.err;
  EXPECT_EQ(std::string(kNoioctlCall) + kNoioctlCall, m_server.PackageFile("engine-calls.txt"));
}

// The engine itself holds the lock, not only the shell that starts it: the
// engine command redirects descriptors 1 to 3 to the log, and the lock, the
// program's first descriptor (3), was closed on the engine's way in. With the
// program and the engine's shell killed, the engine flashes on and a retry
// still starts nothing.
TEST_F(HeldFlashTest, TheEngineHoldsTheLockEvenWithoutItsShell) {
  BackgroundRun first;
  const pid_t engine = StartHeldFlash(&first, "first");
  ASSERT_GT(engine, 0);
  std::istringstream stat(ReadWholeFile("/proc/" + std::to_string(engine) + "/stat"));
  std::string pid, command, state;
  pid_t shell = 0;
  ASSERT_TRUE(stat >> pid >> command >> state >> shell) << "the engine's parent";
  ASSERT_EQ(0, kill(-first.pid, SIGKILL));
  ASSERT_EQ(0, kill(shell, SIGKILL));
  m_server.Finish(first);

  ExpectRetryKeptOut();
  ASSERT_TRUE(m_server.ReleaseEngine(60));
  EXPECT_TRUE(LockFreed()) << "the engine ended and the lock went with it";
}

struct ServiceStopCase {
  const char* name;
  int toEngine;  // what the engine's process group gets besides the program's SIGTERM
  bool noted;    // the NOTICE line: only when the engine ran to its own end
};

void PrintTo(const ServiceStopCase& c, std::ostream* os) { *os << c.name; }

const ServiceStopCase kServiceStopCases[] = {
    {"TerminateEveryProcess", SIGTERM, true},
    {"HangUpEveryProcess", SIGHUP, true},
    {"KillTheEngine", SIGKILL, false},
};

class ServiceStopTest : public HeldFlashTest, public ::testing::WithParamInterface<ServiceStopCase> {};

// A service stop or a shutdown signals every process of the run, the engine
// included: the engine, started with the signal ignored as nohup starts a
// command, runs to its end. An engine that a signal did end is no flash that
// "was not interrupted".
TEST_P(ServiceStopTest, TheEngineRunsToItsEndAndOnlyThenIsTheSignalNoted) {
  const ServiceStopCase& c = GetParam();
  BackgroundRun run;
  const pid_t engine = StartHeldFlash(&run, "run");
  ASSERT_GT(engine, 0);
  const pid_t engineGroup = getpgid(engine);
  ASSERT_GT(engineGroup, 0);
  ASSERT_EQ(0, kill(-run.pid, SIGTERM));
  ASSERT_EQ(0, kill(-engineGroup, c.toEngine));
  if (c.toEngine != SIGKILL) {
    ASSERT_TRUE(m_server.ReleaseEngine(60));
  }
  const SimRun done = m_server.Finish(run);

  const std::string notice = "NOTICE : Signal 15 (Terminated) arrived during the flash; the flash was not interrupted.\n";
  if (c.noted) {
    EXPECT_EQ(1, done.exitCode) << done.err;
    EXPECT_EQ(FlashedConsole() + notice, done.out);
    e2e::EngineEnd held;
    held.writes = false;  // as the fixture lays it out
    EXPECT_EQ(e2e::AfterLine(FlashedConsole(), "Executing flash engine", BcuOutput(held)) + notice,
              m_server.Log());
  } else {
    EXPECT_EQ(7, done.exitCode) << done.err;
    EXPECT_EQ(std::string::npos, done.out.find("NOTICE")) << done.out;
    EXPECT_NE(std::string::npos, done.out.find("Flash Engine exit code: 137\nFlash complete [7]\n")) << done.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Stop, ServiceStopTest, ::testing::ValuesIn(kServiceStopCases), e2e::CaseName());

// ---------------------------------------------------------------------------
// The lock file no other user can hold; the log that is root's alone.

TEST_F(TrustTest, TheLockFileIsRootsAloneAndAnOpenOneIsTightened) {
  LayOut();
  const std::string lock = At("var/zvr/fwrun.lock");
  ASSERT_EQ(0, mkdir(At("var/zvr").c_str(), 0755));
  WriteWholeFile(lock, "");
  ASSERT_EQ(0, chmod(lock.c_str(), 0644));  // as the earlier version left it

  const SimRun run = m_server.RunProgram("fwrun", {"/d", "discovery.xml"});

  EXPECT_EQ(3, run.exitCode) << run.err;
  EXPECT_EQ(0600, e2e::FileMode(lock));
  if (!IsRoot()) return;
  // An ordinary user can no longer open it to hold it.
  const SimRun user = m_server.Run({"/usr/bin/setpriv", "--reuid=4321", "--regid=4321", "--clear-groups",
                                    "/usr/bin/flock", "-n", "/var/zvr/fwrun.lock", "true"});
  EXPECT_NE(0, user.exitCode) << user.out << user.err;
}

TEST_F(TrustTest, ALogOthersMayWriteIsMade0644BeforeAnythingIsWritten) {
  LayOut();
  const std::string log = At("var/zvr/Component.log");
  ASSERT_EQ(0, mkdir(At("var/zvr").c_str(), 0755));
  WriteWholeFile(log, "");
  ASSERT_EQ(0, chmod(log.c_str(), 0666));  // what the earlier version left under umask 000

  const SimRun run = m_server.RunProgram("fwrun");

  EXPECT_EQ(1, run.exitCode) << run.err;
  EXPECT_EQ(0644, e2e::FileMode(log));
  EXPECT_EQ(e2e::AfterLine(FlashedConsole(), "Executing flash engine", BcuOutput()), m_server.Log());
}

// A /var/zvr of another user, where the log is a hard link to a file of root's:
// nothing is appended to that file, by discovery or anything else.
TEST_F(TrustTest, ALogDirectoryOfAnotherUserIsNeverWrittenThrough) {
  if (!IsRoot()) GTEST_SKIP() << "giving a directory to another user needs real root";
  LayOut();
  const std::string victim = At("var/victim");
  WriteWholeFile(victim, "root's own file\n");
  const std::string log = At("var/zvr/Component.log");
  ASSERT_EQ(0, mkdir(At("var/zvr").c_str(), 0755));
  ASSERT_EQ(0, link(victim.c_str(), log.c_str()));
  ASSERT_EQ(0, chown(At("var/zvr").c_str(), kOtherUser, kOtherUser));

  const SimRun run = m_server.RunProgram("fwrun", {"/d", "discovery.xml"});

  EXPECT_EQ(3, run.exitCode) << run.err;
  EXPECT_EQ("root's own file\n", ReadWholeFile(victim));
  EXPECT_EQ(6u, e2e::Count(run.out, "ERROR : Unable to write to log file\n")) << "one for each message" << run.out;
}

// ---------------------------------------------------------------------------
// Whole-file outputs: devices and FIFOs are written into, never replaced.

TEST_F(TrustTest, OutputsToDevicesAreWrittenIntoNeverReplaced) {
  LayOut();
  const SimRun record = m_server.RunProgram("fwrun", {"/d", "discovery.xml", "--result", "/dev/null"});
  EXPECT_EQ(3, record.exitCode) << record.err;
  EXPECT_EQ("", record.err) << "the record went into /dev/null";

  const SimRun report = m_server.RunProgram("fwrun", {"/s", "/d", "/dev/stdout"});
  EXPECT_EQ(3, report.exitCode) << report.err;
  EXPECT_EQ(0u, report.out.find("<?xml version=\"1.0\"?>\n<kx_rom_discovery")) << report.out;
  EXPECT_NE(std::string::npos, m_server.Log().find("Generating self-discovery XML...done.\n"));

  // A FIFO that nobody reads fails at once and stays a FIFO, for the record as for the report.
  ASSERT_EQ(0, mkfifo(At("package/record.json").c_str(), 0644));
  m_server.SetTimeout(20);
  const SimRun fifo = m_server.RunProgram("fwrun", {"/d", "discovery.xml", "--result", "record.json"});
  EXPECT_FALSE(fifo.timedOut);
  EXPECT_EQ(3, fifo.exitCode);
  EXPECT_NE(std::string::npos, fifo.err.find("fwrun: the run record could not be written to record.json")) << fifo.err;
  struct stat status {};
  ASSERT_EQ(0, lstat(At("package/record.json").c_str(), &status));
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// A FIFO whose reader holds it open and lets it fill: a write into it would
// wait for as long as the reader wishes. Returns the reader's descriptor and
// sets *filled to the bytes that fill it.
int HeldFullFifo(const std::string& path, std::size_t* filled) {
  const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  *filled = 0;
  const std::string block(4096, 'u');
  for (ssize_t wrote; (wrote = write(writer, block.data(), block.size())) > 0;) {
    *filled += static_cast<std::size_t>(wrote);
  }
  close(writer);
  return reader;
}

// What is left to read in the FIFO at `reader`, without waiting.
std::size_t Drained(int reader) {
  std::size_t total = 0;
  char buffer[4096];
  for (ssize_t got; (got = read(reader, buffer, sizeof buffer)) > 0;) total += static_cast<std::size_t>(got);
  return total;
}

// Another user's FIFO in a directory anyone may write into (as /tmp), held
// open by its owner with its buffer full: neither the record nor the report
// goes to that user, and the run never waits on them; the operator gets a
// file of root's at the path.
TEST_F(TrustTest, AnotherUsersFifoAtAnOutputIsReplacedNeverWrittenInto) {
  if (!IsRoot()) GTEST_SKIP() << "giving a FIFO to another user needs real root";
  LayOut();
  ASSERT_EQ(0, mkdir(At("package/shared").c_str(), 01777));
  ASSERT_EQ(0, chmod(At("package/shared").c_str(), 01777));
  m_server.SetTimeout(60);
  const std::vector<std::vector<std::string>> runs = {{"/d", "discovery.xml", "--result", "shared/out"},
                                                      {"/d", "shared/out"}};
  for (const std::vector<std::string>& args : runs) {
    const std::string fifo = At("package/shared/out");
    unlink(fifo.c_str());
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666));
    ASSERT_EQ(0, lchown(fifo.c_str(), kOtherUser, kOtherUser));
    std::size_t filled = 0;
    const int reader = HeldFullFifo(fifo, &filled);
    ASSERT_GE(reader, 0);

    const SimRun run = m_server.RunProgram("fwrun", args);

    EXPECT_FALSE(run.timedOut) << args[1];
    EXPECT_EQ(3, run.exitCode) << run.err;
    EXPECT_EQ(filled, Drained(reader)) << "nothing more went to the FIFO's owner";
    close(reader);
    struct stat status {};
    ASSERT_EQ(0, lstat(fifo.c_str(), &status));
    EXPECT_TRUE(S_ISREG(status.st_mode)) << args[1];
    EXPECT_EQ(0u, status.st_uid);
    EXPECT_EQ(0644u, status.st_mode & 07777);
    EXPECT_LT(0, status.st_size);
  }
}

// Root's own FIFO is written into, but a reader that stops reading holds
// the run a few seconds at most: then the write fails with its reason.
TEST_F(TrustTest, AFifoNobodyDrainsFailsTheWriteWithinSeconds) {
  LayOut();
  m_server.SetTimeout(60);
  const std::string fifo = At("package/record.json");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  std::size_t filled = 0;
  const int reader = HeldFullFifo(fifo, &filled);
  ASSERT_GE(reader, 0);

  const SimRun run = m_server.RunProgram("fwrun", {"/d", "discovery.xml", "--result", "record.json"});

  close(reader);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(3, run.exitCode) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("fwrun: the run record could not be written to record.json: write: "
                                            "nothing was read from it for 5 seconds"))
      << run.err;
  EXPECT_LT(run.seconds, 30.0);
}

// ---------------------------------------------------------------------------
// What every child gets: a fixed PATH, a reset environment; a pipeline that
// cannot run is a failed discovery.

TEST_F(TrustTest, NoToolOfTheCallersPathEverRuns) {
  LayOut();
  const std::string evil = At("evil");
  ASSERT_EQ(0, mkdir(evil.c_str(), 0777));
  for (const char* tool : {"find", "grep", "cat", "wc", "cp", "chmod", "sh", "uname"}) {
    const std::string path = evil + "/" + tool;
    WriteWholeFile(path, "#!/bin/sh\necho " + std::string(tool) + " >> " + At("evil-ran") + "\nexit 0\n");
    ASSERT_EQ(0, chmod(path.c_str(), 0755));
  }
  const SimRun flash = m_server.Run({"/bin/sh", "-c",
                                     "PATH=\"$1\":$PATH BASH_ENV=\"$1/find\" ENV=\"$1/find\"; "
                                     "export PATH BASH_ENV ENV; exec \"$2\"",
                                     "sh", evil, SimServer::BuiltProgram("fwrun")});

  EXPECT_EQ(1, flash.exitCode) << flash.err;
  EXPECT_EQ(FlashedConsole(), flash.out);
  EXPECT_EQ("", ReadWholeFile(At("evil-ran"))) << "the caller's tools ran as root";
}

// The engine's environment is sudo's env_reset: the account of the user the
// program runs as from the password database (the server's own /etc/passwd
// here), not the caller's HOME, USER or SHELL; no TZ that names a path.
TEST_F(TrustTest, TheEngineGetsTheAccountOfTheUserItRunsAs) {
  LayOut();
  WriteWholeFile(At("root/etc/passwd"), "root:x:0:0:root:/srv/root-home:/bin/sh\n");
  WriteWholeFile(At("package/noioctl/bcu"), "#!/bin/sh\nenv > engine-env.txt\n");
  const SimRun run = m_server.Run(InShell(
      "exec env HOME=/home/caller USER=caller LOGNAME=caller SHELL=/tmp/sh MAIL=/tmp/mbox TZ=/tmp/zone "
      "FOO=bar LANG=C \"$@\"",
      "fwrun", {}));

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_EQ(1, run.exitCode) << run.err;
  std::map<std::string, std::string> seen;
  std::istringstream lines(m_server.PackageFile("engine-env.txt"));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) seen[line.substr(0, equals)] = line.substr(equals + 1);
  }
  const std::map<std::string, std::string> want = {
      {"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"HOME", "/srv/root-home"}, {"USER", "root"},
      {"LOGNAME", "root"}, {"SHELL", "/bin/sh"}, {"MAIL", "/var/mail/root"}, {"LANG", "C"}};
  for (const auto& [name, value] : want) EXPECT_EQ(value, seen[name]) << name;
  EXPECT_EQ(0u, seen.count("TZ"));
  EXPECT_EQ(0u, seen.count("FOO"));
}

TEST_F(TrustTest, NoShellIsAFailedDiscoveryNotAnAdapterWithoutIdentity) {
  LayOut();
  const SimRun run =
      m_server.Run(InShell("mount --bind /dev/null /bin/sh && exec \"$@\"", "fwrun", {"--result", "record.json"}));

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_EQ(7, run.exitCode) << run.err;
  EXPECT_EQ(e2e::kSeparator + std::string(e2e::kLoaded) +
                "ERROR! : Discovery failed: a system command could not be run.\n",
            run.out);
  EXPECT_NE(std::string::npos, run.err.find("fwrun: discovery failed: the shell could not run ")) << run.err;
  EXPECT_NE(std::string::npos, m_server.PackageFile("record.json").find("\"outcome\": \"discovery_failed\""));
  EXPECT_EQ("", m_server.PackageFile("engine-calls.txt"));
}

// ---------------------------------------------------------------------------
// Code from outside the package: a library another user could have written.

TEST_F(TrustTest, AnHbaLibraryOthersMayWriteIsNotLoaded) {
  LayOut();
  ASSERT_EQ(0, chmod(At("root/usr/lib/libfcsim_bfa.so").c_str(), 0666));

  const SimRun run = m_server.RunProgram("fwrun", {"/d", "discovery.xml"});

  EXPECT_EQ(7, run.exitCode) << run.err;
  EXPECT_EQ(e2e::kSeparator + std::string(e2e::kLoaded) + e2e::kNoAdapters, run.out);
  EXPECT_NE(std::string::npos, run.err.find("fwrun: the library /usr/lib/libfcsim_bfa.so is not loaded: ")) << run.err;
}

// ---------------------------------------------------------------------------
// --list shows adapter texts escaped; the record keeps them as they are.

TEST_F(TrustTest, TheListingEscapesWhatTheTerminalWouldActOn) {
  std::string scenario = OneAdapterScenario();
  scenario.replace(scenario.find("name = Brocade-425-0"), 20, "name = \"Evil\\x1b[2J\\nAdapter 9 of 9\\tx\"");
  ASSERT_TRUE(m_server.Layout(scenario, OneAdapterReference())) << m_server.Error();

  const SimRun run = m_server.RunProgram("fwrun", {"--list", "--result", "record.json"});

  EXPECT_EQ(3, run.exitCode) << run.err;
  EXPECT_NE(std::string::npos, run.out.find("  Name         Evil\\033[2J\\nAdapter 9 of 9\\tx\n")) << run.out;
  EXPECT_EQ(std::string::npos, run.out.find('\x1b'));
  EXPECT_EQ(1u, e2e::Count(run.out, "Adapter 1 of 1\n"));
  EXPECT_NE(std::string::npos, m_server.PackageFile("record.json").find("Evil\\u001b[2J\\nAdapter 9 of 9\\tx"));
}

// A flash the engine did not carry out names the adapter on standard error:
// escaped as --list shows it (ESC, an OSC title sequence, a line feed, the C1
// CSI byte), one line; the record keeps the name's bytes.
TEST_F(TrustTest, TheUnverifiedFlashLineEscapesTheAdapterName) {
  std::string scenario = "engine-writes = no\n" + OneAdapterScenario();
  scenario.replace(scenario.find("name = Brocade-425-0"), 20, "name = \"Evil\\x1b]0;owned\\x07\\nx\\x9b2J\"");
  ASSERT_TRUE(m_server.Layout(scenario, OneAdapterReference())) << m_server.Error();

  const SimRun run = m_server.RunProgram("fwrun", {"--result", "record.json"});

  EXPECT_EQ(1, run.exitCode) << run.err;
  EXPECT_EQ(
      "fwrun: the flash was not verified: Evil\\033]0;owned\\007\\nx\\2332J reports Boot BIOS ROM \"3.0.0.0\", the "
      "package carries 3.0.1.0 (some firmware reports its new version only after a reset: check again after the "
      "reboot)\n",
      run.err);
  EXPECT_NE(std::string::npos, m_server.PackageFile("record.json").find("Evil\\u001b]0;owned\\u0007\\nx"));
}

}  // namespace
