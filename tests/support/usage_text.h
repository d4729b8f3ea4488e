// SPDX-License-Identifier: Apache-2.0
// The usage text the programs print for /h and for a /d without a path.
#pragma once

inline const char kUsageText[] =
    "FWXXXXXX.fwrun [options]\n"
    "    options\n"
    "    --------------------------\n"
    "    /f = Force the installation\n"
    "    /s = Execute silently\n"
    "    /d [path] = Perform self-discovery and output to [path]\n";

// What --help prints after the usage text.
inline const char kOwnOptionsText[] =
    "    --list = List every adapter found and what this package would do to it\n"
    "    --result PATH = Write a JSON record of the run to PATH (- for standard output)\n"
    "    --metrics PATH = Write the run's metrics for node_exporter to PATH\n"
    "    --version = Print the program, its version and its component\n"
    "    --help = Print these options\n";
