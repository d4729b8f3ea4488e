// The run sequence of CBaseCmp through each of its exits, and the fold of item
// actions that decides whether to flash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/base_component.h"
#include "support/fake_system_env.h"
#include "support/temp_dir.h"

namespace {

using Actions = std::vector<const wchar_t*>;  // the items of one device

// A component whose discovery, report and flash are scripted by the test.
class TestComponent : public CBaseCmp {
 public:
  enum DiscoveryMode { kBaseDiscovery, kDiscoveryFails, kDiscoveryFinds };

  DiscoveryMode mode = kDiscoveryFinds;
  std::vector<Actions> devices;
  bool reportWritten = true;
  int flashResult = 0;
  int reportCalls = 0;
  int flashCalls = 0;

  bool Discover() override {
    if (mode == kBaseDiscovery) return CBaseCmp::Discover();
    if (mode == kDiscoveryFails) return false;
    for (const Actions& actions : devices) {
      DiscoveredDevice device;
      for (const wchar_t* action : actions) {
        FwItem item;
        item.action = action;
        device.fw_items.push_back(item);
      }
      m_discoveryData.devices.push_back(device);
    }
    return true;
  }
  bool WriteDiscoveryXml() override {
    ++reportCalls;
    return reportWritten;
  }
  int Flash() override {
    ++flashCalls;
    return flashResult;
  }
};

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
  explicit PackageDir(bool withReference) : m_env(m_root.Path()), m_scope(m_env) {
    m_root.WriteFile("package/README", "");
    if (withReference) m_root.WriteFile("package/reference.xml", kMinimalReference);
    char* previous = getcwd(nullptr, 0);
    if (previous != nullptr) m_previous = previous;
    std::free(previous);
    EXPECT_EQ(0, chdir(m_root.Join("package").c_str()));
  }
  ~PackageDir() {
    if (!m_previous.empty()) {
      EXPECT_EQ(0, chdir(m_previous.c_str()));
    }
  }
  FakeSystemEnv& Env() { return m_env; }
  std::string Log() const { return m_root.ReadFile("var/zvr/Component.log"); }

 private:
  TempDir m_root;
  FakeSystemEnv m_env;
  ScopedSystemEnv m_scope;
  std::string m_previous;
};

const std::string kStart =
    "---------------------------------------------------\n"
    "Loading references...";
const std::string kLoaded = kStart + "done.\nPerforming discovery...\n";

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

    EXPECT_EQ(c.wantExit, component.Run());
    EXPECT_EQ(c.wantLog, package.Env().Console());
    EXPECT_EQ(c.wantLog, package.Log());
    EXPECT_EQ(c.wantReports, component.reportCalls);
    EXPECT_EQ(c.wantFlashes, component.flashCalls);
  }
}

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

TEST(RunSequenceTest, SecondRunAppendsToTheFirst) {
  PackageDir package(false);
  for (int run = 0; run < 2; ++run) {
    TestComponent component;
    EXPECT_EQ(7, component.Run());
  }
  EXPECT_EQ(kStart + "FAILED!\n" + kStart + "FAILED!\n", package.Log());
}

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
    PackageDir package(false);
    TestComponent component;
    component.devices = c.devices;
    ASSERT_TRUE(component.Discover());
    EXPECT_EQ(c.want, component.GetOverallAction());
    EXPECT_EQ(!c.devices.empty(), component.HasDevices());
  }
}

}  // namespace
