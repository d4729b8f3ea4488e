// SPDX-License-Identifier: Apache-2.0
// The run record (--result) and the adapter listing (--list) end to end: the
// unchanged programs on simulated servers, every record validated against
// docs/run-record.schema.json before it is read.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/e2e_run.h"
#include "support/sim_server.h"
#include "support/temp_dir.h"

namespace {

using Json = nlohmann::json;

// The bundled demo server of `vendor` (a supported adapter due for an upgrade,
// a current one, one the catalogue lacks), its engine ending with `engineExit`
// and, when `writes` is false, changing nothing.
std::string DemoScenario(const std::string& vendor, int engineExit = 0, bool writes = true) {
  const std::string text =
      ReadWholeFile(std::string(FWRUN_SOURCE_DIR) + "/simserver/examples/demo-" + vendor + "/demo.scenario");
  std::string scenario;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.rfind("reference =", 0) == 0) continue;  // the test puts the catalogue in place itself
    scenario += line.rfind("engine-exit =", 0) == 0 ? "engine-exit = " + std::to_string(engineExit) : line;
    scenario += "\n";
  }
  return writes ? scenario : "engine-writes = no\n" + scenario;
}

std::string DemoReference(const std::string& vendor) {
  return ReadWholeFile(std::string(FWRUN_SOURCE_DIR) + "/simserver/examples/demo-" + vendor + "/reference.xml");
}

const char kCurrentBrocade[] =
    "[adapter]\nname = Brocade-1860-0\nmodel = 1860\noption-rom = 3.2.3.0\n"
    "ids = 1657:0017\nsubsystem = 1657:0017\npci = 0000:07:00.1\n";
const char kUnlistedBrocade[] =
    "[adapter]\nname = Brocade-1020-0\nmodel = 1020\noption-rom = 3.0.0.0\n"
    "ids = 1657:0014\nsubsystem = 1657:0015\npci = 0000:06:00.0\n";

// The schema's verdict on a record file: success, or each fault it found. As
// a consumer sees it (`asConsumer`) fields the schema does not describe are
// accepted; otherwise every field must be described.
::testing::AssertionResult ValidRecord(const std::string& path, bool asConsumer = false) {
  const std::string command = "python3 '" FWRUN_SOURCE_DIR "/tests/support/validate_run_record.py' " +
                              std::string(asConsumer ? "--as-consumer " : "") + "'" FWRUN_SOURCE_DIR
                              "/docs/run-record.schema.json' '" +
                              path + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
  if (!pipe) return ::testing::AssertionFailure() << "cannot run the validator";
  std::string faults;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) faults.append(buffer, got);
  const int status = pclose(pipe.release());
  if (status != 0) return ::testing::AssertionFailure() << "record breaks the schema (" << status << "):\n" << faults;
  return ::testing::AssertionSuccess();
}

// The record at `path`, validated first; null (a test failure) when invalid.
Json ReadRecord(const std::string& path) {
  EXPECT_TRUE(ValidRecord(path));
  Json record = Json::parse(ReadWholeFile(path), nullptr, /*allow_exceptions=*/false);
  EXPECT_FALSE(record.is_discarded()) << path;
  return record.is_discarded() ? Json() : record;
}

std::string Text(const Json& value) { return value.is_string() ? value.get<std::string>() : "null"; }

// What sha256sum says of a file; "null" when there is none.
std::string Sha256Of(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("sha256sum '" + path + "' 2>/dev/null").c_str(), "r"), &pclose);
  char digest[65] = {};
  if (!pipe || std::fread(digest, 1, 64, pipe.get()) != 64) return "null";
  return digest;
}

// One line per adapter: who it is, whether supported, each item as
// "type active->package action".
std::string Summary(const Json& adapter) {
  std::string line = Text(adapter["name"]) + " " + Text(adapter["model"]) + " " + Text(adapter["pci_address"]) +
                     " " + Text(adapter["device_id"]) + " ";
  line += adapter["catalogue_entry"].is_object() ? "supported as " + Text(adapter["catalogue_entry"]["model"])
                                                 : "unsupported: " + Text(adapter["unsupported_reason"]);
  for (const Json& item : adapter["firmware"]) {
    line += " | " + Text(item["type"]) + " " + Text(item["active_version"]) + "->" + Text(item["package_version"]) +
            " " + Text(item["action"]);
  }
  return line;
}

std::string JoinedLines(const Json& lines) {
  std::string text;
  for (const Json& line : lines) text += Text(line) + "\n";
  return text;
}

const std::vector<std::string> kBrocadeDemo = {
    "Brocade-425-0 425 0000:05:00.0 1657.0013.1657.0014 supported as 425 | Boot BIOS ROM 3.0.0.0->3.0.1.0 upgrade",
    "Brocade-1020-0 1020 0000:06:00.0 1657.0014.1657.0015 unsupported: not in the package's catalogue"
    " | Boot BIOS ROM 3.0.0.0->null null",
    "Brocade-1860-0 1860 0000:07:00.1 1657.0017.1657.0017 supported as 1860 | Boot BIOS ROM 3.2.3.0->3.2.3.0 rewrite",
};
const std::vector<std::string> kQLogicDemo = {
    "qlogic-qla2xxx-0 QLE2562 0000:05:00.0 1077.2532.1077.015d supported as QLE2562 | Boot BIOS ROM 1.28->2.02 "
    "upgrade",
    "qlogic-qla2xxx-1 QLE2560 0000:06:00.0 1077.2031.1077.0241 unsupported: not in the package's catalogue"
    " | Boot BIOS ROM 2.00->null null",
    "qlogic-qla2xxx-2 QLE2562 0000:07:00.1 1077.2532.1077.015d supported as QLE2562 | Boot BIOS ROM 2.02->2.02 "
    "rewrite",
};
// The kit's query lines give no name, PCI address or port state.
const std::vector<std::string> kEmulexDemo = {
    "null LPe12002-M8 null 10DF.F100.10DF.F100 supported as LPe12002 | Firmware 2.01a12->2.01a12 rewrite"
    " | Boot BIOS ROM 5.03a1->5.10a1 upgrade",
    "null OCe11102-FM null 19A2.0714.10DF.E602 supported as OCe11102 | Firmware 4.1.402.20->4.1.402.20 rewrite"
    " | Boot BIOS ROM ->4.1.402.20 rewrite",
    "null LP9002 null 10DF.F900.10DF.F900 unsupported: not in the package's catalogue"
    " | Firmware 3.92a2->null null | Boot BIOS ROM 1.71a0->null null",
};

struct RecordCase {
  const char* name;
  const char* program;
  const char* component;
  std::string scenario;
  std::string reference;  // empty: no reference.xml
  std::vector<std::string> args;  // before --result record.json
  int exitCode;
  const char* outcome;
  bool updateDue;
  int engineExit;  // -1: no engine ran
  std::vector<std::string> adapters;
  const char* verification = nullptr;  // null: the record has none
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

std::vector<RecordCase> RecordCases() {
  const std::string brocade = DemoScenario("brocade");
  const std::string brocadeReference = DemoReference("brocade");
  const std::string noPciData =  // no vendor library
      e2e::BrocadeServer(kUnlistedBrocade).WithLibraries(e2e::kBrocadeLibrary).Text();
  return {
      {"BrocadeDiscovery", "fwrun", "brocade", brocade, brocadeReference, {"/d", "found.xml"}, 3, "report_written",
       true, -1, kBrocadeDemo},
      {"BrocadeFlashed", "fwrun", "brocade", brocade, brocadeReference, {}, 1, "flashed", true, 0, kBrocadeDemo,
       "verified"},
      {"BrocadeEngineWritesNothing", "fwrun", "brocade", DemoScenario("brocade", 0, false), brocadeReference, {}, 1,
       "flashed", true, 0, kBrocadeDemo, "not_verified"},
      {"BrocadeEngineFails", "fwrun", "brocade", DemoScenario("brocade", 2), brocadeReference, {}, 7,
       "flash_failed", true, 2, kBrocadeDemo},
      {"BrocadeCatalogueMissing", "fwrun", "brocade", brocade, "", {}, 7, "catalogue_unreadable", false, -1, {}},
      {"BrocadeNoAdapters", "fwrun", "brocade", e2e::BrocadeServer("").Text(), brocadeReference, {},
       7, "no_adapters", false, -1, {}},
      {"BrocadeNothingDue", "fwrun", "brocade", e2e::BrocadeServer(kCurrentBrocade).Text(),
       brocadeReference, {}, 3, "nothing_due", false, -1,
       {"Brocade-1860-0 1860 0000:07:00.1 1657.0017.1657.0017 supported as 1860 | Boot BIOS ROM "
        "3.2.3.0->3.2.3.0 rewrite"}},
      {"BrocadeUnlistedForced", "fwrun", "brocade", e2e::BrocadeServer(kUnlistedBrocade).Text(),
       brocadeReference, {"/f"}, 3, "no_supported_hardware", false, -1,
       {"Brocade-1020-0 1020 0000:06:00.0 1657.0014.1657.0015 unsupported: not in the package's catalogue"
        " | Boot BIOS ROM 3.0.0.0->null null"}},
      // Without the vendor library no PCI data: the id is the subsystem half alone.
      {"BrocadeWithoutPciData", "fwrun", "brocade", noPciData, brocadeReference, {}, 3, "nothing_due", false, -1,
       {"Brocade-1020-0 1020 null 0000.0000 unsupported: PCI identity unreadable | Boot BIOS ROM 3.0.0.0->null "
        "null"}},
      {"QLogicFlashed", "fwrun-qlogic", "qlogic", DemoScenario("qlogic"), DemoReference("qlogic"), {}, 1, "flashed",
       true, 0, kQLogicDemo, "verified"},
      {"QLogicEngineWritesNothing", "fwrun-qlogic", "qlogic", DemoScenario("qlogic", 0, false),
       DemoReference("qlogic"), {}, 1, "flashed", true, 0, kQLogicDemo, "not_verified"},
      {"QLogicUpdateNotApplicable", "fwrun-qlogic", "qlogic", DemoScenario("qlogic", 1), DemoReference("qlogic"), {},
       3, "flash_not_applicable", true, 1, kQLogicDemo},
      {"EmulexDiscovery", "fwrun-emulex", "emulex", DemoScenario("emulex"), DemoReference("emulex"),
       {"/d", "found.xml"}, 3, "report_written", true, -1, kEmulexDemo},
      {"EmulexFlashed", "fwrun-emulex", "emulex", DemoScenario("emulex"), DemoReference("emulex"), {}, 1, "flashed",
       true, 0, kEmulexDemo, "verified"},
      {"EmulexEngineWritesNothing", "fwrun-emulex", "emulex", DemoScenario("emulex", 0, false),
       DemoReference("emulex"), {}, 1, "flashed", true, 0, kEmulexDemo, "not_verified"},
      {"EmulexEngineFails", "fwrun-emulex", "emulex", DemoScenario("emulex", 4), DemoReference("emulex"), {}, 7,
       "flash_failed", true, 4, kEmulexDemo},
      // The kit's query describing no adapter is no discovery failure for Emulex.
      {"EmulexNoAdapterLines", "fwrun-emulex", "emulex",
       e2e::EmulexServer("query-line = \"Emulex elxflash standalone query: 0 adapters\"\n").Text(),
       DemoReference("emulex"), {}, 3, "nothing_due", false, -1, {}},
  };
}

using RunRecordTest = e2e::ServerCaseTest<RecordCase>;

TEST_P(RunRecordTest, RecordTellsHowTheRunEnded) {
  const RecordCase& c = GetParam();
  ASSERT_TRUE(m_server.Layout(c.scenario, c.reference)) << m_server.Error();
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--result", "record.json"});

  const SimRun run = m_server.RunProgram(c.program, args);

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_EQ(c.exitCode, run.exitCode) << run.err;
  // A run without its catalogue or without any adapter says why in one line.
  const std::string outcome = c.outcome;
  const std::string said = outcome == "catalogue_unreadable" ? "Loading references...FAILED!\n"
                           : outcome == "no_adapters"        ? e2e::kNoAdapters
                                                              : "";
  const bool notVerified = c.verification != nullptr && std::string(c.verification) == "not_verified";
  if (notVerified) {
    // One line, naming what the adapter reports and what the package carries.
    const std::string want = std::string(c.program) + ": the flash was not verified: ";
    EXPECT_EQ(0u, run.err.find(want)) << run.err;
    EXPECT_EQ(run.err.size() - 1, run.err.find('\n')) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("the package carries")) << run.err;
  } else {
    EXPECT_TRUE(e2e::StderrAsSaid(c.program, said, run.err));
  }
  const std::string path = m_server.ServerDir() + "/package/record.json";
  EXPECT_EQ(0644, e2e::FileMode(path));
  const Json record = ReadRecord(path);
  ASSERT_TRUE(record.is_object());

  EXPECT_EQ(c.program, Text(record["program"]));
  EXPECT_EQ(c.component, Text(record["component"]));
  EXPECT_EQ(Json(args), record["arguments"]);
  EXPECT_EQ(c.exitCode, record["exit_code"]);
  EXPECT_EQ(c.outcome, Text(record["outcome"]));
  EXPECT_EQ(c.updateDue, record["update_due"]);
  EXPECT_EQ(c.args.empty() || c.args[0] != "/d" ? "update" : "discovery", Text(record["mode"]));
  EXPECT_EQ(run.out, JoinedLines(record["console"])) << "the record's console is the run's";
  std::vector<std::string> adapters;
  for (const Json& adapter : record["adapters"]) adapters.push_back(Summary(adapter));
  EXPECT_EQ(c.adapters, adapters);
  // The check after the flash: the word, and every item's version read again,
  // the package's for an item that was due when verified, the old one when not.
  EXPECT_EQ(c.verification != nullptr ? Json(c.verification) : Json(), record.value("verification", Json()));
  for (const Json& adapter : record["adapters"]) {
    for (const Json& item : adapter["firmware"]) {
      if (c.verification == nullptr) {
        EXPECT_FALSE(item.contains("active_version_after")) << item;
      } else if (Text(item["action"]) == "upgrade") {
        EXPECT_EQ(Text(item[notVerified ? "active_version" : "package_version"]), Text(item["active_version_after"]))
            << item;
      }
    }
  }
  if (c.engineExit < 0) {
    EXPECT_TRUE(record["engine"].is_null()) << record["engine"];
  } else {
    EXPECT_EQ(c.engineExit, record["engine"]["exit_code"]);
    EXPECT_EQ(std::string::npos, Text(record["engine"]["command"]).find("Component.log"))
        << "the engine's command without the log redirection";
    EXPECT_TRUE(record["engine"]["seconds"].is_number()) << record["engine"];
  }
  // Which package ran, and where its log is, for whoever reads the record later.
  const std::string package = m_server.ServerDir() + "/package";
  EXPECT_EQ(package, Text(record["package"]["directory"]));
  EXPECT_EQ(c.reference.empty() ? "null" : Sha256Of(package + "/reference.xml"),
            Text(record["package"]["catalogue_sha256"]));
  EXPECT_EQ("/var/zvr/Component.log", Text(record["log"]));
  if (c.outcome == std::string("report_written")) {
    EXPECT_EQ((Json{{"path", "found.xml"}, {"written", true}}), record["report"]);
  } else {
    EXPECT_TRUE(record["report"].is_null());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RunRecordTest, ::testing::ValuesIn(RecordCases()), e2e::CaseName());

// A consumer validating with today's schema accepts a record that a later
// version extends, at every level; the program's own records may hold only
// what the schema describes.
TEST(RunRecordSchemaTest, FieldsItDoesNotKnowAreAccepted) {
  if (!SimServer::NamespacesAvailable()) GTEST_SKIP() << "no private mount namespaces on this machine";
  SimServer server;
  ASSERT_TRUE(server.Layout(DemoScenario("brocade"), DemoReference("brocade"))) << server.Error();
  ASSERT_EQ(1, server.RunProgram("fwrun", {"--result", "record.json"}).exitCode);
  Json record = ReadRecord(server.ServerDir() + "/package/record.json");
  ASSERT_TRUE(record.is_object());
  record["future"] = {{"anything", 1}};
  record["adapters"][0]["future"] = true;
  record["adapters"][0]["ports"][0]["future"] = "x";
  record["adapters"][0]["firmware"][0]["future"] = nullptr;
  record["engine"]["future"] = 2;
  record["package"]["future"] = "y";
  TempDir scratch;
  scratch.WriteFile("later.json", record.dump(2));

  EXPECT_TRUE(ValidRecord(scratch.Join("later.json"), /*asConsumer=*/true));
  EXPECT_FALSE(ValidRecord(scratch.Join("later.json"))) << "an undescribed field in our own record";
}

class RecordOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SimServer::NamespacesAvailable()) GTEST_SKIP() << "no private mount namespaces on this machine";
  }
  ::testing::AssertionResult LayOutBrocadeDemo() {
    if (m_server.Layout(DemoScenario("brocade"), DemoReference("brocade"))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << m_server.Error();
  }
  SimServer m_server;
};

// With /s and "-" standard output holds the record alone, one JSON document.
TEST_F(RecordOutputTest, SilentRecordOnStandardOutputIsTheWholeOutput) {
  ASSERT_TRUE(LayOutBrocadeDemo());
  const SimRun run = m_server.RunProgram("fwrun", {"/s", "--result", "-"});

  EXPECT_EQ(1, run.exitCode) << run.err;
  TempDir scratch;
  scratch.WriteFile("out.json", run.out);
  const Json record = ReadRecord(scratch.Join("out.json"));
  ASSERT_TRUE(record.is_object()) << run.out;
  EXPECT_EQ("flashed", Text(record["outcome"]));
  EXPECT_EQ(true, record["silent"]);
  // The lines /s kept off the console.
  ASSERT_EQ(8u, record["console"].size()) << record["console"];
  EXPECT_EQ(std::string(50 + 1, '-'), Text(record["console"][0]));
  EXPECT_EQ("Flash complete [1]", Text(record["console"][7]));
}

// Another user's symlink at the path is replaced by the record, never written
// through (root's own link is followed, as the report's is).
TEST_F(RecordOutputTest, AnotherUsersSymlinkAtThePathIsReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs real root";
  ASSERT_TRUE(LayOutBrocadeDemo());
  const std::string victim = m_server.ServerDir() + "/victim.txt";
  WriteWholeFile(victim, "keep\n");
  const std::string link = m_server.ServerDir() + "/package/record.json";
  ASSERT_EQ(0, symlink(victim.c_str(), link.c_str()));
  ASSERT_EQ(0, lchown(link.c_str(), 4321, 4321));

  const SimRun run = m_server.RunProgram("fwrun", {"/d", "found.xml", "--result", "record.json"});

  EXPECT_EQ(3, run.exitCode) << run.err;
  EXPECT_EQ("keep\n", ReadWholeFile(victim));
  struct stat status {};
  ASSERT_EQ(0, lstat(link.c_str(), &status));
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(0644, static_cast<int>(status.st_mode & 07777));
  EXPECT_EQ("report_written", Text(ReadRecord(link)["outcome"]));
}

// The lines written straight to standard output whatever /s says belong to
// the record's console too, in their place among the messages /s kept back.
TEST_F(RecordOutputTest, ConsoleHoldsWhatWentStraightToStandardOutput) {
  ASSERT_TRUE(m_server.Layout(e2e::OneAdapterScenario() + "fail = attributes\n",
                              e2e::OneAdapterReference()))
      << m_server.Error();
  WriteWholeFile(m_server.ServerDir() + "/var/zvr", "not a directory\n");  // the log cannot be written

  const SimRun run = m_server.RunProgram("fwrun", {"/s", "/d", "found.xml", "--result", "record.json"});

  EXPECT_EQ(3, run.exitCode) << run.err;
  const std::string error = "ERROR : Unable to write to log file\n";
  const std::string mra = "MRA get returned failed status!\n";
  EXPECT_EQ(error + error + error + error + mra + error + error, run.out);
  const Json record = ReadRecord(m_server.ServerDir() + "/package/record.json");
  EXPECT_EQ(std::string(e2e::kSeparator) + error + "Loading references..." + error + "done.\n" + error +
                "Performing discovery...\n" + error + mra + "Generating self-discovery XML..." + error + "done.\n" +
                error,
            JoinedLines(record["console"]));
  EXPECT_EQ("report_written", Text(record["outcome"]));
}

// --list: the discovery's own lines, then the table; nothing else is done.
struct ListCase {
  const char* name;
  const char* program;
  const char* vendor;
  std::string said;   // the log lines after the separator
  const char* calls;  // what the stand-in engine was asked: the kit's query, never a flash
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

const ListCase kListCases[] = {
    {"Brocade", "fwrun", "brocade", e2e::kLoaded, ""},
    {"QLogic", "fwrun-qlogic", "qlogic", e2e::kLoaded, ""},
    {"Emulex", "fwrun-emulex", "emulex", std::string(e2e::kLoaded) + "Preparing the Emulex Kit...done\n",
     "elxflash.sh /q\n"},
};

using ListTest = e2e::ServerCaseTest<ListCase>;

TEST_P(ListTest, ListsEveryAdapterAndDoesNothingElse) {
  const ListCase& c = GetParam();
  ASSERT_TRUE(m_server.Layout(DemoScenario(c.vendor), DemoReference(c.vendor))) << m_server.Error();

  const SimRun run = m_server.RunProgram(c.program, {"--list", "--result", "record.json"});

  EXPECT_EQ(3, run.exitCode) << run.err;
  EXPECT_EQ("", run.err);
  const std::string said = e2e::kSeparator + c.said;
  EXPECT_EQ(said + e2e::Golden(std::string(c.vendor) + "/list_demo.txt"), run.out);
  EXPECT_EQ(said, m_server.Log());
  EXPECT_EQ(c.calls, m_server.PackageFile("engine-calls.txt")) << "--list must not flash";
  const Json record = ReadRecord(m_server.ServerDir() + "/package/record.json");
  EXPECT_EQ("listed", Text(record["outcome"]));
  EXPECT_EQ("discovery", Text(record["mode"]));
  EXPECT_EQ(true, record["listing"]);
  EXPECT_EQ(said, JoinedLines(record["console"])) << "the table is not a console message";
  EXPECT_TRUE(record["report"].is_null());
}

INSTANTIATE_TEST_SUITE_P(Programs, ListTest, ::testing::ValuesIn(kListCases), e2e::CaseName());

}  // namespace
