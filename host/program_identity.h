// SPDX-License-Identifier: Apache-2.0
// Which program of the package is running: its name, its component and the
// project's version. The entry point sets it once, before anything else runs;
// --version, the diagnostics on standard error and the run record read it.
#pragma once

#include <string>

struct ProgramIdentity {
  std::string program;    // "fwrun", "fwrun-qlogic", "fwrun-emulex"
  std::string component;  // "brocade", "qlogic", "emulex"
  std::string version;    // the project's version, "1.0.0"
};

void SetProgramIdentity(const ProgramIdentity& identity);
// The identity set last; before any is set, fwrun's ("fwrun", "brocade").
const ProgramIdentity& CurrentProgram();
