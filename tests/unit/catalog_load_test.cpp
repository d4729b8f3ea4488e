// SPDX-License-Identifier: Apache-2.0
// The catalogue read from the working directory, alone and through the run sequence.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "catalog/reference_reader.h"
#include "framework/base_component.h"
#include "host/system_env.h"
#include "support/fake_system_env.h"
#include "support/temp_dir.h"

namespace {

// Loads reference.xml from the working directory, first through LoadReference alone and then
// through a component's Run, and checks what reaches the console, the log, standard error and the
// report. The fixture makes a fresh package directory current and sends the host's fixed paths
// below a second temporary root. DiscoveringComponent replaces adapter probing with one fixed
// finding, so Run gets as far as writing the report. The catalogue below holds a single device,
// enough to tell a loaded record from an empty one.
const char kCatalogue[] =
    "<?xml version=\"1.0\"?>\n<tarvel_fchba_reference>\n  <devices>\n    <device>\n"
    "      <type value=\"FC HBA\"/>\n      <device_id value=\"1657.0013.1657.0014\"/>\n"
    "    </device>\n  </devices>\n</tarvel_fchba_reference>\n";

const char kSeparator[] = "---------------------------------------------------\n";

// Runs each test inside a fresh package directory with the host's fixed paths
// below a temporary root; the working directory is restored afterwards.
class CatalogueLoadTest : public testing::Test {
 protected:
  void SetUp() override {
    // With a null buffer getcwd allocates the string itself, hence the free once it has been
    // copied.
    char* previous = getcwd(nullptr, 0);
    ASSERT_NE(nullptr, previous);
    m_previousDir = previous;
    free(previous);
    m_package.WriteFile(".keep", "");
    ASSERT_EQ(0, chdir(m_package.Path().c_str()));
  }
  void TearDown() override {
    // The name is empty when SetUp stopped before recording it; TearDown still runs then and has
    // nowhere to return to.
    if (!m_previousDir.empty()) {
      EXPECT_EQ(0, chdir(m_previousDir.c_str()));
    }
  }

  // Declaration order matters: m_env needs the root's path and m_scope needs m_env, and
  // destruction in reverse uninstalls the fake before it goes away.
  TempDir m_package;
  TempDir m_root;
  FakeSystemEnv m_env{m_root.Path()};
  ScopedSystemEnv m_scope{m_env};
  std::string m_previousDir;
};

TEST_F(CatalogueLoadTest, ReadsReferenceXmlFromTheWorkingDirectory) {
  m_package.WriteFile("reference.xml", kCatalogue);
  ReferenceData reference;
  ASSERT_TRUE(LoadReference(reference));
  ASSERT_EQ(1u, reference.devices.size());
  EXPECT_EQ(L"1657.0013.1657.0014", reference.devices[0].device_id);
}

TEST_F(CatalogueLoadTest, MissingFileFailsSilently) {
  ReferenceData reference;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(LoadReference(reference));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  EXPECT_TRUE(reference.devices.empty());
}

// The binary content states its length of 8 because its zero bytes would otherwise end the string
// early. Its literal is split after \x7F because the E that follows is a hexadecimal digit and
// would join the escape.
TEST_F(CatalogueLoadTest, UnparsableFileFailsWithTheLibraryDiagnostic) {
  const struct {
    const char* label;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"truncated", std::string(kCatalogue, sizeof(kCatalogue) / 2)},
      {"binary", std::string("\x7F" "ELF\x02\x01\x00\x00", 8)},
  };
  for (const auto& c : cases) {
    m_package.WriteFile("reference.xml", c.content);
    ReferenceData reference;
    // A value set beforehand shows that a failed load leaves the record as it was.
    reference.discovery_app_path = L"kept";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(LoadReference(reference)) << c.label;
    const std::string diagnostic = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, diagnostic.find("reference.xml")) << c.label << ": " << diagnostic;
    EXPECT_EQ(L"kept", reference.discovery_app_path) << c.label;
    EXPECT_TRUE(reference.devices.empty()) << c.label;
  }
}

// Reaches the report step without touching any adapter.
class DiscoveringComponent : public CBaseCmp {
 public:
  // Sets the state that parsing /d with a path would leave, so Run can be called without a command
  // line.
  explicit DiscoveringComponent(const std::string& reportPath) {
    m_selfDiscovery = true;
    m_discoveryPath = reportPath;
  }
  bool Discover() override {
    AdapterFinding finding;
    // The finding keeps a pointer, so it refers to a member that lives as long as the component
    // and not to a local.
    finding.catalogueEntry = &m_listed;
    finding.device.device_id = L"1657.0013.1657.0014";
    RecordFinding(finding);
    return true;
  }

 private:
  const ReferenceDevice m_listed;
};

// No reference.xml is written here, so Run stops at the loading step: it returns 7, the log
// repeats the console text, and no report appears.
TEST_F(CatalogueLoadTest, RunEndsWithSevenWhenTheCatalogueDoesNotLoad) {
  DiscoveringComponent component(m_package.Join("report.xml"));
  EXPECT_EQ(7, component.Run());
  EXPECT_EQ(std::string(kSeparator) + "Loading references...FAILED!\n", m_env.Console());
  EXPECT_EQ(m_env.Console(), ReadWholeFile(m_root.Join("var/zvr/Component.log")));
  EXPECT_EQ("", m_package.ReadFile("report.xml"));
}

// Both cases expect 3: a report that cannot be written changes the last console line but not the
// result.
TEST_F(CatalogueLoadTest, RunWritesTheReportInSelfDiscovery) {
  m_package.WriteFile("reference.xml", kCatalogue);
  const struct {
    const char* label;
    std::string path;
    const char* wantEnd;
  } cases[] = {
      {"writable path", m_package.Join("report.xml"), "Generating self-discovery XML...done.\n"},
      {"missing directory", m_package.Join("missing/report.xml"), "Generating self-discovery XML...FAILED!\n"},
  };
  for (const auto& c : cases) {
    // The fake host is shared by the cases, so text from the previous one has to go first.
    m_env.ClearConsole();
    DiscoveringComponent component(c.path);
    testing::internal::CaptureStderr();
    EXPECT_EQ(3, component.Run()) << c.label;
    testing::internal::GetCapturedStderr();
    const std::string console = m_env.Console();
    EXPECT_NE(std::string::npos, console.find("Loading references...done.\n")) << c.label << ": " << console;
    // Without this guard a short console text would make the unsigned subtraction below wrap
    // round.
    ASSERT_GE(console.size(), std::string(c.wantEnd).size()) << c.label;
    EXPECT_EQ(c.wantEnd, console.substr(console.size() - std::string(c.wantEnd).size())) << c.label;
    EXPECT_EQ(1u, component.Reference().devices.size()) << c.label;
  }
  // The second case aims at another path, so the report from the first is still there.
  EXPECT_NE(std::string::npos, m_package.ReadFile("report.xml").find("<device_id value=\"1657.0013.1657.0014\"/>"));
}

}  // namespace
