// SPDX-License-Identifier: Apache-2.0
// Lays out a simulated server from a scenario, as README.md describes:
// OUTDIR/root (overlaid on /etc, /usr/lib, /sys by fcsim-run), OUTDIR/var
// (becomes /var), OUTDIR/tmp, OUTDIR/run and OUTDIR/home (become /tmp, /run
// and /root) and OUTDIR/package (the working directory).
#pragma once

#include <filesystem>
#include <string>

#include "simserver/scenario.h"

namespace fcsim {

// Lays out in `out` (absolute, new or empty) the server `scenario` describes:
// `scenarioText` is its text, `scenarioDir` the directory its relative paths
// start from, `library` the simulated library and `flashTool` fcsim-flash,
// which the server gets copies of. Prints a line that says what the server
// holds; false, with the reason on standard error, when it cannot.
[[nodiscard]] bool LayOutServer(const Scenario& scenario, const std::string& scenarioText,
                                const std::string& scenarioDir, const std::string& library,
                                const std::string& flashTool, const std::filesystem::path& out);

}  // namespace fcsim
