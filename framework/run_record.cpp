// SPDX-License-Identifier: Apache-2.0
#include "framework/run_record.h"

#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "host/atomic_file.h"
#include "framework/base_component.h"
#include "framework/run_metrics.h"
#include "host/console.h"
#include "host/file_checks.h"
#include "host/program_identity.h"
#include "host/system_env.h"
#include "host/text.h"

namespace {

// Fields in the schema's order, so that a record reads top-down.
using Json = nlohmann::ordered_json;

// Goes into each record as schema_version, so that a reader can tell which layout it has been
// given.
constexpr int kSchemaVersion = 1;

// An unset text becomes JSON null, so its key stays in the record instead of vanishing.
Json Text(const OptionalText& text) { return text ? Json(*text) : Json(nullptr); }

// `again`: the adapter as read again after the flash (null when not found
// again); `checked`: whether that check ran.
Json AdapterJson(const AdapterFinding& adapter, bool checked, const AdapterFinding* again) {
  // Started as an explicit array: a default Json is null, so an adapter without ports would
  // otherwise show null instead of [].
  Json ports = Json::array();
  for (const AdapterPort& port : adapter.ports) {
    ports.push_back({{"wwn", Text(port.wwn)}, {"state", Text(port.state)}, {"speed", Text(port.speed)}});
  }
  Json firmware = Json::array();
  for (const FwItem& item : adapter.device.fw_items) {
    // An adapter the catalogue lacks has no package version and no action.
    Json entry = {{"type", NarrowBytes(item.type)},
                  {"package_version", adapter.Supported() ? Json(NarrowBytes(item.version)) : Json(nullptr)},
                  {"active_version", NarrowBytes(item.active_version)},
                  {"action", adapter.Supported() ? Json(NarrowBytes(item.action)) : Json(nullptr)}};
    // The key is there only when the check ran. Null under it then means that no version was read
    // again for this item, while a missing key means that nothing was checked.
    if (checked) {
      entry["active_version_after"] = Text(ActiveVersionAgain(again, item));
    }
    firmware.push_back(entry);
  }
  Json catalogueEntry = nullptr;
  // Stays null for an adapter without a catalogue entry, so the key is present for each adapter.
  if (adapter.catalogueEntry) {
    catalogueEntry = {{"device_id", NarrowBytes(adapter.catalogueEntry->device_id)},
                      {"model", NarrowBytes(adapter.catalogueEntry->model)},
                      {"type", NarrowBytes(adapter.catalogueEntry->type)}};
  }
  return {{"name", Text(adapter.name)},
          {"model", Text(adapter.model)},
          {"node_wwn", Text(adapter.nodeWwn)},
          {"ports", ports},
          {"pci_address", Text(adapter.pciAddress)},
          {"device_id", adapter.deviceId},
          {"catalogue_entry", catalogueEntry},
          {"unsupported_reason", Text(adapter.unsupportedReason)},
          {"firmware", firmware}};
}

}  // namespace

// The buffer starts with the epoch's text, so a time gmtime_r cannot convert still gives a
// well-formed value. Time 0, the default in RunRecordContext, gives the same
// "1970-01-01T00:00:00Z".
std::string UtcTimeText(std::time_t time) {
  std::tm parts{};
  char text[32] = "1970-01-01T00:00:00Z";
  if (gmtime_r(&time, &parts) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string RunRecordText(const CBaseCmp& component, const RunRecordContext& context, int exitCode) {
  const ProgramIdentity& program = CurrentProgram();
  Json adapters = Json::array();
  const std::vector<AdapterFinding>& findings = component.Findings();
  // The index ties each finding to its reading after the flash: FoundAgainAfterFlash takes the
  // position in Findings(), so this loop must keep that order and skip none.
  for (std::size_t i = 0; i < findings.size(); ++i) {
    adapters.push_back(AdapterJson(findings[i], component.Checked(), component.FoundAgainAfterFlash(i)));
  }

  // A report exists only for /d; --list writes none even beside /d.
  Json report = nullptr;
  // A /d run that ended before its report, with kNoAdapters for instance, still gets this object,
  // with "written" false.
  if (component.IsSelfDiscovery() && !component.IsListing()) {
    report = {{"path", component.DiscoveryPath()},
              {"written", component.Outcome() == RunOutcome::kReportWritten}};
  }
  Json engine = nullptr;
  // Exit code 0 passes the test, so a successful engine is recorded; a negative code or an empty
  // command leaves "engine" null.
  if (!component.EngineCommand().empty() && component.EngineExitCode() >= 0) {
    engine = {{"command", component.EngineCommand()},
              {"exit_code", component.EngineExitCode()},
              {"seconds", component.EngineSeconds()}};
  }

  // Keys come out in the order given here. "update_due" is independent of "forced": a forced flash
  // with nothing due shows forced true and update_due false. "exit_code" is the caller's value,
  // while "outcome" comes from the component.
  Json record = {
      {"schema_version", kSchemaVersion},
      {"program", program.program},
      {"version", program.version},
      {"component", program.component},
      {"host", context.host},
      {"started", UtcTimeText(context.started)},
      {"ended", UtcTimeText(context.ended)},
      {"arguments", context.arguments},
      {"mode", component.IsSelfDiscovery() || component.IsListing() ? "discovery" : "update"},
      {"listing", component.IsListing()},
      {"forced", component.IsForced()},
      {"silent", component.IsSilent()},
      {"exit_code", exitCode},
      {"outcome", OutcomeWord(component.Outcome())},
      {"update_due", component.GetOverallAction() == CBaseCmp::kUpgrade},
      {"os", NarrowBytes(component.Discovery().os_tag)},
      {"console", SplitLines(ConsoleTranscript())},
      {"adapters", adapters},
      {"report", report},
      {"engine", engine},
      {"package", {{"directory", WorkingDirectory()}, {"catalogue_sha256", Text(component.CatalogueSha256())}}},
      {"log", component.LogPath()},
  };
  // Only after a flash that succeeded: whether the adapters now report the package's versions.
  if (component.Checked()) record["verification"] = component.Verified() ? "verified" : "not_verified";
  // Replacing bad UTF-8 keeps dump() from throwing on a library's odd bytes.
  return record.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool WriteRunRecord(const std::string& path, const std::string& text, std::string* error) {
  if (path == "-") return WriteToStandardOutput(text, error);
  return WriteFileAtomically(path, text, 0644, error);
}

// Must be built before the run begins, since "started" is read here. The loop skips argv[0], so a
// program called with "--result" and "-" records just those two arguments. A host name that cannot
// be read leaves "host" empty and does not stop the run.
RunRecorder::RunRecorder(int argc, const char* const argv[]) {
  SystemEnv& env = SystemEnv::Current();
  for (int i = 1; i < argc; ++i) m_context.arguments.emplace_back(argv[i]);
  if (!env.HostName(&m_context.host)) m_context.host.clear();
  m_context.started = env.Now();
}

// One clock reading serves both the metrics and the record, so their end times agree. The metrics
// come before the test of the result path, because a run without --result still has to write them.
int RunRecorder::Finish(const CBaseCmp& component, int exitCode) {
  m_context.ended = SystemEnv::Current().Now();
  WriteRunMetrics(component, m_context.ended, exitCode);
  if (component.ResultPath().empty()) return exitCode;
  const std::string text = RunRecordText(component, m_context, exitCode);
  std::string error;
  if (!WriteRunRecord(component.ResultPath(), text, &error)) {
    ExplainOnStderr("the run record could not be written to " + component.ResultPath() + ": " + error);
  }
  return exitCode;
}
