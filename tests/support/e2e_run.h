// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the end-to-end tests of the vendor programs: the texts
// every run prints, the stand-in engines' output, golden files and file modes.
#pragma once

#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/catalogue.h"
#include "support/scenario.h"
#include "support/sim_server.h"
#include "support/temp_dir.h"

namespace e2e {

inline const char kSeparator[] = "---------------------------------------------------\n";  // 51 hyphens
inline const char kLoaded[] = "Loading references...done.\nPerforming discovery...\n";
inline const char kDiscoveryDone[] = "Generating self-discovery XML...done.\n";
inline const char kNothingDone[] = "NOTICE : No operation was done.\n";
inline const char kNoSupportedHardware[] = "ERROR! : No supported hardware was found.\n";
inline const char kNoAdapters[] = "WARNING! : No supported adapters found.\n";
inline const char kFlashStarts[] = "Performing flash -- DO NOT INTERRUPT!\n";

// The server most fault cases start from: one Brocade adapter, its PCI data
// from the vendor library, with boot code due for an upgrade to the catalogue's.
inline std::string OneAdapterScenario() {
  return BrocadeServer("[adapter]\nname = Brocade-425-0\nmodel = 425\noption-rom = 3.0.0.0\n").Text();
}
inline std::string OneAdapterReference() {
  CatalogueDevice device;
  device.deviceId = "1657.0013.1657.0014";
  device.model = "425";
  device.bios = "3.0.1.0";
  device.duration = "120";
  return Catalogue({device});
}

// What a stand-in engine writes to standard output and error (both land in
// the log) when run with `args`. The system shell that runs it reports an
// engine killed by SIGKILL ("Killed") on its standard error, which goes to the
// log as well; the tests end engines with no other signal.
inline std::string StandInOutput(const std::string& banner, const std::string& args, const EngineEnd& end) {
  std::string out = banner + "\nCommand: " + (args.empty() ? "(no arguments)" : args) +
                    (end.Writes() ? "\nfcsim: the adapters the catalogue lists now hold its versions\n"
                            : "\nfcsim: no hardware is written by the simulated engine\n");
  if (end.signal == 0) return out + "Finished with exit code " + std::to_string(end.exitCode) + "\n";
  if (end.toShell) return out + "Sending signal " + std::to_string(end.signal) + " to its shell\n";
  out += "Ending with signal " + std::to_string(end.signal) + "\n";
  return end.signal == 9 ? out + "Killed\n" : out;
}

// `messages` with `inserted` right after the line that begins with `marker`;
// unchanged when no line does. The engine's output lands in the log so.
inline std::string AfterLine(const std::string& messages, const std::string& marker, const std::string& inserted) {
  const std::size_t at = messages.find(marker);
  if (at == std::string::npos) return messages;
  const std::size_t end = messages.find('\n', at);
  const std::size_t cut = end == std::string::npos ? messages.size() : end + 1;
  return messages.substr(0, cut) + inserted + messages.substr(cut);
}

// The program's messages from the flash decision on, as on the console: the
// engine ran as `command`, exited `engineCode`, and the run's result is
// `result`. `preamble` stands ahead of the engine's line (Brocade's kernel line).
inline std::string FlashMessages(const std::string& command, int engineCode, int result,
                                 const std::string& preamble = "") {
  return kFlashStarts + preamble + "Executing flash engine: " + command + "\n" + "Flash Engine exit code: " +
         std::to_string(engineCode) + "\n" + "Flash complete [" + std::to_string(result) + "]\n";
}

// The log of a run that said `messages`: what the engine wrote stands right
// after the line that names the engine.
inline std::string WithEngineOutput(const std::string& messages, const std::string& engineOutput) {
  return AfterLine(messages, "Executing flash engine: ", engineOutput);
}

// A run with these arguments prints nothing on the console.
inline bool Silent(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "/s") != args.end() ||
         std::find(args.begin(), args.end(), "-s") != args.end();
}

// A golden file below tests/fixtures/e2e.
inline std::string Golden(const std::string& relative) {
  return ReadWholeFile(std::string(FWRUN_SOURCE_DIR) + "/tests/fixtures/e2e/" + relative);
}

// The permission bits of a regular file, or -1 when there is none.
inline int FileMode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// The kernel line that the Brocade flash logs before it picks a bcu build,
// from this machine's release as uname -r shows it.
inline std::string KernelLine() {
  utsname name{};
  unsigned major = 0, minor = 0, patch = 0;
  if (uname(&name) != 0 || std::sscanf(name.release, "%u.%u.%u", &major, &minor, &patch) != 3) {
    return "(this machine's kernel release is unreadable)\n";
  }
  return "Kernel : " + std::to_string(major) + "  major : " + std::to_string(minor) + "  minor : " +
         std::to_string(patch) + "\n";
}

// The Brocade flash: bcu, as the program runs it and as the stand-in records it
// (engine-calls.txt) and writes into the log.
inline const char kBcuCommand[] = "./bcu boot --update bfa_boot_fw -a";
inline const char kNoioctlCall[] = "noioctl boot --update bfa_boot_fw -a\n";
inline std::string BcuOutput(const EngineEnd& end = {}) {
  return StandInOutput("Simulated flash engine, noioctl build", "boot --update bfa_boot_fw -a", end);
}
// The Brocade program's messages from the flash decision on.
inline std::string BcuFlashMessages(int engineCode, int result) {
  return FlashMessages(kBcuCommand, engineCode, result, KernelLine());
}

// Fails when a sanitizer of the build reported anything on standard error.
inline ::testing::AssertionResult NoSanitizerReport(const std::string& err) {
  for (const char* mark : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"}) {
    if (err.find(mark) != std::string::npos) return ::testing::AssertionFailure() << "sanitizer report:\n" << err;
  }
  return ::testing::AssertionSuccess();
}

// Standard error of a run of `program` that said `said`: a run ended by a
// catalogue it could not load or by finding no adapter at all says why in one
// line; any other run of these tables prints nothing there.
inline ::testing::AssertionResult StderrAsSaid(const std::string& program, const std::string& said,
                                               const std::string& err) {
  std::string want;
  if (said.find("Loading references...FAILED!\n") != std::string::npos) {
    want = program + ": cannot load the catalogue ";
  } else if (said.find(kNoAdapters) != std::string::npos) {
    want = program + ": no adapter found: ";
  }
  const bool oneLine = !err.empty() && err.find('\n') == err.size() - 1;
  if (want.empty() ? err.empty() : err.compare(0, want.size(), want) == 0 && oneLine) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "standard error should " << (want.empty() ? "be empty" : "start with \"" + want + "\" in one line")
                                       << ", is:\n" << err;
}

// How many times `part` occurs in `text`, and `text` with every occurrence removed.
inline std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}
inline std::string Without(std::string text, const std::string& part) {
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
  return text;
}

// The value="..." texts of every `element` in a discovery report, in order.
inline std::vector<std::string> ReportValues(const std::string& report, const std::string& element) {
  std::vector<std::string> values;
  const std::string open = "<" + element + " value=\"";
  for (std::size_t at = report.find(open); at != std::string::npos; at = report.find(open, at)) {
    at += open.size();
    const std::size_t end = report.find('"', at);
    if (end == std::string::npos) break;
    values.push_back(report.substr(at, end - at));
  }
  return values;
}

// Skips the current test where this machine offers no private mount namespace.
inline void SkipWithoutNamespaces() {
  if (!SimServer::NamespacesAvailable()) GTEST_SKIP() << "no private mount namespaces on this machine";
}

// A fixture for tables of end-to-end cases (Param is the case): skips where
// this machine offers no private mount namespace, and owns one simulated server.
template <class Param>
class ServerCaseTest : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    if (!SimServer::NamespacesAvailable()) GTEST_SKIP() << "no private mount namespaces on this machine";
  }
  SimServer m_server;
};

// A fixture for single end-to-end cases: skips as ServerCaseTest does and owns
// one simulated server.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { SkipWithoutNamespaces(); }
  SimServer m_server;
};

// Names the instances of a table by each case's `name`.
struct CaseName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return info.param.name;
  }
};

// A case of a table of engine ends: how the engine ends, and the run's exit
// code for it. The instances are named by the end (EngineEndName).
struct ExitCase {
  EngineEnd end;
  int result;
};
inline void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.end.Label(); }
struct EngineEndName {
  std::string operator()(const ::testing::TestParamInfo<ExitCase>& info) const { return info.param.end.Name(); }
};

// `cases` and the ends every program maps alike: an engine, or the shell that
// runs it, killed by a signal is 128 + the signal, never a success. (SIGTERM
// would be ignored: the engine starts shielded from it.)
inline std::vector<ExitCase> WithKilledEngines(std::vector<ExitCase> cases) {
  cases.push_back({{0, 9}, 128 + 9});         // killed by SIGKILL
  cases.push_back({{0, 10, true}, 128 + 10});  // its shell killed by SIGUSR1, not its exit status 0
  return cases;
}

}  // namespace e2e
