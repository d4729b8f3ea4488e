#include "vendors/qlogic/qlogic_component.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_system_env.h"
#include "support/temp_dir.h"

namespace {

// Lets a test fill the adapter table, the catalogue and the options.
class TestComponent : public QLogicComp::CComponent {
 public:
  void AddAdapter(const char* pciIds, const char* subsystemIds, const char* model, const char* optionRom) {
    auto entry = std::make_unique<AdapterEntry>();
    std::snprintf(entry->PciIds, sizeof entry->PciIds, "%s", pciIds);
    std::snprintf(entry->SubsystemIds, sizeof entry->SubsystemIds, "%s", subsystemIds);
    std::snprintf(entry->Model, sizeof entry->Model, "%s", model);
    std::snprintf(entry->OptionRomVersion, sizeof entry->OptionRomVersion, "%s", optionRom);
    m_adapters.Append(std::move(entry));
  }
  void AddReference(const wchar_t* deviceId, const wchar_t* bios, const wchar_t* duration) {
    ReferenceDevice device;
    device.device_id = deviceId;
    device.bios = bios;
    device.duration = duration;
    m_reference.devices.push_back(device);
  }
  void SetOptions(bool silent, bool force) {
    m_silent = silent;
    m_force = force;
  }
};

class QLogicComponentTest : public ::testing::Test {
 protected:
  std::string TakeLog() {
    const std::string all = m_root.ReadFile("var/zvr/Component.log");
    const std::string fresh = all.substr(m_logSeen < all.size() ? m_logSeen : all.size());
    m_logSeen = all.size();
    return fresh;
  }
  std::string Redirection() const {
    const std::string log = m_root.Path() + "/var/zvr/Component.log";
    return "1>> " + log + " 2>> " + log + " 3>> " + log;
  }

  TempDir m_root;
  FakeSystemEnv m_env{m_root.Path()};
  ScopedSystemEnv m_scope{m_env};
  TestComponent m_component;  // after the scope: its log lives below m_root
  std::size_t m_logSeen = 0;
};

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
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, m_component.NormalizeVersion(c.text)) << "text: " << std::string(c.text.begin(), c.text.end());
  }
}

TEST_F(QLogicComponentTest, FindReferenceDeviceTriesExactThenContainment) {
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

  const struct {
    std::wstring deviceId, productId, version, activeVersion, action, duration;
  } want[] = {
      {L"1077.2532.1077.015D", L"QLE2562", L"2.02", L"2.10", L"downgrade", L"300"},
      {L"1077.2422.1077.0138", L"QLA2460", L"1.28", L"1.28", L"rewrite", L"200"},
      {L"1077.2432.1077.0137", L"QLE2460", L"1.24", L"1.26", L"downgrade", L"100"},
  };
  const std::vector<DiscoveredDevice>& devices = m_component.Discovery().devices;
  ASSERT_EQ(std::size(want), devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const DiscoveredDevice& device = devices[i];
    SCOPED_TRACE("device " + std::to_string(i));
    EXPECT_EQ(want[i].deviceId, device.device_id);
    EXPECT_EQ(want[i].productId, device.product_id);
    EXPECT_EQ(L"", device.busnumber);
    EXPECT_EQ(L"", device.funcnumber);
    ASSERT_EQ(1u, device.fw_items.size());
    const FwItem& item = device.fw_items[0];
    EXPECT_EQ(L"Boot BIOS ROM", item.type);
    EXPECT_EQ(L"", item.firmware_id);
    EXPECT_EQ(want[i].version, item.version);
    EXPECT_EQ(want[i].activeVersion, item.active_version);
    EXPECT_EQ(want[i].action, item.action);
    EXPECT_EQ(want[i].duration, item.duration);
    EXPECT_EQ(L"", item.message);
    EXPECT_EQ(L"no", item.shared);
  }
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
  m_env.AnswerRun("chmod 755 ./kxqlafwupdate", 0);
  for (const auto& c : cases) {
    m_component.SetOptions(c.silent, c.force);
    m_env.AnswerRun(c.want + " " + Redirection(), 0);
    const std::size_t before = m_env.Commands().size();

    EXPECT_EQ(1, m_component.Flash()) << c.want;

    const std::vector<std::string> ran(m_env.Commands().begin() + static_cast<std::ptrdiff_t>(before),
                                       m_env.Commands().end());
    EXPECT_EQ((std::vector<std::string>{"chmod 755 ./kxqlafwupdate", c.want + " " + Redirection()}), ran);
    EXPECT_EQ("Executing flash engine: " + c.want + "\nFlash Engine exit code: 0\n", TakeLog());
  }
}

TEST_F(QLogicComponentTest, FlashMapsTheToolsExitCode) {
  const struct {
    const char* label;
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
  for (const auto& c : cases) {
    m_env.AnswerRun(command, c.status);
    EXPECT_EQ(c.wantResult, m_component.Flash()) << c.label;
    EXPECT_EQ("Executing flash engine: ./kxqlafwupdate\nFlash Engine exit code: " + std::to_string(c.wantExitCode) +
                  "\n",
              TakeLog())
        << c.label;
  }
}

}  // namespace
