// Helpers shared by the end-to-end tests of the vendor programs: the texts
// every run prints, the stand-in engines' output, golden files and file modes.
// Header-only, so that each test binary can use it without a build change.
#pragma once

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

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

// How a stand-in engine of the simulated server ends.
struct EngineEnd {
  int exitCode = 0;      // engine-exit
  int signal = 0;        // engine-signal; 0 for a plain exit
  bool toShell = false;  // the signal goes to the shell that runs the engine
  // The exit code the program sees: 128 + signal for a killed engine or shell.
  int Seen() const { return signal != 0 ? 128 + signal : exitCode; }
  // The scenario lines that make the engine end so.
  std::string ScenarioLines() const {
    std::string lines = "engine-exit = " + std::to_string(exitCode) + "\n";
    if (signal != 0) lines += "engine-signal = " + std::to_string(signal) + "\n";
    if (toShell) lines += "engine-signal-to = shell\n";
    return lines;
  }
  std::string Label() const {
    return "exit " + std::to_string(exitCode) + (signal == 0 ? "" : ", signal " + std::to_string(signal)) +
           (toShell ? " to the shell" : "");
  }
};

// What a stand-in engine writes to standard output and error (both land in
// the log) when run with `args`. The system shell that runs it reports an
// engine killed by SIGKILL ("Killed") on its standard error, which goes to the
// log as well; the tests end engines with no other signal.
inline std::string StandInOutput(const std::string& banner, const std::string& args, const EngineEnd& end) {
  std::string out = banner + "\nCommand: " + (args.empty() ? "(no arguments)" : args) +
                    "\nfcsim: no hardware is written by the simulated engine\n";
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

}  // namespace e2e
