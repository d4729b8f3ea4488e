// SPDX-License-Identifier: Apache-2.0
// The run's figures for monitoring: node_exporter's textfile collector reads
// every *.prom file of its directory, so a fleet's dashboards see when each
// server last ran, how it ended and which firmware its adapters carry. Written
// when the run ends, beside the run record; nothing of it reaches the console
// (unless --metrics named the file and it could not be written), the
// component log, the report or the exit code.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

class CBaseCmp;

// Debian's directory for the textfile collector: without --metrics the file
// is written only when this directory exists.
inline const char kDefaultMetricsPath[] = "/var/lib/prometheus/node-exporter/fwrun.prom";

// The run's metrics in the text exposition format, one HELP and TYPE per
// family: fwrun_last_run_timestamp_seconds, fwrun_last_run_exit_code,
// fwrun_last_run_outcome, fwrun_adapters_found, fwrun_adapters_due,
// fwrun_adapters_flashed, fwrun_last_run_verified (only when the flash was
// checked) and one fwrun_firmware_info series per adapter item, its active
// version the one read again after a flash where there is one.
std::string RunMetricsText(const CBaseCmp& component, std::time_t ended, int exitCode);

// `text` as a label value: backslash, double quote and line feed escaped as
// the format asks, bytes that are not UTF-8 replaced by U+FFFD.
std::string MetricsLabelValue(std::string_view text);

// Writes the metrics whole (a temporary file renamed into place, mode 0644) to
// the --metrics path, or to kDefaultMetricsPath when its directory exists. A
// failure is explained on standard error only for a path --metrics named.
void WriteRunMetrics(const CBaseCmp& component, std::time_t ended, int exitCode);
