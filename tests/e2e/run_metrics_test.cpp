// SPDX-License-Identifier: Apache-2.0
// The run's metrics end to end: the unchanged programs on simulated servers
// write node_exporter's textfile format where Debian's collector looks (the
// server's /var/lib/prometheus/node-exporter) when that directory exists, or
// where --metrics says; promtool, the exporter's own parser, accepts the
// file; and nothing else of the run changes.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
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

// The demo server of `vendor`, its catalogue put in place by the test.
std::string DemoScenario(const std::string& vendor) {
  std::string scenario;
  const std::string text = DemoFile(vendor, "demo.scenario");
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.rfind("reference =", 0) != 0) scenario += line + "\n";
    start = end + 1;
  }
  return scenario;
}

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

// The samples of a metrics text, without the comments and without the labels
// every family carries (program, component, version), which are checked
// apart; the timestamp's value is checked apart too.
std::vector<std::string> Samples(const std::string& text, const std::string& programLabels) {
  std::vector<std::string> samples;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string sample = text.substr(start, end - start);
    start = end + 1;
    if (sample.empty() || sample[0] == '#') continue;
    const std::size_t at = sample.find(programLabels);
    if (at != std::string::npos) sample.erase(at, programLabels.size());
    if (sample.rfind("fwrun_last_run_timestamp_seconds", 0) == 0) sample = sample.substr(0, sample.find(' '));
    samples.push_back(sample);
  }
  return samples;
}

struct MetricsCase {
  const char* name;
  const char* program;
  const char* vendor;
  std::vector<std::string> args;
  std::vector<std::string> samples;  // as Samples gives them
};

void PrintTo(const MetricsCase& c, std::ostream* os) { *os << c.name; }

const std::vector<MetricsCase>& MetricsCases() {
  static const std::vector<MetricsCase> cases = {
      {"BrocadeFlashed",
       "fwrun",
       "brocade",
       {},
       {"fwrun_last_run_timestamp_seconds{}", "fwrun_last_run_exit_code{} 1",
        "fwrun_last_run_outcome{,outcome=\"flashed\"} 1", "fwrun_adapters_found{} 3", "fwrun_adapters_due{} 1",
        "fwrun_adapters_flashed{} 1", "fwrun_last_run_verified{} 1",
        "fwrun_firmware_info{,adapter=\"Brocade-425-0\",model=\"425\",pci_address=\"0000:05:00.0\","
        "device_id=\"1657.0013.1657.0014\",item=\"Boot BIOS ROM\",active_version=\"3.0.1.0\","
        "package_version=\"3.0.1.0\",action=\"upgrade\"} 1",
        "fwrun_firmware_info{,adapter=\"Brocade-1020-0\",model=\"1020\",pci_address=\"0000:06:00.0\","
        "device_id=\"1657.0014.1657.0015\",item=\"Boot BIOS ROM\",active_version=\"3.0.0.0\","
        "package_version=\"\",action=\"\"} 1",
        "fwrun_firmware_info{,adapter=\"Brocade-1860-0\",model=\"1860\",pci_address=\"0000:07:00.1\","
        "device_id=\"1657.0017.1657.0017\",item=\"Boot BIOS ROM\",active_version=\"3.2.3.0\","
        "package_version=\"3.2.3.0\",action=\"rewrite\"} 1"}},
      // Forced with one adapter due and one current: the engine flashes both.
      {"BrocadeForced",
       "fwrun",
       "brocade",
       {"/f"},
       {"fwrun_last_run_timestamp_seconds{}", "fwrun_last_run_exit_code{} 1",
        "fwrun_last_run_outcome{,outcome=\"flashed\"} 1", "fwrun_adapters_found{} 3", "fwrun_adapters_due{} 1",
        "fwrun_adapters_flashed{} 2", "fwrun_last_run_verified{} 1",
        "fwrun_firmware_info{,adapter=\"Brocade-425-0\",model=\"425\",pci_address=\"0000:05:00.0\","
        "device_id=\"1657.0013.1657.0014\",item=\"Boot BIOS ROM\",active_version=\"3.0.1.0\","
        "package_version=\"3.0.1.0\",action=\"upgrade\"} 1",
        "fwrun_firmware_info{,adapter=\"Brocade-1020-0\",model=\"1020\",pci_address=\"0000:06:00.0\","
        "device_id=\"1657.0014.1657.0015\",item=\"Boot BIOS ROM\",active_version=\"3.0.0.0\","
        "package_version=\"\",action=\"\"} 1",
        "fwrun_firmware_info{,adapter=\"Brocade-1860-0\",model=\"1860\",pci_address=\"0000:07:00.1\","
        "device_id=\"1657.0017.1657.0017\",item=\"Boot BIOS ROM\",active_version=\"3.2.3.0\","
        "package_version=\"3.2.3.0\",action=\"rewrite\"} 1"}},
      {"BrocadeDiscovery",
       "fwrun",
       "brocade",
       {"/d", "found.xml"},
       {"fwrun_last_run_timestamp_seconds{}", "fwrun_last_run_exit_code{} 3",
        "fwrun_last_run_outcome{,outcome=\"report_written\"} 1", "fwrun_adapters_found{} 3",
        "fwrun_adapters_due{} 1", "fwrun_adapters_flashed{} 0",
        "fwrun_firmware_info{,adapter=\"Brocade-425-0\",model=\"425\",pci_address=\"0000:05:00.0\","
        "device_id=\"1657.0013.1657.0014\",item=\"Boot BIOS ROM\",active_version=\"3.0.0.0\","
        "package_version=\"3.0.1.0\",action=\"upgrade\"} 1",
        "fwrun_firmware_info{,adapter=\"Brocade-1020-0\",model=\"1020\",pci_address=\"0000:06:00.0\","
        "device_id=\"1657.0014.1657.0015\",item=\"Boot BIOS ROM\",active_version=\"3.0.0.0\","
        "package_version=\"\",action=\"\"} 1",
        "fwrun_firmware_info{,adapter=\"Brocade-1860-0\",model=\"1860\",pci_address=\"0000:07:00.1\","
        "device_id=\"1657.0017.1657.0017\",item=\"Boot BIOS ROM\",active_version=\"3.2.3.0\","
        "package_version=\"3.2.3.0\",action=\"rewrite\"} 1"}},
      // The kit's query lines give no name and no PCI address: empty labels.
      {"EmulexFlashed",
       "fwrun-emulex",
       "emulex",
       {},
       {"fwrun_last_run_timestamp_seconds{}", "fwrun_last_run_exit_code{} 1",
        "fwrun_last_run_outcome{,outcome=\"flashed\"} 1", "fwrun_adapters_found{} 3", "fwrun_adapters_due{} 1",
        "fwrun_adapters_flashed{} 1", "fwrun_last_run_verified{} 1",
        "fwrun_firmware_info{,adapter=\"\",model=\"LPe12002-M8\",pci_address=\"\",device_id=\"10DF.F100.10DF.F100\","
        "item=\"Firmware\",active_version=\"2.01a12\",package_version=\"2.01a12\",action=\"rewrite\"} 1",
        "fwrun_firmware_info{,adapter=\"\",model=\"LPe12002-M8\",pci_address=\"\",device_id=\"10DF.F100.10DF.F100\","
        "item=\"Boot BIOS ROM\",active_version=\"5.10a1\",package_version=\"5.10a1\",action=\"upgrade\"} 1",
        "fwrun_firmware_info{,adapter=\"\",model=\"OCe11102-FM\",pci_address=\"\",device_id=\"19A2.0714.10DF.E602\","
        "item=\"Firmware\",active_version=\"4.1.402.20\",package_version=\"4.1.402.20\",action=\"rewrite\"} 1",
        "fwrun_firmware_info{,adapter=\"\",model=\"OCe11102-FM\",pci_address=\"\",device_id=\"19A2.0714.10DF.E602\","
        "item=\"Boot BIOS ROM\",active_version=\"\",package_version=\"4.1.402.20\",action=\"rewrite\"} 1",
        "fwrun_firmware_info{,adapter=\"\",model=\"LP9002\",pci_address=\"\",device_id=\"10DF.F900.10DF.F900\","
        "item=\"Firmware\",active_version=\"3.92a2\",package_version=\"\",action=\"\"} 1",
        "fwrun_firmware_info{,adapter=\"\",model=\"LP9002\",pci_address=\"\",device_id=\"10DF.F900.10DF.F900\","
        "item=\"Boot BIOS ROM\",active_version=\"1.71a0\",package_version=\"\",action=\"\"} 1"}},
  };
  return cases;
}

using RunMetricsTest = e2e::ServerCaseTest<MetricsCase>;

// Two servers alike but for the collector's directory: the run on the one
// that has it writes the metrics there, and prints, logs, reports and exits
// exactly as the run on the other does.
TEST_P(RunMetricsTest, WrittenWhereTheCollectorLooksAndNothingElseChanges) {
  const MetricsCase& c = GetParam();
  SimServer plain;
  ASSERT_TRUE(plain.Layout(DemoScenario(c.vendor), DemoFile(c.vendor, "reference.xml"))) << plain.Error();
  ASSERT_TRUE(m_server.Layout(DemoScenario(c.vendor), DemoFile(c.vendor, "reference.xml"))) << m_server.Error();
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

  const std::string path = directory + "/fwrun.prom";
  EXPECT_EQ(0644, e2e::FileMode(path));
  EXPECT_EQ("fwrun.prom\n", m_server.Run({"/bin/ls", "-A", kCollectorDir}).out) << "no temporary file is left";
  const std::string text = ReadWholeFile(path);
  EXPECT_TRUE(PromtoolAccepts(path));
  // "fwrun 1.0.0 (brocade)": the version the labels name.
  const std::string version = m_server.RunProgram(c.program, {"--version"}).out;
  const std::string programLabels = std::string("program=\"") + c.program + "\",component=\"" + c.vendor +
                                    "\",version=\"" +
                                    version.substr(version.find(' ') + 1, version.find(" (") - version.find(' ') - 1) +
                                    "\"";
  EXPECT_EQ(c.samples, Samples(text, programLabels)) << text;
  const std::string stamp = "fwrun_last_run_timestamp_seconds{" + programLabels + "} ";
  const std::size_t at = text.find(stamp);
  ASSERT_NE(std::string::npos, at) << text;
  const long long ended = std::stoll(text.substr(at + stamp.size()));
  EXPECT_LE(static_cast<long long>(before), ended);
  EXPECT_GE(static_cast<long long>(after), ended);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunMetricsTest, ::testing::ValuesIn(MetricsCases()), e2e::CaseName());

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
  EXPECT_TRUE(PromtoolAccepts(m_server.ServerDir() + "/package/run.prom"));
  EXPECT_NE(std::string::npos, m_server.PackageFile("run.prom").find("outcome=\"report_written\"} 1\n"));

  const SimRun failed = m_server.RunProgram("fwrun", {"/d", "found.xml", "--metrics=missing/run.prom"});
  EXPECT_EQ(3, failed.exitCode);
  EXPECT_EQ(run.out, failed.out);
  EXPECT_EQ(0u, failed.err.find("fwrun: the metrics could not be written to missing/run.prom: ")) << failed.err;
  EXPECT_EQ(failed.err.size() - 1, failed.err.find('\n')) << "one line: " << failed.err;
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
