// SPDX-License-Identifier: Apache-2.0
// The run record of a whole run: the JSON document --result writes, with the
// host and the clock fixed through the seam, and what happens when it cannot
// be written.
#include "framework/run_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/console.h"
#include "vendors/brocade/brocade_component.h"
// The fixture's component templates need the component's records first.
#include "support/fake_system_env.h"
#include "support/temp_dir.h"
#include "support/vendor_fixture.h"

namespace {

const char kReference[] = R"(<?xml version="1.0"?>
<tarvel_fchba_reference><devices>
  <device><type value="FC HBA"/><device_id value="1657.0013.1657.0014"/><model value="425"/>
    <bios value="3.0.1.0"/><duration value="120"/></device>
  <device><type value="FC HBA"/><device_id value="1657.0017.1657.0017"/><model value="1860"/>
    <bios value="3.2.3.0"/><duration value="90"/></device>
</devices></tarvel_fchba_reference>
)";

const char kEngine[] = "./bcu boot --update bfa_boot_fw -a";

// 2026-12-15T09:50:00Z and five seconds later.
constexpr std::time_t kStarted = 1797328200;
constexpr std::time_t kEnded = kStarted + 5;

int FileModeOf(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
}

// A Brocade component run in a package directory below a temporary root, with
// the host's name and clock fixed and the engine and its chmod answered.
class RunRecordTest : public ::testing::Test {
 protected:
  RunRecordTest() {
    m_root.WriteFile("package/reference.xml", kReference);
    char* previous = getcwd(nullptr, 0);
    if (previous != nullptr) m_previous = previous;
    std::free(previous);
    EXPECT_EQ(0, chdir(m_root.Join("package").c_str()));
    m_env.SetHostName("db-17");
    m_env.SetNow(kStarted);
    const std::string log = m_root.Path() + "/var/zvr/Component.log";
    // Both builds of bcu lie in the package; the copy runs for real.
    m_root.WriteFile("package/noioctl/bcu", "#!/bin/sh\n");
    m_root.WriteFile("package/ioctl/bcu", "#!/bin/sh\n");
    m_env.AnswerRun("chmod 755 ./bcu", 0);
    m_env.AnswerRun(std::string(kEngine) + " 1>> " + log + " 2>> " + log + " 3>> " + log, 0);
    ClearConsoleTranscript();
  }
  ~RunRecordTest() override {
    if (!m_previous.empty()) {
      EXPECT_EQ(0, chdir(m_previous.c_str()));
    }
  }

  // Runs the component with `args` as main does; returns the exit code.
  int RunWithRecord(const std::vector<const char*>& args) {
    std::vector<const char*> argv = {"fwrun"};
    argv.insert(argv.end(), args.begin(), args.end());
    const int argc = static_cast<int>(argv.size());
    RunRecorder recorder(argc, argv.data());
    EXPECT_EQ(CBaseCmp::kCmdRun, m_component.ParseCommandLine(argc, argv.data()));
    const int exitCode = m_component.Run();
    m_env.SetNow(kEnded);
    return recorder.Finish(m_component, exitCode);
  }

  // The record as written, with the temporary root shown as ROOT and the
  // engine's wall time, which no test can fix, as 0.
  std::string RecordText(const std::string& name) const {
    std::string text = m_root.ReadFile("package/" + name);
    for (std::size_t at = text.find(m_root.Path()); at != std::string::npos; at = text.find(m_root.Path())) {
      text.replace(at, m_root.Path().size(), "ROOT");
    }
    const std::string key = "\"seconds\": ";
    const std::size_t at = text.find(key);
    if (at != std::string::npos) {
      const std::size_t end = text.find_first_of(",\n", at);
      text.replace(at + key.size(), end - at - key.size(), "0");
    }
    return text;
  }

  TempDir m_root;
  FakeSystemEnv m_env{m_root.Path()};
  ScopedSystemEnv m_scope{m_env};
  FillableComponent<BrocadeComp::CComponent> m_component;
  std::string m_previous;
};

// Every kind of adapter base discovery can meet, a silent flash, and every
// field in the schema's order: the console lines the silent run kept off the
// console, the engine without the log redirection, nulls where nothing is known.
TEST_F(RunRecordTest, FlashRunRecordsEveryAdapterAndTheEngine) {
  m_component.AddAdapter("16570013", "16570014", "425", "3.0.0.0");   // due
  m_component.AddAdapter("16570021", "16570022", "1020", "3.0.0.0");  // not catalogued
  m_component.AddAdapter("N/A", "16570017", "1860", "ver 3.2.3.0");   // no PCI half
  // Read again after the flash: the due one now at the package's version.
  m_component.AddAdapterAfterFlash("16570013", "16570014", "425", "3.0.1.0");
  m_component.AddAdapterAfterFlash("16570021", "16570022", "1020", "3.0.0.0");
  m_component.AddAdapterAfterFlash("N/A", "16570017", "1860", "ver 3.2.3.0");

  EXPECT_EQ(1, RunWithRecord({"/s", "--result", "record.json"}));

  EXPECT_EQ("", m_env.Console());
  EXPECT_EQ("", m_env.Errors());
  EXPECT_EQ(0644, FileModeOf(m_root.Join("package/record.json")));
  EXPECT_EQ(R"({
  "schema_version": 1,
  "program": "fwrun",
  "version": ")" FWRUN_VERSION R"(",
  "component": "brocade",
  "host": "db-17",
  "started": "2026-12-15T09:50:00Z",
  "ended": "2026-12-15T09:50:05Z",
  "arguments": [
    "/s",
    "--result",
    "record.json"
  ],
  "mode": "update",
  "listing": false,
  "forced": false,
  "silent": true,
  "exit_code": 1,
  "outcome": "flashed",
  "update_due": true,
  "os": "",
  "console": [
    "---------------------------------------------------",
    "Loading references...done.",
    "Performing discovery...",
    "Performing flash -- DO NOT INTERRUPT!",
    "Kernel : 2  major : 6  minor : 32",
    "Executing flash engine: ./bcu boot --update bfa_boot_fw -a",
    "Flash Engine exit code: 0",
    "Flash complete [1]"
  ],
  "adapters": [
    {
      "name": null,
      "model": "425",
      "node_wwn": null,
      "ports": [],
      "pci_address": null,
      "device_id": "1657.0013.1657.0014",
      "catalogue_entry": {
        "device_id": "1657.0013.1657.0014",
        "model": "425",
        "type": "FC HBA"
      },
      "unsupported_reason": null,
      "firmware": [
        {
          "type": "Boot BIOS ROM",
          "package_version": "3.0.1.0",
          "active_version": "3.0.0.0",
          "action": "upgrade",
          "active_version_after": "3.0.1.0"
        }
      ]
    },
    {
      "name": null,
      "model": "1020",
      "node_wwn": null,
      "ports": [],
      "pci_address": null,
      "device_id": "1657.0021.1657.0022",
      "catalogue_entry": null,
      "unsupported_reason": "not in the package's catalogue",
      "firmware": [
        {
          "type": "Boot BIOS ROM",
          "package_version": null,
          "active_version": "3.0.0.0",
          "action": null,
          "active_version_after": "3.0.0.0"
        }
      ]
    },
    {
      "name": null,
      "model": "1860",
      "node_wwn": null,
      "ports": [],
      "pci_address": null,
      "device_id": "1657.0017",
      "catalogue_entry": null,
      "unsupported_reason": "PCI identity unreadable",
      "firmware": [
        {
          "type": "Boot BIOS ROM",
          "package_version": null,
          "active_version": "3.2.3.0",
          "action": null,
          "active_version_after": "3.2.3.0"
        }
      ]
    }
  ],
  "report": null,
  "engine": {
    "command": "./bcu boot --update bfa_boot_fw -a",
    "exit_code": 0,
    "seconds": 0
  },
  "package": {
    "directory": "ROOT/package",
    "catalogue_sha256": "224083a20525a6a8a9cad41e8f3adc8de54d367ac61858e1a175de0ed3342ac9"
  },
  "log": "ROOT/var/zvr/Component.log",
  "verification": "verified"
}
)",
            RecordText("record.json"));
}

TEST_F(RunRecordTest, DiscoveryRecordNamesTheReportAndNoEngine) {
  m_component.AddAdapter("16570013", "16570014", "425", "3.0.0.0");

  EXPECT_EQ(3, RunWithRecord({"/d", "found.xml", "--result=record.json"}));

  const std::string record = m_root.ReadFile("package/record.json");
  for (const char* part : {R"("mode": "discovery")", R"("outcome": "report_written")",
                           "\"report\": {\n    \"path\": \"found.xml\",\n    \"written\": true\n  }",
                           R"("engine": null)", R"("Generating self-discovery XML...done.")"}) {
    EXPECT_NE(std::string::npos, record.find(part)) << part << "\nin:\n" << record;
  }
}

// The record never changes how the run ended: the reason goes to standard
// error, the exit code stays, nothing is left at the path.
TEST_F(RunRecordTest, RecordThatCannotBeWrittenKeepsTheExitCode) {
  EXPECT_EQ(7, RunWithRecord({"--result", "missing/record.json"}));

  EXPECT_NE(std::string::npos, m_env.Errors().find("fwrun: the run record could not be written to "
                                                   "missing/record.json: cannot create a file in missing"))
      << m_env.Errors();
  EXPECT_EQ("", m_root.ReadFile("package/missing/record.json"));
}

// The check after a flash that succeeded: the adapters as read again decide
// the verification word; a flash not verified adds one line on standard
// error, and the console, the log and the exit code stay as they were.
TEST_F(RunRecordTest, CheckAfterTheFlashComparesWhatTheAdaptersReportNow) {
  struct Case {
    const char* name;
    bool forced;
    std::vector<const char*> after;  // option ROM of the 425 and the 1860 read again; null: gone
    const char* verification;
    const char* stderrPart;  // "" when standard error stays empty
    const char* after425;    // its active_version_after in the record
  };
  const Case cases[] = {
      {"flashed", false, {"3.0.1.0", "3.2.3.0"}, "verified", "", "\"3.0.1.0\""},
      {"unchanged", false, {"3.0.0.0", "3.2.3.0"}, "not_verified",
       "fwrun: the flash was not verified: 425 reports Boot BIOS ROM \"3.0.0.0\", the package carries 3.0.1.0 "
       "(some firmware reports its new version only after a reset: check again after the reboot)\n",
       "\"3.0.0.0\""},
      {"gone", false, {nullptr, "3.2.3.0"}, "not_verified", "425 was not found again, the package carries 3.0.1.0",
       "null"},
      // Above the package's is not the package's: the flash did not take as meant.
      {"above", false, {"3.0.2.0", "3.2.3.0"}, "not_verified",
       "425 reports Boot BIOS ROM \"3.0.2.0\", the package carries 3.0.1.0", "\"3.0.2.0\""},
      // Forced, every item was due: the 1860 must still be at the package's version.
      {"forcedBothCurrent", true, {"3.0.1.0", "3.2.3.0"}, "verified", "", "\"3.0.1.0\""},
      {"forcedOneBehind", true, {"3.0.1.0", "3.2.2.0"}, "not_verified",
       "1860 reports Boot BIOS ROM \"3.2.2.0\", the package carries 3.2.3.0", "\"3.0.1.0\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    root.WriteFile("package/reference.xml", kReference);
    root.WriteFile("package/noioctl/bcu", "#!/bin/sh\n");
    root.WriteFile("package/ioctl/bcu", "#!/bin/sh\n");
    ScopedWorkingDirectory package(root.Join("package"));
    FakeSystemEnv env(root.Path());
    ScopedSystemEnv scope(env);
    const std::string log = root.Path() + "/var/zvr/Component.log";
    env.AnswerRun("chmod 755 ./bcu", 0);
    env.AnswerRun(std::string(kEngine) + " 1>> " + log + " 2>> " + log + " 3>> " + log, 0);
    FillableComponent<BrocadeComp::CComponent> component;
    component.AddAdapter("16570013", "16570014", "425", "3.0.0.0");
    component.AddAdapter("16570017", "16570017", "1860", "3.2.3.0");
    if (c.after[0] != nullptr) component.AddAdapterAfterFlash("16570013", "16570014", "425", c.after[0]);
    component.AddAdapterAfterFlash("16570017", "16570017", "1860", c.after[1]);
    std::vector<const char*> argv = {"fwrun", "--result", "record.json"};
    if (c.forced) argv.push_back("/f");
    ASSERT_EQ(CBaseCmp::kCmdRun, component.ParseCommandLine(static_cast<int>(argv.size()), argv.data()));
    RunRecorder recorder(static_cast<int>(argv.size()), argv.data());

    EXPECT_EQ(1, recorder.Finish(component, component.Run()));

    EXPECT_TRUE(component.Checked());
    const std::string record = root.ReadFile("package/record.json");
    EXPECT_NE(std::string::npos, record.find(std::string("\"verification\": \"") + c.verification + "\""))
        << record;
    EXPECT_NE(std::string::npos, record.find(std::string("\"active_version_after\": ") + c.after425)) << record;
    if (std::string(c.stderrPart).empty()) {
      EXPECT_EQ("", env.Errors());
    } else {
      EXPECT_NE(std::string::npos, env.Errors().find(c.stderrPart)) << env.Errors();
      EXPECT_EQ(1, std::count(env.Errors().begin(), env.Errors().end(), '\n')) << env.Errors();
    }
    const std::string logged = root.ReadFile("var/zvr/Component.log");
    EXPECT_EQ("Flash complete [1]\n", logged.substr(logged.rfind("Flash complete")));
  }
}

// Nothing flashed, or a flash that failed: no check, no verification word.
TEST_F(RunRecordTest, NoCheckWithoutAFlashThatSucceeded) {
  m_component.AddAdapter("16570013", "16570014", "425", "3.0.0.0");
  const std::string log = m_root.Path() + "/var/zvr/Component.log";
  m_env.AnswerRun(std::string(kEngine) + " 1>> " + log + " 2>> " + log + " 3>> " + log, 2 << 8);

  EXPECT_EQ(7, RunWithRecord({"--result", "record.json"}));

  EXPECT_FALSE(m_component.Checked());
  const std::string record = m_root.ReadFile("package/record.json");
  EXPECT_EQ(std::string::npos, record.find("verification")) << record;
  EXPECT_EQ(std::string::npos, record.find("active_version_after")) << record;
}

TEST(UtcTimeTextTest, FormatsIso8601InUtc) {
  EXPECT_EQ("1970-01-01T00:00:00Z", UtcTimeText(0));
  EXPECT_EQ("2026-12-15T09:50:00Z", UtcTimeText(kStarted));
  EXPECT_EQ("2000-02-29T23:59:59Z", UtcTimeText(951868799));
}

}  // namespace
