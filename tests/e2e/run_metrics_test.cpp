// SPDX-License-Identifier: Apache-2.0
// The run's metrics end to end: the unchanged programs on simulated servers
// each write node_exporter's textfile format to a file of their own where
// Debian's collector looks (the server's /var/lib/prometheus/node-exporter)
// when that directory exists, or where --metrics says; a flash is kept for
// later runs; promtool, the exporter's own parser, accepts each program's
// file after a flash, a discovery and a failed flash; and nothing else of
// the run changes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e_run.h"
#include "support/sim_server.h"
#include "support/temp_dir.h"

namespace {

const char kCollectorDir[] = "/var/lib/prometheus/node-exporter";

std::string DemoFile(const std::string& vendor, const std::string& name) {
  return ReadWholeFile(std::string(FWRUN_SOURCE_DIR) + "/simserver/examples/demo-" + vendor + "/" + name);
}

// The demo server of `vendor`, its catalogue put in place by the test, its
// stand-in engine exiting with `engineExit`.
std::string DemoScenario(const std::string& vendor, int engineExit = 0) {
  std::string scenario;
  const std::string text = DemoFile(vendor, "demo.scenario");
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.rfind("engine-exit =", 0) == 0) {
      scenario += "engine-exit = " + std::to_string(engineExit) + "\n";
    } else if (line.rfind("reference =", 0) != 0) {
      scenario += line + "\n";
    }
    start = end + 1;
  }
  return scenario;
}

// Skips the rest of the current test where promtool is not installed.
#define SKIP_WITHOUT_PROMTOOL()                                                             \
  if (std::system("command -v promtool >/dev/null 2>&1") != 0)                             \
  GTEST_SKIP() << "promtool is not installed (Debian's prometheus package, which "         \
                  "scripts/setup-debian installs): the metrics were not checked by it"

// What `promtool check metrics` says of `path`: success, or its findings.
::testing::AssertionResult PromtoolAccepts(const std::string& path) {
  const std::string command = "promtool check metrics < '" + path + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
  if (!pipe) return ::testing::AssertionFailure() << "cannot run promtool";
  std::string said;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) said.append(buffer, got);
  const int status = pclose(pipe.release());
  if (status != 0 || !said.empty()) {
    return ::testing::AssertionFailure() << "promtool check metrics (status " << status << "):\n" << said;
  }
  return ::testing::AssertionSuccess();
}

// The samples of a metrics text without the comments, the labels every
// series carries (program, component), the members of a state set that are
// 0 and fwrun_build_info, which are checked apart; of the timestamps only
// the name, as their values are checked apart too.
std::vector<std::string> Samples(const std::string& text, const std::string& programLabels) {
  std::vector<std::string> samples;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string sample = text.substr(start, end - start);
    start = end + 1;
    if (sample.empty() || sample[0] == '#' || sample.rfind("fwrun_build_info{", 0) == 0) continue;
    if (sample.find("_outcome{") != std::string::npos && sample.compare(sample.size() - 2, 2, " 0") == 0) continue;
    const std::size_t at = sample.find(programLabels);
    if (at != std::string::npos) sample.erase(at, programLabels.size());
    if (sample.find("_timestamp_seconds{") != std::string::npos) sample = sample.substr(0, sample.find(' '));
    samples.push_back(sample);
  }
  return samples;
}

// The value of the sample that starts with `series` ("name{labels}"), -1
// when there is none.
long long SampleValue(const std::string& text, const std::string& series) {
  const std::size_t at = text.find("\n" + series + " ");
  if (at == std::string::npos) return -1;
  return std::strtoll(text.c_str() + at + series.size() + 2, nullptr, 10);
}

// The demo servers' samples: a run's own, and the items as discovery finds
// them and as they are after a flash.
std::vector<std::string> RunSamples(int exitCode, const std::string& outcome, int due, int flashed) {
  return {"fwrun_last_run_timestamp_seconds{}",
          "fwrun_last_run_exit_code{} " + std::to_string(exitCode),
          "fwrun_last_run_outcome{,outcome=\"" + outcome + "\"} 1",
          "fwrun_adapters_found{} 3",
          "fwrun_adapters_due{} " + std::to_string(due),
          "fwrun_adapters_flashed{} " + std::to_string(flashed)};
}
const std::vector<std::string> kVerified = {"fwrun_last_run_verified{} 1"};
std::vector<std::string> LastFlashSamples(const std::string& outcome) {
  return {"fwrun_last_flash_timestamp_seconds{}", "fwrun_last_flash_outcome{,outcome=\"" + outcome + "\"} 1"};
}
std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const std::vector<std::string>& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string BrocadeItem(const std::string& adapter, const std::string& model, const std::string& pci,
                        const std::string& deviceId, const std::string& active, const std::string& package,
                        const std::string& action) {
  return "fwrun_firmware_info{,adapter=\"" + adapter + "\",model=\"" + model + "\",pci_address=\"" + pci +
         "\",device_id=\"" + deviceId + "\",item=\"Boot BIOS ROM\",active_version=\"" + active +
         "\",package_version=\"" + package + "\",action=\"" + action + "\"} 1";
}

// The 425 is due; the 1020 the catalogue lacks; the 1860 is current.
std::vector<std::string> BrocadeItems(bool flashed) {
  return {BrocadeItem("Brocade-425-0", "425", "0000:05:00.0", "1657.0013.1657.0014", flashed ? "3.0.1.0" : "3.0.0.0",
                      "3.0.1.0", flashed ? "rewrite" : "upgrade"),
          BrocadeItem("Brocade-1020-0", "1020", "0000:06:00.0", "1657.0014.1657.0015", "3.0.0.0", "", ""),
          BrocadeItem("Brocade-1860-0", "1860", "0000:07:00.1", "1657.0017.1657.0017", "3.2.3.0", "3.2.3.0",
                      "rewrite")};
}

// qlogic-qla2xxx-0 is due; qlogic-qla2xxx-1 the catalogue lacks; qlogic-qla2xxx-2 is current.
std::vector<std::string> QLogicItems(bool flashed) {
  return {BrocadeItem("qlogic-qla2xxx-0", "QLE2562", "0000:05:00.0", "1077.2532.1077.015d",
                      flashed ? "2.02" : "1.28", "2.02", flashed ? "rewrite" : "upgrade"),
          BrocadeItem("qlogic-qla2xxx-1", "QLE2560", "0000:06:00.0", "1077.2031.1077.0241", "2.00", "", ""),
          BrocadeItem("qlogic-qla2xxx-2", "QLE2562", "0000:07:00.1", "1077.2532.1077.015d", "2.02", "2.02",
                      "rewrite")};
}

std::string EmulexItem(const std::string& model, const std::string& deviceId, const std::string& item,
                       const std::string& active, const std::string& package, const std::string& action) {
  return "fwrun_firmware_info{,adapter=\"\",model=\"" + model + "\",pci_address=\"\",device_id=\"" + deviceId +
         "\",item=\"" + item + "\",active_version=\"" + active + "\",package_version=\"" + package +
         "\",action=\"" + action + "\"} 1";
}

// The kit's query lines give no name and no PCI address: empty labels. The
// LPe12002-M8's boot code is due; the OCe11102-FM is current; the LP9002 the
// catalogue lacks.
std::vector<std::string> EmulexItems(bool flashed) {
  return {EmulexItem("LPe12002-M8", "10DF.F100.10DF.F100", "Firmware", "2.01a12", "2.01a12", "rewrite"),
          EmulexItem("LPe12002-M8", "10DF.F100.10DF.F100", "Boot BIOS ROM", flashed ? "5.10a1" : "5.03a1", "5.10a1",
                     flashed ? "rewrite" : "upgrade"),
          EmulexItem("OCe11102-FM", "19A2.0714.10DF.E602", "Firmware", "4.1.402.20", "4.1.402.20", "rewrite"),
          EmulexItem("OCe11102-FM", "19A2.0714.10DF.E602", "Boot BIOS ROM", "", "4.1.402.20", "rewrite"),
          EmulexItem("LP9002", "10DF.F900.10DF.F900", "Firmware", "3.92a2", "", ""),
          EmulexItem("LP9002", "10DF.F900.10DF.F900", "Boot BIOS ROM", "1.71a0", "", "")};
}

struct MetricsCase {
  const char* name;
  const char* program;
  const char* vendor;
  std::vector<std::string> args;
  int engineExit;                    // the stand-in engine's exit code
  std::vector<std::string> samples;  // as Samples gives them
};

void PrintTo(const MetricsCase& c, std::ostream* os) { *os << c.name; }

// A flash, a discovery and a flash that failed (exit code 7 with every
// vendor's table), of each program.
const std::vector<MetricsCase>& MetricsCases() {
  static const std::vector<MetricsCase> cases = {
      {"BrocadeFlashed", "fwrun", "brocade", {}, 0,
       Joined({RunSamples(1, "flashed", 1, 1), kVerified, LastFlashSamples("flashed"), BrocadeItems(true)})},
      // Forced with one adapter due and one current: the engine flashes both.
      {"BrocadeForced", "fwrun", "brocade", {"/f"}, 0,
       Joined({RunSamples(1, "flashed", 1, 2), kVerified, LastFlashSamples("flashed"), BrocadeItems(true)})},
      {"BrocadeDiscovery", "fwrun", "brocade", {"/d", "found.xml"}, 0,
       Joined({RunSamples(3, "report_written", 1, 0), BrocadeItems(false)})},
      {"BrocadeFlashFailed", "fwrun", "brocade", {}, 2,
       Joined({RunSamples(7, "flash_failed", 1, 0), LastFlashSamples("flash_failed"), BrocadeItems(false)})},
      {"QLogicFlashed", "fwrun-qlogic", "qlogic", {}, 0,
       Joined({RunSamples(1, "flashed", 1, 1), kVerified, LastFlashSamples("flashed"), QLogicItems(true)})},
      {"QLogicDiscovery", "fwrun-qlogic", "qlogic", {"/d", "found.xml"}, 0,
       Joined({RunSamples(3, "report_written", 1, 0), QLogicItems(false)})},
      {"QLogicFlashFailed", "fwrun-qlogic", "qlogic", {}, 2,
       Joined({RunSamples(7, "flash_failed", 1, 0), LastFlashSamples("flash_failed"), QLogicItems(false)})},
      {"EmulexFlashed", "fwrun-emulex", "emulex", {}, 0,
       Joined({RunSamples(1, "flashed", 1, 1), kVerified, LastFlashSamples("flashed"), EmulexItems(true)})},
      {"EmulexDiscovery", "fwrun-emulex", "emulex", {"/d", "found.xml"}, 0,
       Joined({RunSamples(3, "report_written", 1, 0), EmulexItems(false)})},
      {"EmulexFlashFailed", "fwrun-emulex", "emulex", {}, 2,
       Joined({RunSamples(7, "flash_failed", 1, 0), LastFlashSamples("flash_failed"), EmulexItems(false)})},
  };
  return cases;
}

// The labels every series of `program`'s file carries, and its version as
// --version prints it ("fwrun 1.0.0 (brocade)").
std::string ProgramLabels(const std::string& program, const std::string& vendor) {
  return "program=\"" + program + "\",component=\"" + vendor + "\"";
}
std::string ProgramVersion(const SimServer& server, const std::string& program) {
  const std::string said = server.RunProgram(program, {"--version"}).out;
  const std::size_t from = said.find(' ') + 1;
  return said.substr(from, said.find(" (") - from);
}

using RunMetricsTest = e2e::ServerCaseTest<MetricsCase>;

// Two servers alike but for the collector's directory: the run on the one
// that has it writes the program's own file there (and keeps a flash in
// /var/zvr), and prints, logs, reports and exits exactly as the run on the
// other does. promtool, the exporter's own parser, accepts the file.
TEST_P(RunMetricsTest, WrittenWhereTheCollectorLooksAndNothingElseChanges) {
  const MetricsCase& c = GetParam();
  SimServer plain;
  const std::string scenario = DemoScenario(c.vendor, c.engineExit);
  ASSERT_TRUE(plain.Layout(scenario, DemoFile(c.vendor, "reference.xml"))) << plain.Error();
  ASSERT_TRUE(m_server.Layout(scenario, DemoFile(c.vendor, "reference.xml"))) << m_server.Error();
  const std::string directory = m_server.ServerDir() + "/var" + std::string(kCollectorDir).substr(4);
  ASSERT_EQ(0, system(("mkdir -p '" + directory + "'").c_str()));

  const std::time_t before = std::time(nullptr);
  const SimRun run = m_server.RunProgram(c.program, c.args);
  const std::time_t after = std::time(nullptr);
  const SimRun without = plain.RunProgram(c.program, c.args);

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_EQ(without.exitCode, run.exitCode);
  EXPECT_EQ(without.out, run.out);
  EXPECT_EQ(without.err, run.err);
  EXPECT_EQ(plain.Log(), m_server.Log());
  if (c.args.size() == 2 && c.args[0] == "/d") {
    EXPECT_EQ(plain.PackageFile(c.args[1]), m_server.PackageFile(c.args[1]));
  }
  struct stat status {};
  EXPECT_NE(0, stat((plain.ServerDir() + "/var/lib/prometheus").c_str(), &status))
      << "without the directory nothing is made";

  const std::string file = std::string(c.program) + ".prom";
  const std::string path = directory + "/" + file;
  EXPECT_EQ(0644, e2e::FileMode(path));
  EXPECT_EQ(file + "\n", m_server.Run({"/bin/ls", "-A", kCollectorDir}).out) << "no temporary file is left";
  const std::string text = ReadWholeFile(path);
  const std::string labels = ProgramLabels(c.program, c.vendor);
  EXPECT_EQ(c.samples, Samples(text, labels)) << text;
  EXPECT_EQ(1, SampleValue(text, "fwrun_build_info{" + labels + ",version=\"" +
                                     ProgramVersion(m_server, c.program) + "\"}"))
      << text;
  EXPECT_EQ(1u, e2e::Count(text, ",version=\"")) << "the version is the build's label alone:\n" << text;
  const long long ended = SampleValue(text, "fwrun_last_run_timestamp_seconds{" + labels + "}");
  EXPECT_LE(static_cast<long long>(before), ended);
  EXPECT_GE(static_cast<long long>(after), ended);

  // A run that ran the engine is kept for later runs, with its own time.
  const bool engineRan = c.args.empty() || c.args == std::vector<std::string>{"/f"};
  const std::string kept = m_server.ServerDir() + "/var/zvr/" + c.program + "-last-flash.json";
  EXPECT_EQ(engineRan ? 0644 : -1, e2e::FileMode(kept));
  EXPECT_EQ(engineRan ? ended : -1, SampleValue(text, "fwrun_last_flash_timestamp_seconds{" + labels + "}"));
  EXPECT_EQ(-1, e2e::FileMode(plain.ServerDir() + "/var/zvr/" + c.program + "-last-flash.json"))
      << "without metrics nothing is kept";

  SKIP_WITHOUT_PROMTOOL();
  EXPECT_TRUE(PromtoolAccepts(path));
}

INSTANTIATE_TEST_SUITE_P(Cases, RunMetricsTest, ::testing::ValuesIn(MetricsCases()), e2e::CaseName());

using MetricsKeptTest = e2e::ServerTest;

// One server, two programs' runs: a discovery after a flash still shows the
// flash, and another program's run writes its own file beside the first.
TEST_F(MetricsKeptTest, EachProgramKeepsItsFileAndTheLastFlash) {
  ASSERT_TRUE(m_server.Layout(DemoScenario("brocade"), DemoFile("brocade", "reference.xml"))) << m_server.Error();
  const std::string directory = m_server.ServerDir() + "/var" + std::string(kCollectorDir).substr(4);
  ASSERT_EQ(0, system(("mkdir -p '" + directory + "'").c_str()));
  const std::string labels = ProgramLabels("fwrun", "brocade");

  ASSERT_EQ(1, m_server.RunProgram("fwrun").exitCode);
  const long long flashEnded =
      SampleValue(ReadWholeFile(directory + "/fwrun.prom"), "fwrun_last_run_timestamp_seconds{" + labels + "}");
  ASSERT_EQ(3, m_server.RunProgram("fwrun", {"/d", "found.xml"}).exitCode);

  const std::string found = ReadWholeFile(directory + "/fwrun.prom");
  EXPECT_EQ(1, SampleValue(found, "fwrun_last_run_outcome{" + labels + ",outcome=\"report_written\"}")) << found;
  EXPECT_EQ(flashEnded, SampleValue(found, "fwrun_last_flash_timestamp_seconds{" + labels + "}")) << found;
  EXPECT_EQ(1, SampleValue(found, "fwrun_last_flash_outcome{" + labels + ",outcome=\"flashed\"}")) << found;

  const SimRun other = m_server.RunProgram("fwrun-qlogic", {"/d", "other.xml"});
  EXPECT_EQ(3, other.exitCode) << other.err;
  EXPECT_EQ("fwrun-qlogic.prom\nfwrun.prom\n", m_server.Run({"/bin/ls", "-A", kCollectorDir}).out);
  EXPECT_EQ(found, ReadWholeFile(directory + "/fwrun.prom"));
  const std::string otherText = ReadWholeFile(directory + "/fwrun-qlogic.prom");
  EXPECT_EQ(1, SampleValue(otherText, "fwrun_last_run_outcome{" + ProgramLabels("fwrun-qlogic", "qlogic") +
                                          ",outcome=\"report_written\"}"))
      << otherText;
  EXPECT_EQ(std::string::npos, otherText.find("fwrun_last_flash")) << "the other program never flashed:\n" << otherText;
}

class MetricsPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SimServer::NamespacesAvailable()) GTEST_SKIP() << "no private mount namespaces on this machine";
    ASSERT_TRUE(m_server.Layout(DemoScenario("brocade"), DemoFile("brocade", "reference.xml"))) << m_server.Error();
  }
  SimServer m_server;
};

// --metrics PATH (relative: in the package directory) writes there, with or
// without the collector's directory; a path that cannot be written is said
// on standard error, and the run ends as it would have.
TEST_F(MetricsPathTest, OptionNamesTheFileAndItsFailureIsSaid) {
  const SimRun run = m_server.RunProgram("fwrun", {"/d", "found.xml", "--metrics", "run.prom"});
  EXPECT_EQ(3, run.exitCode) << run.err;
  EXPECT_EQ("", run.err);
  EXPECT_NE(std::string::npos, m_server.PackageFile("run.prom").find("outcome=\"report_written\"} 1\n"));

  const SimRun failed = m_server.RunProgram("fwrun", {"/d", "found.xml", "--metrics=missing/run.prom"});
  EXPECT_EQ(3, failed.exitCode);
  EXPECT_EQ(run.out, failed.out);
  EXPECT_EQ(0u, failed.err.find("fwrun: the metrics could not be written to missing/run.prom: ")) << failed.err;
  EXPECT_EQ(failed.err.size() - 1, failed.err.find('\n')) << "one line: " << failed.err;

  SKIP_WITHOUT_PROMTOOL();
  EXPECT_TRUE(PromtoolAccepts(m_server.ServerDir() + "/package/run.prom"));
}

// The default file that cannot be written (a directory is in its way) is no
// failure of the run and nothing on the console: an administrator who never
// asked for metrics hears nothing of them.
TEST_F(MetricsPathTest, DefaultFileThatCannotBeWrittenChangesNothing) {
  const std::string directory = m_server.ServerDir() + "/var" + std::string(kCollectorDir).substr(4);
  ASSERT_EQ(0, system(("mkdir -p '" + directory + "/fwrun.prom'").c_str()));

  const SimRun run = m_server.RunProgram("fwrun", {"/d", "found.xml"});

  EXPECT_EQ(3, run.exitCode);
  EXPECT_EQ("", run.err);
}

}  // namespace
