// SPDX-License-Identifier: Apache-2.0
#include "vendors/brocade/brocade_component.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/vendor_fixture.h"

namespace {

// Drives version parsing, the kernel check, device discovery and flashing against a faked host, so
// no adapter or particular kernel is needed. The tests script shell answers through m_env, call
// one component method, then compare its return value, the commands it issued and the log text it
// left. EngineCommand is both the key an answer is stored under and the string expected back, so
// the two cannot drift apart. The last test sets up a package directory, environment and component
// of its own for each case and leaves m_env and m_component aside.
class BrocadeComponentTest : public VendorComponentTest<BrocadeComp::CComponent> {
 protected:
  // The issued command carries the redirection but the logged one does not, so log checks spell
  // out the shorter text and command checks call this method.
  std::string EngineCommand() const { return "./bcu boot --update bfa_boot_fw -a " + Redirection(); }
  // Answers the engine and its chmod; the copy runs for real in the package
  // directory, which holds both builds.
  void AnswerFlash(int engineStatus) {
    // Both answers are raw wait statuses, not exit codes: an engine that exits with 2 is given as
    // 2 << 8.
    m_env.AnswerRun("chmod 755 ./bcu", 0);
    m_env.AnswerRun(EngineCommand(), engineStatus);
  }
};

TEST_F(BrocadeComponentTest, NormalizeVersionKeepsTheLastFourPartNumber) {
  const struct {
    std::wstring text;
    std::wstring want;
  } cases[] = {
      {L"ver 3.2.3.0", L"3.2.3.0"},
      {L"BIOS 10.1.2.3", L"10.1.2.3"},  // the first number whole
      {L"10.0.0.0", L"10.0.0.0"},
      {L"v123.45.6.789 (build 2)", L"123.45.6.789"},
      {L"10.1.2.3 then 11.22.33.44", L"11.22.33.44"},
      {L"1.2.3.4.5", L"2.3.4.5"},
      {L"boot\n3.0.0.1\n(build 7)", L"3.0.0.1"},
      {L"3.0.0", L"3.0.0"},
      {L"N/A", L"N/A"},
      {L"", L""},
  };
  for (const auto& c : cases) {
    // Building the message narrows each wide character by a plain cast, which loses nothing
    // because the texts are ASCII.
    EXPECT_EQ(c.want, m_component.NormalizeVersion(c.text)) << "text: " << std::string(c.text.begin(), c.text.end());
  }
}

// The numbers are compared in order of weight, not one by one: 2.7.0 passes although 0 is below
// 32, and 3.0.13 passes although 13 is. The release must begin with three numbers, so 2.6 and
// linux-2.6.32 are refused with a log line of their own.
TEST_F(BrocadeComponentTest, CheckKernelVersionAcceptsReleasesFrom2_6_32) {
  const struct {
    std::string release;  // empty: uname fails
    bool want;
    std::string wantLog;
  } cases[] = {
      {"2.6.32-71.el6.x86_64", true, "Kernel : 2  major : 6  minor : 32\n"},
      {"2.6.31", false, "Kernel : 2  major : 6  minor : 31\n"},
      {"2.6.18-194.el5", false, "Kernel : 2  major : 6  minor : 18\n"},
      {"2.7.0", true, "Kernel : 2  major : 7  minor : 0\n"},
      {"3.0.13-0.27-default", true, "Kernel : 3  major : 0  minor : 13\n"},
      {"2.6", false, "uname -r: 2.6 is not in a proper format.\n"},
      {"linux-2.6.32", false, "uname -r: linux-2.6.32 is not in a proper format.\n"},
      {"", false, "Failed to read kernel version.\n"},
  };
  for (const auto& c : cases) {
    m_env.SetKernelRelease(c.release);
    EXPECT_EQ(c.want, m_component.CheckKernelVersion()) << "release: " << c.release;
    EXPECT_EQ(c.wantLog, TakeLog()) << "release: " << c.release;
  }
}

TEST_F(BrocadeComponentTest, BuildDeviceListRecordsSupportedAdaptersWithTheirOwnIds) {
  m_component.AddReference(L"1657.0013.1657.0014", L"3.0.1.0", L"120");
  m_component.AddReference(L"1657.0017.1657.0015", L"3.0.0.0", L"90");
  m_component.AddReference(L"1657.001A.1657.001B", L"2.3.0.0", L"60");
  m_component.AddAdapter("16570013", "16570014", "425", "BIOS 3.0.0.0");
  // This adapter has no reference and stands between known ones, so skipping it must not end the
  // walk.
  m_component.AddAdapter("1077abcd", "10770001", "unknown", "3.0.0.0");
  m_component.AddAdapter("16570017", "16570015", "825", "3.0.0.0");
  m_component.AddAdapter("1657001a", "1657001b", "1860", "ver 3.0.0.0");

  m_component.BuildDeviceList();

  ExpectBootRomDevices(
      {
          {L"1657.0013.1657.0014", L"425", L"3.0.1.0", L"3.0.0.0", L"upgrade", L"120"},
          {L"1657.0017.1657.0015", L"825", L"3.0.0.0", L"3.0.0.0", L"rewrite", L"90"},
          // found ignoring case, but the device keeps the adapter's own id
          {L"1657.001a.1657.001b", L"1860", L"2.3.0.0", L"3.0.0.0", L"downgrade", L"60"},
      },
      m_component.Discovery().devices);
  EXPECT_EQ("", TakeLog()) << "an unknown adapter is skipped silently";
}

// A kernel that passes CheckKernelVersion gets the noioctl build. An older one gets the ioctl
// build, and so does a host whose release cannot be read.
TEST_F(BrocadeComponentTest, FlashCopiesTheBcuBuildForTheKernelThenRunsItOnce) {
  const struct {
    std::string release;
    std::string copy;
    std::string kernelLine;
  } cases[] = {
      {"2.6.32-71.el6.x86_64", "cp ./noioctl/bcu .", "Kernel : 2  major : 6  minor : 32\n"},
      {"2.6.18-194.el5", "cp ./ioctl/bcu .", "Kernel : 2  major : 6  minor : 18\n"},
      {"", "cp ./ioctl/bcu .", "Failed to read kernel version.\n"},
  };
  AnswerFlash(0);
  for (const auto& c : cases) {
    m_env.SetKernelRelease(c.release);
    // The environment keeps commands from earlier cases, so the count taken here marks where this
    // case's own begin.
    const std::size_t before = m_env.Commands().size();

    EXPECT_EQ(1, m_component.Flash()) << "release: " << c.release;

    const std::vector<std::string> ran = m_env.CommandsSince(before);
    // Comparing the whole list fixes the order too: the copy must exist before chmod, and chmod
    // must come before the run. It also catches a second engine run.
    EXPECT_EQ((std::vector<std::string>{c.copy, "chmod 755 ./bcu", EngineCommand()}), ran) << "release: " << c.release;
    EXPECT_EQ(c.kernelLine +
                  "Executing flash engine: ./bcu boot --update bfa_boot_fw -a\n"
                  "Flash Engine exit code: 0\n",
              TakeLog())
        << "release: " << c.release;
  }
}

// A wait status holds the exit code in its second byte, so 2 << 8 is logged as 2. Death by a
// signal is logged as 128 plus its number, 137 for SIGKILL, and -1 as 255. Only a logged 0 makes
// Flash return 1; the other codes give 7.
TEST_F(BrocadeComponentTest, FlashSucceedsOnlyWhenBcuExitsZero) {
  const struct {
    const char* label;
    int status;
    int wantExitCode;
    int wantResult;
  } cases[] = {
      {"exit 0", 0, 0, 1},
      {"exit 2", 2 << 8, 2, 7},
      {"exit 127 (bcu missing)", 127 << 8, 127, 7},
      {"killed by SIGKILL", SIGKILL, 128 + SIGKILL, 7},
      {"no shell", -1, 255, 7},
  };
  for (const auto& c : cases) {
    AnswerFlash(c.status);
    EXPECT_EQ(c.wantResult, m_component.Flash()) << c.label;
    const std::string log = TakeLog();
    // The newline is part of the searched text, so an expected 2 cannot match a logged 255.
    EXPECT_NE(std::string::npos, log.find("Flash Engine exit code: " + std::to_string(c.wantExitCode) + "\n"))
        << c.label << "\n" << log;
  }
}

// Root copies and runs bcu in the package directory: nothing left at ./bcu
// (a planted link, an old copy) is ever written through or run, and a copy
// that fails means no flash at all, unless the package lacks the build: then
// the command runs with nothing at ./bcu and the shell's 127 is logged.
TEST_F(BrocadeComponentTest, FlashRunsOnlyTheBcuItJustCopied) {
  // What stands at ./bcu before Flash; the two NoBuild states also take away noioctl/bcu, the
  // source of the copy.
  enum class Before { kLinkToAVictim, kOldBcuAndTheCopyFails, kDirectory, kOldBcuAndNoBuild, kDirectoryAndNoBuild };
  const struct {
    const char* label;
    Before before;
    int wantResult;
    bool wantEngine;  // the engine command ran
  } cases[] = {
      {"a symlink at ./bcu is replaced, its target untouched", Before::kLinkToAVictim, 1, true},
      {"an old ./bcu never flashes when the copy fails", Before::kOldBcuAndTheCopyFails, 7, false},
      {"a directory at ./bcu: nothing to run", Before::kDirectory, 7, false},
      {"no build: the command runs, never an old ./bcu", Before::kOldBcuAndNoBuild, 7, true},
      // What could not be removed stays unrun, as a stale ./bcu on a read-only package would.
      {"no build, a directory at ./bcu: nothing to run", Before::kDirectoryAndNoBuild, 7, false},
  };
  const std::string victim = m_root.Join("victim");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The relative paths below resolve in this directory, so it is entered first. The fake
    // environment is installed before the component is built, and reverse destruction keeps it in
    // place until the component is gone.
    ScopedWorkingDirectory package(MakeEnginePackage(m_root));
    FakeSystemEnv env(m_root.Path());
    ScopedSystemEnv scope(env);
    FillableComponent<BrocadeComp::CComponent> component;
    // This release selects the noioctl build, which is why the cases below fail or remove that
    // copy and not the ioctl one.
    env.SetKernelRelease("2.6.32-71.el6.x86_64");
    env.AnswerRun("chmod 755 ./bcu", 0);
    // Without the build the command really runs, so an old ./bcu would flash.
    if (c.before != Before::kOldBcuAndNoBuild) env.AnswerRun(EngineCommand(), 0);
    // The answer stands in for a cp that exits with 1, so no new file reaches ./bcu.
    if (c.before == Before::kOldBcuAndTheCopyFails) env.AnswerRun("cp ./noioctl/bcu .", 1 << 8);
    switch (c.before) {
      case Before::kLinkToAVictim:
        WriteWholeFile(victim, "precious\n");
        ASSERT_EQ(0, symlink(victim.c_str(), "bcu"));
        break;
      case Before::kOldBcuAndTheCopyFails:
        WriteWholeFile("bcu", "#!/bin/sh\necho old\n");
        break;
      case Before::kDirectory:
        ASSERT_EQ(0, mkdir("bcu", 0755));
        break;
      case Before::kOldBcuAndNoBuild:
        // This old program would exit with 0 if it ran, so a result of 7 with a logged 127 shows
        // it was gone before the command started.
        WriteWholeFile("bcu", "#!/bin/sh\nexit 0\n");
        ASSERT_EQ(0, chmod("bcu", 0755));
        ASSERT_EQ(0, unlink("noioctl/bcu"));
        break;
      case Before::kDirectoryAndNoBuild:
        ASSERT_EQ(0, mkdir("bcu", 0755));
        // The case before this one removed the same build, so MakeEnginePackage has to supply it
        // anew each time for this unlink to succeed.
        ASSERT_EQ(0, unlink("noioctl/bcu"));
        break;
    }
    // Remember the log's length so that only what Flash adds is examined.
    const std::size_t logged = ReadWholeFile(component.LogPath()).size();
    EXPECT_EQ(c.wantResult, component.Flash());

    const std::vector<std::string>& ran = env.Commands();
    EXPECT_EQ(c.wantEngine, std::find(ran.begin(), ran.end(), EngineCommand()) != ran.end());
    const std::string log = ReadWholeFile(component.LogPath()).substr(logged);
    EXPECT_EQ(c.wantEngine, log.find("Executing flash engine: ./bcu boot --update bfa_boot_fw -a\n") !=
                                std::string::npos)
        << log;
    if (c.wantResult == 1) {
      EXPECT_EQ("precious\n", ReadWholeFile(victim));
      // Had the copy gone through the link, the victim would hold this text; had the link
      // survived, this read would return the victim's line.
      EXPECT_EQ("#!/bin/sh\n", ReadWholeFile("bcu")) << "the fresh copy, a file of its own";
      EXPECT_EQ(RunOutcome::kNone, component.Outcome());
    } else {
      EXPECT_EQ(RunOutcome::kEngineUnavailable, component.Outcome());
      EXPECT_NE("", env.Errors()) << "the reason goes to standard error";
      struct stat status {};
      // lstat looks at the name itself and not at a link's target. A missing name or a directory
      // passes; only a regular file fails.
      EXPECT_FALSE(lstat("bcu", &status) == 0 && S_ISREG(status.st_mode)) << "no old bcu left to run";
    }
    if (c.before == Before::kOldBcuAndNoBuild) {
      // 127 is what the shell returns for a command it cannot find.
      EXPECT_NE(std::string::npos, log.find("Flash Engine exit code: 127\n")) << log;
    }
    // Free the name whatever the case left there; removing a link does not touch its target.
    std::remove("bcu");
    rmdir("bcu");
  }
}

}  // namespace
