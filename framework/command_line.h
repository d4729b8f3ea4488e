// SPDX-License-Identifier: Apache-2.0
// The command line's texts beside CBaseCmp::ParseCommandLine: the usage, the
// version, and whether the version is asked for.
#pragma once

#include <string>

// Writes the six-line usage text to standard output.
void PrintUsage();
// The usage text, then the lines on our own options (--help).
void PrintFullUsage();
// True when the command line asks for --version before anything that would
// stop the parse (/h, --help, a /d without a path): the entry point then
// prints the version and ends before the component (and its log) exists.
bool AsksForVersion(int argc, const char* const argv[]);
// "fwrun 1.0.0 (brocade)".
std::string VersionText();
