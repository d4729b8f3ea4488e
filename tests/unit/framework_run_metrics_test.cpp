// SPDX-License-Identifier: Apache-2.0
// The metrics file of whole runs of the Brocade component below a temporary
// root (the collector's directory and /var/zvr there): what a flash shows,
// the last flash kept across later runs and what a kept file that cannot be
// trusted or read comes to; the kept file's text; label values.
#include "framework/run_metrics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/run_record.h"
#include "host/program_identity.h"
#include "host/text.h"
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
const char kMetrics[] = "var/lib/prometheus/node-exporter/fwrun.prom";
const char kKept[] = "var/zvr/fwrun-last-flash.json";

// 2026-12-15T09:50:05Z, and a day later.
constexpr std::time_t kFlashEnded = 1797328205;
constexpr std::time_t kLater = kFlashEnded + 86400;

int FileModeOf(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
}

// A server of three Brocade adapters (two due, one the catalogue lacks), the
// collector's directory in place, the engine and its chmod answered.
class MetricsRunTest : public ::testing::Test {
 protected:
  MetricsRunTest() {
    m_root.WriteFile("package/reference.xml", kReference);
    m_root.WriteFile("var/lib/prometheus/node-exporter/.keep", "");
    m_env.AnswerRun("chmod 755 ./bcu", 0);
    AnswerEngine(0);
  }

  void AnswerEngine(int exitCode) {
    const std::string log = m_root.Path() + "/var/zvr/Component.log";
    m_env.AnswerRun(std::string(kEngine) + " 1>> " + log + " 2>> " + log + " 3>> " + log, exitCode << 8);
  }

  // Runs a fresh component with `args` as main does, ending at `ended`. After
  // a flash the 425 and the 1020 are read again, the 425 at the package's
  // version; the 1860 is not found again.
  int Run(const std::vector<const char*>& args, std::time_t ended) {
    m_component = std::make_unique<FillableComponent<BrocadeComp::CComponent>>();
    m_component->AddAdapter("16570013", "16570014", "425", "3.0.0.0");   // due
    m_component->AddAdapter("16570021", "16570022", "1020", "3.0.0.0");  // not catalogued
    m_component->AddAdapter("16570017", "16570017", "1860", "3.2.0.0");  // due
    m_component->AddAdapterAfterFlash("16570013", "16570014", "425", "3.0.1.0");
    m_component->AddAdapterAfterFlash("16570021", "16570022", "1020", "3.0.0.0");
    std::vector<const char*> argv = {"fwrun", "/s"};
    argv.insert(argv.end(), args.begin(), args.end());
    const int argc = static_cast<int>(argv.size());
    m_env.SetNow(ended);
    RunRecorder recorder(argc, argv.data());
    EXPECT_EQ(CBaseCmp::kCmdRun, m_component->ParseCommandLine(argc, argv.data()));
    return recorder.Finish(*m_component, m_component->Run());
  }

  TempDir m_root;
  ScopedWorkingDirectory m_package{MakeEnginePackage(m_root)};
  FakeSystemEnv m_env{m_root.Path()};
  ScopedSystemEnv m_scope{m_env};
  std::unique_ptr<FillableComponent<BrocadeComp::CComponent>> m_component;
};

// The whole file after a flash: the version once, both state sets whole,
// and every item as it is after the flash: the 425 read again at the
// package's version (a run would now rewrite it), the 1860 not read again
// (unknown), neither still asking for an upgrade. The flash is kept.
TEST_F(MetricsRunTest, FlashShowsTheStateAfterItAndIsKept) {
  EXPECT_EQ(1, Run({}, kFlashEnded));

  const std::string program = "program=\"fwrun\",component=\"brocade\"";
  std::string want =
      "# HELP fwrun_build_info The program that wrote these series: 1, with its version.\n"
      "# TYPE fwrun_build_info gauge\n"
      "fwrun_build_info{" + program + ",version=\"" FWRUN_VERSION "\"} 1\n"
      "# HELP fwrun_last_run_timestamp_seconds When the last run ended, in seconds since the epoch.\n"
      "# TYPE fwrun_last_run_timestamp_seconds gauge\n"
      "fwrun_last_run_timestamp_seconds{" + program + "} 1797328205\n"
      "# HELP fwrun_last_run_exit_code The exit code of the last run.\n"
      "# TYPE fwrun_last_run_exit_code gauge\n"
      "fwrun_last_run_exit_code{" + program + "} 1\n"
      "# HELP fwrun_last_run_outcome How the last run ended: 1 for its outcome, as the run record names it, "
      "0 for every other.\n"
      "# TYPE fwrun_last_run_outcome gauge\n";
  for (const char* word : {"none", "listed", "report_written", "report_failed", "nothing_due",
                           "no_supported_hardware", "flashed", "flash_not_applicable", "flash_failed",
                           "engine_unavailable", "log_unwritable", "catalogue_unreadable", "no_adapters",
                           "discovery_failed", "kit_failed", "package_untrusted", "run_in_progress",
                           "lock_unavailable"}) {
    want += "fwrun_last_run_outcome{" + program + ",outcome=\"" + word + "\"} " +
            (std::string(word) == "flashed" ? "1" : "0") + "\n";
  }
  want +=
      "# HELP fwrun_adapters_found Adapters the last run found, the catalogue's or not.\n"
      "# TYPE fwrun_adapters_found gauge\n"
      "fwrun_adapters_found{" + program + "} 3\n"
      "# HELP fwrun_adapters_due Adapters the last run found due for an upgrade, before any flash.\n"
      "# TYPE fwrun_adapters_due gauge\n"
      "fwrun_adapters_due{" + program + "} 2\n"
      "# HELP fwrun_adapters_flashed Adapters the last run flashed.\n"
      "# TYPE fwrun_adapters_flashed gauge\n"
      "fwrun_adapters_flashed{" + program + "} 2\n"
      "# HELP fwrun_last_run_verified 1 when every adapter the last run flashed reports the package's versions "
      "when read again, else 0.\n"
      "# TYPE fwrun_last_run_verified gauge\n"
      "fwrun_last_run_verified{" + program + "} 0\n"
      "# HELP fwrun_last_flash_timestamp_seconds When the last run that ran the flash engine ended, in seconds "
      "since the epoch.\n"
      "# TYPE fwrun_last_flash_timestamp_seconds gauge\n"
      "fwrun_last_flash_timestamp_seconds{" + program + "} 1797328205\n"
      "# HELP fwrun_last_flash_outcome How the last run that ran the flash engine ended: 1 for its outcome, 0 "
      "for every other.\n"
      "# TYPE fwrun_last_flash_outcome gauge\n"
      "fwrun_last_flash_outcome{" + program + ",outcome=\"flashed\"} 1\n"
      "fwrun_last_flash_outcome{" + program + ",outcome=\"flash_not_applicable\"} 0\n"
      "fwrun_last_flash_outcome{" + program + ",outcome=\"flash_failed\"} 0\n"
      "# HELP fwrun_firmware_info One firmware item of an adapter the last run found: its active version and "
      "the action a run would take (after a flash, as read again), and the package's version (action and "
      "package version empty when the catalogue lacks the adapter).\n"
      "# TYPE fwrun_firmware_info gauge\n"
      "fwrun_firmware_info{" + program + ",adapter=\"\",model=\"425\",pci_address=\"\","
      "device_id=\"1657.0013.1657.0014\",item=\"Boot BIOS ROM\",active_version=\"3.0.1.0\","
      "package_version=\"3.0.1.0\",action=\"rewrite\"} 1\n"
      "fwrun_firmware_info{" + program + ",adapter=\"\",model=\"1020\",pci_address=\"\","
      "device_id=\"1657.0021.1657.0022\",item=\"Boot BIOS ROM\",active_version=\"3.0.0.0\","
      "package_version=\"\",action=\"\"} 1\n"
      "fwrun_firmware_info{" + program + ",adapter=\"\",model=\"1860\",pci_address=\"\","
      "device_id=\"1657.0017.1657.0017\",item=\"Boot BIOS ROM\",active_version=\"\","
      "package_version=\"3.2.3.0\",action=\"unknown\"} 1\n";
  EXPECT_EQ(want, m_root.ReadFile(kMetrics));
  EXPECT_EQ("{\"ended\":1797328205,\"outcome\":\"flashed\"}\n", m_root.ReadFile(kKept));
  EXPECT_EQ(0644, FileModeOf(m_root.Join(kKept)));
}

// A later discovery shows its own run, and the flash as it was kept: its
// time and outcome (here a failed one), the kept file untouched. The items
// show what discovery found.
TEST_F(MetricsRunTest, DiscoveryAfterAFlashKeepsItsEvidence) {
  AnswerEngine(2);
  EXPECT_EQ(7, Run({}, kFlashEnded));
  const std::string kept = m_root.ReadFile(kKept);
  EXPECT_EQ("{\"ended\":1797328205,\"outcome\":\"flash_failed\"}\n", kept);

  EXPECT_EQ(3, Run({"/d", "found.xml"}, kLater));

  const std::string text = m_root.ReadFile(kMetrics);
  const std::string program = "{program=\"fwrun\",component=\"brocade\"";
  for (const std::string& line :
       {"fwrun_last_run_timestamp_seconds" + program + "} 1797414605\n",
        "fwrun_last_run_outcome" + program + ",outcome=\"report_written\"} 1\n",
        "fwrun_last_flash_timestamp_seconds" + program + "} 1797328205\n",
        "fwrun_last_flash_outcome" + program + ",outcome=\"flashed\"} 0\n",
        "fwrun_last_flash_outcome" + program + ",outcome=\"flash_failed\"} 1\n",
        std::string("active_version=\"3.0.0.0\",package_version=\"3.0.1.0\",action=\"upgrade\"} 1\n")}) {
    EXPECT_NE(std::string::npos, text.find(line)) << line << "in:\n" << text;
  }
  EXPECT_EQ(kept, m_root.ReadFile(kKept));
  EXPECT_EQ("", m_env.Errors());
}

// A kept file that is not the program's to trust (others may write it,
// another user owns it), is no regular file or too large to be ours is no
// last flash: the run ends as it would, says nothing and shows no last flash.
// The same text kept as it should be is shown.
TEST_F(MetricsRunTest, KeptFileNotTrustedOrReadableIsNoLastFlash) {
  const std::string valid = "{\"ended\":1797328205,\"outcome\":\"flashed\"}";
  struct Case {
    const char* name;
    std::string text;
    int mode;
    uid_t owner;
    bool shown;
  };
  const Case cases[] = {
      {"kept as it should be", valid, 0644, 0, true},
      {"group-writable", valid, 0664, 0, false},
      {"another user's", valid, 0644, 65534, false},
      {"too large", valid + std::string(5000, ' '), 0644, 0, false},
      {"a directory", "", 0755, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = m_root.Join(kKept);
    ASSERT_EQ(0, system(("rm -rf '" + path + "'").c_str()));
    if (std::string(c.name) == "a directory") {
      ASSERT_EQ(0, mkdir(path.c_str(), 0755));
    } else {
      m_root.WriteFile(kKept, c.text);
    }
    ASSERT_EQ(0, chmod(path.c_str(), static_cast<mode_t>(c.mode)));
    if (c.owner != 0) {
      if (geteuid() != 0) continue;  // giving a file away needs root
      ASSERT_EQ(0, chown(path.c_str(), c.owner, 0));
    }

    EXPECT_EQ(3, Run({"/d", "found.xml"}, kLater));

    EXPECT_EQ("", m_env.Errors());
    const std::string text = m_root.ReadFile(kMetrics);
    EXPECT_EQ(c.shown, text.find("fwrun_last_flash_timestamp_seconds{") != std::string::npos) << text;
  }
}

// Only a run whose metrics are written keeps its flash; one that cannot keep
// it still shows it, and says so on standard error only when --metrics asked.
TEST_F(MetricsRunTest, FlashIsKeptOnlyBesideMetricsAndItsFailureSaidOnlyWhenAsked) {
  ASSERT_EQ(0, system(("rm -rf '" + m_root.Join("var/lib/prometheus") + "'").c_str()));
  EXPECT_EQ(1, Run({}, kFlashEnded));
  EXPECT_EQ(-1, FileModeOf(m_root.Join(kKept))) << "no metrics, nothing kept";

  ASSERT_EQ(0, mkdir(m_root.Join(kKept).c_str(), 0755));
  m_root.WriteFile("var/lib/prometheus/node-exporter/.keep", "");
  EXPECT_EQ(1, Run({}, kFlashEnded));
  EXPECT_EQ(std::string::npos, m_env.Errors().find("last flash")) << m_env.Errors();
  EXPECT_NE(std::string::npos, m_root.ReadFile(kMetrics).find("fwrun_last_flash_timestamp_seconds{"));

  EXPECT_EQ(1, Run({"--metrics", "run.prom"}, kFlashEnded));
  const std::string said = "fwrun: the last flash could not be kept in " + m_root.Join(kKept) + ": ";
  EXPECT_NE(std::string::npos, m_env.Errors().find(said)) << m_env.Errors();
  EXPECT_NE(std::string::npos, m_root.ReadFile("package/run.prom").find("fwrun_last_flash_timestamp_seconds{"));
}

// The three programs write to one collector, which refuses a series two files
// both hold and families whose HELP differs: each program's file shares no
// series with another's, and all agree on every HELP and TYPE line.
TEST_F(MetricsRunTest, ProgramsFilesShareNoSeriesAndAgreeOnEveryFamily) {
  EXPECT_EQ(1, Run({}, kFlashEnded));
  const ProgramIdentity fwrun = CurrentProgram();
  std::set<std::string> series;
  std::set<std::string> comments;
  for (const ProgramIdentity& program :
       {fwrun, ProgramIdentity{"fwrun-qlogic", "qlogic", fwrun.version}, ProgramIdentity{"fwrun-emulex", "emulex",
                                                                                        fwrun.version}}) {
    SetProgramIdentity(program);
    const std::string text = RunMetricsText(*m_component, kFlashEnded, 1, LastFlash{kFlashEnded, RunOutcome::kFlashed});
    SetProgramIdentity(fwrun);
    std::set<std::string> theseComments;
    for (const std::string& line : SplitLines(text)) {
      if (line.rfind('#', 0) == 0) {
        theseComments.insert(line);
      } else {
        EXPECT_TRUE(series.insert(line.substr(0, line.rfind(' '))).second) << program.program << ": " << line;
      }
    }
    if (comments.empty()) comments = theseComments;
    EXPECT_EQ(comments, theseComments) << program.program;
  }
}

// The kept file's text: what LastFlashText writes reads back, and anything
// else is no last flash, never a crash.
TEST(LastFlashTextTest, ReadsWhatItWritesAndNothingElse) {
  for (RunOutcome outcome : {RunOutcome::kFlashed, RunOutcome::kFlashNotApplicable, RunOutcome::kFlashFailed}) {
    const std::optional<LastFlash> read = ParseLastFlash(LastFlashText({kFlashEnded, outcome}));
    ASSERT_TRUE(read.has_value()) << OutcomeWord(outcome);
    EXPECT_EQ(kFlashEnded, read->ended);
    EXPECT_EQ(outcome, read->outcome);
  }
  const std::optional<LastFlash> reordered =
      ParseLastFlash("{\"outcome\": \"flash_failed\", \"later\": [1], \"ended\": 0}");
  ASSERT_TRUE(reordered.has_value());
  EXPECT_EQ(0, reordered->ended);
  EXPECT_EQ(RunOutcome::kFlashFailed, reordered->outcome);

  for (const char* text : {
           "",
           "not json",
           "{\"ended\":1797328205,\"outcome\":\"flashed\"",
           "[1797328205,\"flashed\"]",
           "{\"ended\":1797328205}",
           "{\"outcome\":\"flashed\"}",
           "{\"ended\":\"1797328205\",\"outcome\":\"flashed\"}",
           "{\"ended\":-1,\"outcome\":\"flashed\"}",
           "{\"ended\":1797328205.5,\"outcome\":\"flashed\"}",
           "{\"ended\":18446744073709551615,\"outcome\":\"flashed\"}",
           "{\"ended\":1797328205,\"outcome\":1}",
           "{\"ended\":1797328205,\"outcome\":\"report_written\"}",
           "{\"ended\":1797328205,\"outcome\":\"Flashed\"}",
       }) {
    EXPECT_FALSE(ParseLastFlash(text).has_value()) << text;
  }
}

struct LabelCase {
  const char* name;
  std::string raw;
  std::string written;
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

// Label values: the three characters the text format escapes, and bytes that
// are not UTF-8 (adapter texts come from libraries), which the collector
// would refuse with the whole file.
const LabelCase kLabelCases[] = {
    {"Plain", "Brocade-425-0", "Brocade-425-0"},
    {"Empty", "", ""},
    {"QuoteBackslashLineFeed", "a\"b\\c\nd", "a\\\"b\\\\c\\nd"},
    {"OtherControlsAsTheyAre", "a\tb\rc", "a\tb\rc"},
    {"Utf8Kept", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"Latin1ByteReplaced", "Caf\xE9!", "Caf\xEF\xBF\xBD!"},
    {"CutSequenceAtTheEnd", "ab\xE2\x82", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"LoneContinuationByte", "\x80x", "\xEF\xBF\xBDx"},
    {"OverlongSlashReplaced", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"SurrogateReplaced", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
};

class LabelValueTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelValueTest, EscapedAsTheFormatAsks) {
  EXPECT_EQ(GetParam().written, MetricsLabelValue(GetParam().raw));
}

INSTANTIATE_TEST_SUITE_P(Cases, LabelValueTest, ::testing::ValuesIn(kLabelCases),
                         [](const ::testing::TestParamInfo<LabelCase>& info) { return info.param.name; });

}  // namespace
