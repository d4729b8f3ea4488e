// SPDX-License-Identifier: Apache-2.0
// The run's figures for monitoring: node_exporter's textfile collector reads
// every *.prom file of its directory, so a fleet's dashboards see when each
// server last ran, how it ended, when it last flashed and which firmware its
// adapters carry. Each program writes a file of its own, so a server with
// adapters of two vendors keeps both programs' series, and every series
// carries the program's labels, so no two files hold the same series (the
// collector refuses duplicates across files). Written when the run ends,
// beside the run record; nothing of it reaches the console (unless --metrics
// named the file and it could not be written), the component log, the report
// or the exit code.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "framework/run_outcome.h"

class CBaseCmp;

// Debian's directory for the textfile collector: without --metrics the file
// is written only when this directory exists.
inline const char kDefaultMetricsDirectory[] = "/var/lib/prometheus/node-exporter";

// The running program's file there: "/var/lib/prometheus/node-exporter/fwrun-qlogic.prom".
std::string DefaultMetricsPath();

// The last run that ran a flash engine: when it ended and its outcome
// (kFlashed, kFlashNotApplicable or kFlashFailed).
struct LastFlash {
  std::time_t ended = 0;
  RunOutcome outcome = RunOutcome::kNone;
};

// Where the running program keeps its last flash between runs:
// "/var/zvr/fwrun-qlogic-last-flash.json". Root's alone, unlike the metrics
// directory (Debian gives it to the prometheus user), so it is never read
// from there.
std::string LastFlashPath();

// The last flash as its file holds it, and back: {"ended": N, "outcome": WORD}.
// Anything else (not JSON, a field missing or of another type, a negative or
// too large time, an outcome that is no flash's) is no last flash.
std::string LastFlashText(const LastFlash& flash);
std::optional<LastFlash> ParseLastFlash(std::string_view text);

// The last flash to show after this run: this run's own when it ran the
// engine, which is then kept in LastFlashPath (a failure said on standard
// error only when `explain`), else the one kept there by an earlier run. A
// kept file that is missing, not trusted, unreadable or malformed is no last
// flash, never a failure of the run.
std::optional<LastFlash> KeepLastFlash(const CBaseCmp& component, std::time_t ended, bool explain);

// The run's metrics in the text exposition format, one HELP and TYPE per
// family, every series labelled with the program and its component:
// fwrun_build_info (the version), fwrun_last_run_timestamp_seconds,
// fwrun_last_run_exit_code, fwrun_last_run_outcome (a state set: one series
// per outcome word, 1 for the run's), fwrun_adapters_found, fwrun_adapters_due,
// fwrun_adapters_flashed, fwrun_last_run_verified (only when the flash was
// checked), fwrun_last_flash_timestamp_seconds and fwrun_last_flash_outcome
// (only when `lastFlash` is known), and one fwrun_firmware_info series per
// adapter item. After a flash that was checked, an item shows the state read
// again: its active version then and the action a run would now take
// ("unknown" when the adapter or item was not read again).
std::string RunMetricsText(const CBaseCmp& component, std::time_t ended, int exitCode,
                           const std::optional<LastFlash>& lastFlash);

// `text` as a label value: backslash, double quote and line feed escaped as
// the format asks, bytes that are not UTF-8 replaced by U+FFFD.
std::string MetricsLabelValue(std::string_view text);

// Writes the metrics whole (a temporary file renamed into place, mode 0644) to
// the --metrics path, or to DefaultMetricsPath when its directory exists. A
// failure is explained on standard error only for a path --metrics named.
void WriteRunMetrics(const CBaseCmp& component, std::time_t ended, int exitCode);
