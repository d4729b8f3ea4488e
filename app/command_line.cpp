/*
 * Turns the argument vector into settings on the component and a return code telling the caller
 * whether to run, stop after help or give up. Arguments are taken left to right, so settings made
 * before an early return stay in place.
 */
#include <cstring>

#include "framework/base_component.h"
#include "framework/console.h"

namespace {

// Compares whole strings, case included: "/S" or "/sf" matches nothing, and an argument that
// matches no form is skipped without an error.
bool IsOneOf(const char* argument, std::initializer_list<const char*> forms) {
  for (const char* form : forms) {
    if (std::strcmp(argument, form) == 0) return true;
  }
  return false;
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

// The argument after /d is copied as the path but not consumed: it is examined
// as an option in its own right too.
int CBaseCmp::ParseCommandLine(int argc, const char* const argv[]) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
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
      // With "/d /d" the first takes "/d" as its path, then the second finds nothing after it and
      // the result is kCmdUnusable.
      if (i + 1 >= argc) {
        PrintUsage();
        return kCmdUnusable;
      }
      m_discoveryPath = argv[i + 1];
    }
  }
  return kCmdRun;
}
