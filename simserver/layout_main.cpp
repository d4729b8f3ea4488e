// SPDX-License-Identifier: Apache-2.0
// fcsim-layout: lays out a simulated server from a scenario; see
// server_layout.h and README.md.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "simserver/scenario.h"
#include "simserver/server_layout.h"

#ifndef FCSIM_LIBRARY_PATH
// Command-line front end that turns a scenario file into a server tree: it settles the library to
// use, parses the scenario and hands both to LayOutServer. Arguments, scenario, library, output
// directory and flash tool are all checked before that call, so a wrong one ends the run with
// nothing laid out. Exit code 2 means wrong usage, 1 a failure.
#define FCSIM_LIBRARY_PATH ""
#endif
#ifndef FCSIM_FLASH_PATH
#define FCSIM_FLASH_PATH ""
#endif

namespace fs = std::filesystem;

namespace {

int Usage() {
  fprintf(stderr,
          "usage: fcsim-layout [--library LIBRARY.so] SCENARIO OUTDIR\n"
          "Lays out the simulated server that SCENARIO describes in OUTDIR (new or empty);\n"
          "run programs on it with fcsim-run OUTDIR PROGRAM [ARGS...].\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // A server's files have a server's modes whatever the caller's umask: one
  // its group may write to (umask 002) would fail the program's trust check.
  umask(022);
  std::string library = FCSIM_LIBRARY_PATH;
  // Unlike the library, the flash tool has no option; its path comes from the build alone.
  const std::string flashTool = FCSIM_FLASH_PATH;
  int arg = 1;
  // Without a value after it, --library is left in place and the count check below shows the
  // usage.
  if (arg + 1 < argc && strcmp(argv[arg], "--library") == 0) {
    library = argv[arg + 1];
    arg += 2;
  }
  if (argc - arg != 2) return Usage();
  std::string scenarioPath = argv[arg];
  fs::path out = argv[arg + 1];

  std::string text, error;
  fcsim::Scenario scenario;
  if (!fcsim::ReadWholeFile(scenarioPath, text)) {
    fprintf(stderr, "fcsim-layout: cannot read %s\n", scenarioPath.c_str());
    return 1;
  }
  if (!fcsim::ParseScenario(text, scenario, error)) {
    fprintf(stderr, "fcsim-layout: %s: %s\n", scenarioPath.c_str(), error.c_str());
    return 1;
  }
  std::error_code ec;
  if (library.empty() || !fs::is_regular_file(library, ec)) {
    fprintf(stderr, "fcsim-layout: simulated library \"%s\" not found; pass --library\n", library.c_str());
    return 1;
  }
  if (fs::exists(out, ec) && !fs::is_empty(out, ec)) {
    fprintf(stderr, "fcsim-layout: %s is not empty\n", out.c_str());
    return 1;
  }
  // Made absolute first, since the parent path of a bare file name such as "s.txt" would be empty.
  std::string scenarioDir = fs::absolute(scenarioPath, ec).parent_path().string();
  if (flashTool.empty() || !fs::is_regular_file(flashTool, ec)) {
    fprintf(stderr, "fcsim-layout: the simulated flash tool \"%s\" is not built\n", flashTool.c_str());
    return 1;
  }
  return fcsim::LayOutServer(scenario, text, scenarioDir, library, flashTool, fs::absolute(out, ec)) ? 0 : 1;
}
