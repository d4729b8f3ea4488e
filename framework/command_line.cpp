// SPDX-License-Identifier: Apache-2.0
#include <cstring>
#include <string>
#include <vector>

#include "framework/option_suggestion.h"
#include "framework/base_component.h"
#include "framework/command_line.h"
#include "host/console.h"
#include "host/program_identity.h"

namespace {

bool IsOneOf(const char* argument, std::initializer_list<const char*> forms) {
  for (const char* form : forms) {
    if (std::strcmp(argument, form) == 0) return true;
  }
  return false;
}

const char kResultOption[] = "--result";
const char kResultPrefix[] = "--result=";

bool IsResultWithValue(const char* argument) {
  return std::strncmp(argument, kResultPrefix, sizeof kResultPrefix - 1) == 0;
}

const char kMetricsOption[] = "--metrics";
const char kMetricsPrefix[] = "--metrics=";

bool IsMetricsWithValue(const char* argument) {
  return std::strncmp(argument, kMetricsPrefix, sizeof kMetricsPrefix - 1) == 0;
}

// Our own options, each only in its "--" form.
const std::vector<std::string> kOwnOptions = {"--list", "--result", "--metrics", "--help", "--version"};

// The one "--word" update managers are known to pass: it is theirs, ignored
// like every "/x", never taken for a mistyped option of ours.
const char kUpdateManagersWord[] = "--silent";

// A "--word" or "--word=value" that is none of our own options. Update
// managers pass options of their own in the "/x" and "-x" forms (and
// "--silent"), so such a word is a mistyped option of ours ("--lsit",
// "--dry-run"), and running on without it could flash. A bare "--" names no
// option.
bool IsUnknownWord(const char* argument) {
  if (std::strncmp(argument, "--", 2) != 0 || argument[2] == '\0') return false;
  if (std::strcmp(argument, kUpdateManagersWord) == 0) return false;
  if (IsResultWithValue(argument) || IsMetricsWithValue(argument)) return false;
  for (const std::string& option : kOwnOptions) {
    if (option == argument) return false;
  }
  return true;
}

void ExplainUnknownWord(const std::string& argument) {
  const std::string nearest = NearestOption(argument.substr(0, argument.find('=')), kOwnOptions);
  ExplainOnStderr("unknown option '" + argument + "'" + (nearest.empty() ? "" : " (did you mean " + nearest + "?)"));
}

}  // namespace

void PrintUsage() {
  ConsoleWriteLine("FWXXXXXX.fwrun [options]");
  ConsoleWriteLine("    options");
  ConsoleWriteLine("    --------------------------");
  ConsoleWriteLine("    /f = Force the installation");
  ConsoleWriteLine("    /s = Execute silently");
  ConsoleWriteLine("    /d [path] = Perform self-discovery and output to [path]");
}

void PrintFullUsage() {
  PrintUsage();
  ConsoleWriteLine("    --list = List every adapter found and what this package would do to it");
  ConsoleWriteLine("    --result PATH = Write a JSON record of the run to PATH (- for standard output)");
  ConsoleWriteLine("    --metrics PATH = Write the run's metrics for node_exporter to PATH");
  ConsoleWriteLine("    --version = Print the program, its version and its component");
  ConsoleWriteLine("    --help = Print these options");
}

std::string VersionText() {
  const ProgramIdentity& program = CurrentProgram();
  return program.program + " " + program.version + " (" + program.component + ")";
}

// Walks the arguments as ParseCommandLine does, stopping where it would stop.
bool AsksForVersion(int argc, const char* const argv[]) {
  bool previousWasDiscovery = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    const bool isDiscoveryPath = previousWasDiscovery;
    previousWasDiscovery = false;
    if (IsOneOf(argument, {"/h", "-h", "--help"})) return false;
    if (IsOneOf(argument, {"/d", "-d"})) {
      if (i + 1 >= argc) return false;
      previousWasDiscovery = true;
    } else if (std::strcmp(argument, kResultOption) == 0 || std::strcmp(argument, kMetricsOption) == 0) {
      ++i;  // its path is consumed, never examined as an option
    } else if (std::strcmp(argument, "--version") == 0) {
      return true;
    } else if (!isDiscoveryPath && IsUnknownWord(argument)) {
      return false;
    }
  }
  return false;
}

// The argument after /d is copied as the path but not consumed: it is examined
// as an option in its own right too. The paths of --result and --metrics are consumed.
int CBaseCmp::ParseCommandLine(int argc, const char* const argv[]) {
  bool previousWasDiscovery = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    const bool isDiscoveryPath = previousWasDiscovery;
    previousWasDiscovery = false;
    if (IsOneOf(argument, {"/s", "-s"})) {
      m_silent = true;
      m_log.SetQuiet(true);
    } else if (IsOneOf(argument, {"/f", "-f", "/e", "-e", "/g", "-g"})) {
      m_force = true;
    } else if (IsOneOf(argument, {"/h", "-h"})) {
      PrintUsage();
      return kCmdHelp;
    } else if (IsOneOf(argument, {"/d", "-d"})) {
      m_selfDiscovery = true;
      if (i + 1 >= argc) {
        PrintUsage();
        return kCmdUnusable;
      }
      m_discoveryPath = argv[i + 1];
      previousWasDiscovery = true;
    } else if (std::strcmp(argument, "--help") == 0) {
      PrintFullUsage();
      return kCmdHelp;
    } else if (std::strcmp(argument, "--list") == 0) {
      m_list = true;
    } else if (std::strcmp(argument, kResultOption) == 0 || IsResultWithValue(argument)) {
      if (IsResultWithValue(argument)) {
        m_resultPath = argument + (sizeof kResultPrefix - 1);
      } else {
        m_resultPath = i + 1 < argc ? argv[++i] : "";
      }
      if (m_resultPath.empty()) {
        ExplainOnStderr("--result needs a path (- for standard output)");
        PrintUsage();
        return kCmdUnusable;
      }
    } else if (std::strcmp(argument, kMetricsOption) == 0 || IsMetricsWithValue(argument)) {
      m_metricsPath = IsMetricsWithValue(argument) ? argument + (sizeof kMetricsPrefix - 1)
                                                   : (i + 1 < argc ? argv[++i] : "");
      if (m_metricsPath.empty()) {
        ExplainOnStderr("--metrics needs a path");
        PrintUsage();
        return kCmdUnusable;
      }
    } else if (isDiscoveryPath) {
      // The report's path, whatever it looks like.
    } else if (IsUnknownWord(argument)) {
      ExplainUnknownWord(argument);
      PrintUsage();
      return kCmdUnusable;
    } else if (std::strcmp(argument, "--version") != 0) {
      ExplainOnStderr(std::string("ignoring unknown option '") + argument + "'");
    }
  }
  return kCmdRun;
}
