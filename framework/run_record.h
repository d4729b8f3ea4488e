// SPDX-License-Identifier: Apache-2.0
// The run record: what one run did, as one JSON document (docs/run-record.schema.json),
// written with --result PATH when the run ends, for update managers and fleet
// rollouts that must tell apart what the exit codes merge.
#pragma once

#include <ctime>
#include <string>
#include <vector>

class CBaseCmp;

// What the record needs beyond the component: taken when the run starts.
struct RunRecordContext {
  std::vector<std::string> arguments;  // the command line after the program name
  std::string host;
  std::time_t started = 0;
  std::time_t ended = 0;
};

// The record of the run that `component` ended with `exitCode`, as JSON text
// ending in a newline. Bytes that are not UTF-8 (adapter texts come from
// libraries) are replaced, never a reason to fail.
std::string RunRecordText(const CBaseCmp& component, const RunRecordContext& context, int exitCode);

// Writes `text` to `path`: "-" is standard output, anything else a whole file
// of mode 0644 put in place by rename (a symlink there is replaced, never
// followed). False with the reason in *error.
[[nodiscard]] bool WriteRunRecord(const std::string& path, const std::string& text, std::string* error);

// "2026-12-15T09:50:00Z".
std::string UtcTimeText(std::time_t time);

// Takes the start of a run and, when it ends, writes its metrics
// (WriteRunMetrics) and the record if the component was asked for one
// (--result).
class RunRecorder {
 public:
  RunRecorder(int argc, const char* const argv[]);
  // Writes the record (a failure is explained on standard error) and returns
  // `exitCode` unchanged: the record never changes how the run ended.
  int Finish(const CBaseCmp& component, int exitCode);

 private:
  RunRecordContext m_context;
};
