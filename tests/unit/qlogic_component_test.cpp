// SPDX-License-Identifier: Apache-2.0
#include "vendors/qlogic/qlogic_component.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/vendor_fixture.h"

namespace {

using QLogicComponentTest = VendorComponentTest<QLogicComp::CComponent>;

// Checks how the QLogic component reads version text, matches a PCI key against its catalogue,
// builds the device list, and runs the flash tool. The tests share the fixture's m_component,
// filled through AddReference and AddAdapter before a lookup, and m_env, which holds the scripted
// answer to each command. The flash tests script an answer first, call Flash, and then compare the
// commands run, the result and the log text. TakeLog is called once per case, so each exact
// comparison covers the output of that case alone.
TEST_F(QLogicComponentTest, NormalizeVersionCutsAtTheBlankAndDropsTheVPrefix) {
  const struct {
    std::wstring text;
    std::wstring want;
  } cases[] = {
      {L"1.28 (Build 5)", L"1.28"},
      {L"v.2.02", L"2.02"},
      {L"ver2.02", L"ver2.02"},
      {L"v.2.02 v.3", L"2.02"},   // cut first, then the first "v." only
      {L"2.0v.2v.1", L"2.02v.1"},  // the sides close up
      {L" 1.28", L""},
      {L"N/A", L"N/A"},
  };
  // "v.2.02 v.3" becomes "v.2.02" at the blank and then "2.02". "ver2.02" holds no "v." and stays
  // whole, while a leading blank cuts everything away.
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, m_component.NormalizeVersion(c.text)) << "text: " << std::string(c.text.begin(), c.text.end());
  }
}

TEST_F(QLogicComponentTest, FindReferenceDeviceTriesExactThenContainment) {
  // The order of these calls gives the indices 0 to 3 that the table expects. Entries 1 and 2
  // differ only in the case of the last digit, so a search that took the last equal entry would
  // return 2.
  m_component.AddReference(L"1077.2422.1077.0138", L"", L"");
  m_component.AddReference(L"1077.2532.1077.015D", L"", L"");
  m_component.AddReference(L"1077.2532.1077.015d", L"", L"");
  m_component.AddReference(L"1077.2432.1077.015D", L"", L"");
  const struct {
    std::wstring key;
    int want;
  } cases[] = {
      {L"1077.2532.1077.015d", 1},  // exact ignoring case: the first equal entry
      {L"1077.2432.1077.015D", 3},  // exact beats an earlier containing entry
      {L"1077.015d", 1},            // contained in several: the first in catalogue order
      {L"2422.1077", 0},
      {L"1077.0139", -1},
      {L"1077.2532.1077.015D.0", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, m_component.FindReferenceDevice(c.key)) << std::string(c.key.begin(), c.key.end());
  }
}

TEST_F(QLogicComponentTest, BuildDeviceListReportsTheCatalogueDeviceId) {
  m_component.AddReference(L"1077.2532.1077.015D", L"2.02", L"300");
  m_component.AddReference(L"1077.2422.1077.0138", L"1.28", L"200");
  m_component.AddReference(L"1077.2432.1077.0137", L"1.24", L"100");
  m_component.AddAdapter("N/A", "1077015d", "QLE2562", "v.2.10");  // no PCI half: found by containment
  m_component.AddAdapter("10778001", "10770001", "unknown", "1.00");
  m_component.AddAdapter("10772422", "10770138", "QLA2460", "1.28 (Build 5)");
  m_component.AddAdapter("10772432", "10770137", "QLE2460", "1.26");

  m_component.BuildDeviceList();

  // The columns put the catalogue's version before the installed one. Installed 2.10 is newer than
  // 2.02, so the action is a downgrade; "1.28 (Build 5)" is cut to 1.28 first and therefore counts
  // as equal, a rewrite.
  ExpectBootRomDevices(
      {
          {L"1077.2532.1077.015D", L"QLE2562", L"2.02", L"2.10", L"downgrade", L"300"},
          {L"1077.2422.1077.0138", L"QLA2460", L"1.28", L"1.28", L"rewrite", L"200"},
          {L"1077.2432.1077.0137", L"QLE2460", L"1.24", L"1.26", L"downgrade", L"100"},
      },
      m_component.Discovery().devices);
  EXPECT_EQ("", TakeLog()) << "an unknown adapter is skipped silently";
}

TEST_F(QLogicComponentTest, FlashPassesSilentAndForceToTheTool) {
  const struct {
    bool silent, force;
    std::string want;
  } cases[] = {
      {false, false, "./kxqlafwupdate"},
      {true, false, "./kxqlafwupdate /s"},
      {false, true, "./kxqlafwupdate /f"},
      {true, true, "./kxqlafwupdate /s /f"},
  };
  // Scripted once, this answer serves the chmod of every pass through the loop.
  m_env.AnswerRun("chmod 755 ./kxqlafwupdate", 0);
  for (const auto& c : cases) {
    m_component.SetOptions(c.silent, c.force);
    m_env.AnswerRun(c.want + " " + Redirection(), 0);
    // The environment keeps the commands of earlier passes, so the count taken here marks where
    // this case begins.
    const std::size_t before = m_env.Commands().size();

    EXPECT_EQ(1, m_component.Flash()) << c.want;

    const std::vector<std::string> ran = m_env.CommandsSince(before);
    // Comparing the whole list fixes the order, chmod before the tool starts, and also rules out
    // any extra command.
    EXPECT_EQ((std::vector<std::string>{"chmod 755 ./kxqlafwupdate", c.want + " " + Redirection()}), ran);
    EXPECT_EQ("Executing flash engine: " + c.want + "\nFlash Engine exit code: 0\n", TakeLog());
  }
}

TEST_F(QLogicComponentTest, FlashMapsTheToolsExitCode) {
  const struct {
    const char* label;
    // A raw wait status, not an exit code: the exit code sits in the bits from 8 up and a signal
    // number in the low ones. 11 << 8 is exit code 11, while a bare SIGKILL means death by signal
    // 9 and is reported as 128 + 9 = 137.
    int status;
    int wantExitCode;
    int wantResult;
  } cases[] = {
      {"exit 0", 0, 0, 1},
      {"exit 1", 1 << 8, 1, 3},
      {"exit 2", 2 << 8, 2, 7},
      {"exit 9", 9 << 8, 9, 7},
      {"exit 10", 10 << 8, 10, 7},
      {"exit 11", 11 << 8, 11, 11},
      {"exit 12", 12 << 8, 12, 12},
      {"exit 13", 13 << 8, 13, 13},
      {"exit 14", 14 << 8, 14, 7},
      {"exit 15", 15 << 8, 15, 15},
      {"exit 16", 16 << 8, 16, 7},
      {"exit 17", 17 << 8, 17, 7},
      {"exit 18", 18 << 8, 18, 18},
      {"exit 127 (tool missing)", 127 << 8, 127, 127},
      {"killed by SIGKILL", SIGKILL, 128 + SIGKILL, 128 + SIGKILL},
      {"no shell", -1, 255, 255},
  };
  const std::string command = "./kxqlafwupdate " + Redirection();
  m_env.AnswerRun("chmod 755 ./kxqlafwupdate", 0);
  // Codes 11, 12, 13, 15, 18 and 127 pass through unchanged, 0 becomes 1, 1 becomes 3, and the
  // other plain exit codes in the table fold into 7. The log shows the decoded code, not the
  // mapped result.
  for (const auto& c : cases) {
    m_env.AnswerRun(command, c.status);
    EXPECT_EQ(c.wantResult, m_component.Flash()) << c.label;
    EXPECT_EQ("Executing flash engine: ./kxqlafwupdate\nFlash Engine exit code: " + std::to_string(c.wantExitCode) +
                  "\n",
              TakeLog())
        << c.label;
  }
}

TEST_F(QLogicComponentTest, FlashRefusesAToolThatIsNotAFileOfItsOwn) {
  ExpectUnusableEngineRefused<QLogicComp::CComponent>("kxqlafwupdate");
}

// The 127 matches the "tool missing" row of the exit code table, which is passed through rather
// than folded into 7.
TEST_F(QLogicComponentTest, FlashLeavesAMissingToolToTheShell) {
  ExpectMissingEngineLeftToTheShell<QLogicComp::CComponent>("kxqlafwupdate", "./kxqlafwupdate", 127);
}

}  // namespace
