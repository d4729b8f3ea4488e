// SPDX-License-Identifier: Apache-2.0
#include "framework/run_metrics.h"

#include <libxml/xmlstring.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "framework/actions.h"
#include "framework/base_component.h"
#include "framework/run_journal.h"
#include "host/atomic_file.h"
#include "host/console.h"
#include "host/program_identity.h"
#include "host/system_env.h"
#include "host/text.h"
#include "host/trusted_path.h"

namespace {

using Json = nlohmann::json;

// The kept file is a few dozen bytes: anything larger is not ours.
constexpr std::size_t kLastFlashMaxBytes = 4096;

// The outcomes of a run that ran the flash engine.
constexpr RunOutcome kFlashOutcomes[] = {RunOutcome::kFlashed, RunOutcome::kFlashNotApplicable,
                                         RunOutcome::kFlashFailed};

bool EngineRan(RunOutcome outcome) {
  return std::find(std::begin(kFlashOutcomes), std::end(kFlashOutcomes), outcome) != std::end(kFlashOutcomes);
}

// The labels every series carries: which program wrote it, so that the three
// programs' files never hold the same series.
std::string ProgramLabels() {
  const ProgramIdentity& program = CurrentProgram();
  return "program=\"" + MetricsLabelValue(program.program) + "\",component=\"" +
         MetricsLabelValue(program.component) + "\"";
}

void Family(std::string* text, const char* name, const char* help) {
  *text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
}

void Sample(std::string* text, const char* name, const std::string& labels, long long value) {
  *text += std::string(name) + "{" + labels + "} " + std::to_string(value) + "\n";
}

std::string Label(const char* name, const std::string& value) {
  return std::string(",") + name + "=\"" + MetricsLabelValue(value) + "\"";
}

std::string Label(const char* name, const OptionalText& value) { return Label(name, value.value_or("")); }

// One series per outcome of `outcomes`, 1 for `current` and 0 for the others.
template <class Outcomes>
void StateSet(std::string* text, const char* name, const std::string& labels, const Outcomes& outcomes,
              RunOutcome current) {
  for (RunOutcome outcome : outcomes) {
    Sample(text, name, labels + Label("outcome", std::string(OutcomeWord(outcome))), outcome == current ? 1 : 0);
  }
}

// An item's versions and action as the metrics show them.
struct ItemState {
  std::string activeVersion;
  std::string action;
};

// The item as discovery found it or, after a flash that was checked, as it
// is now: the version read again and the action a run would take on it, so
// that no flashed item still asks for an upgrade.
ItemState ItemStateOf(const AdapterFinding& adapter, const FwItem& item, bool checked, const AdapterFinding* again) {
  if (!adapter.Supported()) return {NarrowBytes(item.active_version), ""};
  if (!checked) return {NarrowBytes(item.active_version), NarrowBytes(item.action)};
  if (again != nullptr) {
    for (const FwItem& now : again->device.fw_items) {
      if (now.type == item.type) return {NarrowBytes(now.active_version), NarrowBytes(now.action)};
    }
  }
  // Not read again: neither its version nor what a run would do is known.
  return {"", NarrowBytes(kActionUnknown)};
}

}  // namespace

std::string MetricsLabelValue(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (byte == '\\') {
        out += "\\\\";
      } else if (byte == '"') {
        out += "\\\"";
      } else if (byte == '\n') {
        out += "\\n";
      } else {
        out += static_cast<char>(byte);
      }
      ++at;
      continue;
    }
    // One UTF-8 sequence as libxml2 reads it, or a replacement character for
    // each byte of anything else: libxml2 takes overlong forms and surrogates,
    // which the collector's parser refuses, so those are refused here too.
    int length = static_cast<int>(std::min<std::size_t>(text.size() - at, 4));
    const int code = xmlGetUTF8Char(reinterpret_cast<const xmlChar*>(text.data() + at), &length);
    const int shortest = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    if (code < 0 || length != shortest || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      out += "\xEF\xBF\xBD";
      ++at;
    } else {
      out.append(text.substr(at, static_cast<std::size_t>(length)));
      at += static_cast<std::size_t>(length);
    }
  }
  return out;
}

std::string DefaultMetricsPath() {
  return std::string(kDefaultMetricsDirectory) + "/" + CurrentProgram().program + ".prom";
}

std::string LastFlashPath() { return "/var/zvr/" + CurrentProgram().program + "-last-flash.json"; }

std::string LastFlashText(const LastFlash& flash) {
  return Json{{"ended", static_cast<long long>(flash.ended)}, {"outcome", OutcomeWord(flash.outcome)}}.dump() + "\n";
}

std::optional<LastFlash> ParseLastFlash(std::string_view text) {
  // Not JSON parses as discarded, in which (as in any value but an object)
  // nothing is found.
  const Json kept = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  const auto ended = kept.find("ended");
  const auto outcome = kept.find("outcome");
  if (ended == kept.end() || !ended->is_number_unsigned() || outcome == kept.end() || !outcome->is_string()) {
    return std::nullopt;
  }
  const auto seconds = ended->get<std::uint64_t>();
  if (seconds > static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max())) return std::nullopt;
  const std::string* word = outcome->get_ptr<const std::string*>();
  for (RunOutcome flash : kFlashOutcomes) {
    if (*word == OutcomeWord(flash)) return LastFlash{static_cast<std::time_t>(seconds), flash};
  }
  return std::nullopt;
}

std::optional<LastFlash> KeepLastFlash(const CBaseCmp& component, std::time_t ended, bool explain) {
  const std::string path = HostPath(LastFlashPath());
  if (EngineRan(component.Outcome())) {
    const LastFlash flash{ended, component.Outcome()};
    std::string error;
    if (!WriteFileAtomically(path, LastFlashText(flash), 0644, &error) && explain) {
      ExplainOnStderr("the last flash could not be kept in " + path + ": " + error);
    }
    return flash;
  }
  std::string text;
  std::string reason;
  if (!ReadTrustedFile(path, kLastFlashMaxBytes, &text, &reason)) return std::nullopt;
  return ParseLastFlash(text);
}

std::string RunMetricsText(const CBaseCmp& component, std::time_t ended, int exitCode,
                           const std::optional<LastFlash>& lastFlash) {
  const std::string labels = ProgramLabels();
  const RunAdapterCounts counts = CountAdapters(component);
  std::string text;
  Family(&text, "fwrun_build_info", "The program that wrote these series: 1, with its version.");
  Sample(&text, "fwrun_build_info", labels + Label("version", CurrentProgram().version), 1);
  Family(&text, "fwrun_last_run_timestamp_seconds", "When the last run ended, in seconds since the epoch.");
  Sample(&text, "fwrun_last_run_timestamp_seconds", labels, static_cast<long long>(ended));
  Family(&text, "fwrun_last_run_exit_code", "The exit code of the last run.");
  Sample(&text, "fwrun_last_run_exit_code", labels, exitCode);
  Family(&text, "fwrun_last_run_outcome",
         "How the last run ended: 1 for its outcome, as the run record names it, 0 for every other.");
  std::vector<RunOutcome> outcomes;
  for (const OutcomeRow& row : kOutcomeTable) outcomes.push_back(row.outcome);
  StateSet(&text, "fwrun_last_run_outcome", labels, outcomes, component.Outcome());
  Family(&text, "fwrun_adapters_found", "Adapters the last run found, the catalogue's or not.");
  Sample(&text, "fwrun_adapters_found", labels, static_cast<long long>(counts.found));
  Family(&text, "fwrun_adapters_due", "Adapters the last run found due for an upgrade, before any flash.");
  Sample(&text, "fwrun_adapters_due", labels, static_cast<long long>(counts.due));
  Family(&text, "fwrun_adapters_flashed", "Adapters the last run flashed.");
  Sample(&text, "fwrun_adapters_flashed", labels, static_cast<long long>(counts.flashed));
  if (component.Checked()) {
    Family(&text, "fwrun_last_run_verified",
           "1 when every adapter the last run flashed reports the package's versions when read again, else 0.");
    Sample(&text, "fwrun_last_run_verified", labels, component.Verified() ? 1 : 0);
  }
  if (lastFlash) {
    Family(&text, "fwrun_last_flash_timestamp_seconds",
           "When the last run that ran the flash engine ended, in seconds since the epoch.");
    Sample(&text, "fwrun_last_flash_timestamp_seconds", labels, static_cast<long long>(lastFlash->ended));
    Family(&text, "fwrun_last_flash_outcome",
           "How the last run that ran the flash engine ended: 1 for its outcome, 0 for every other.");
    StateSet(&text, "fwrun_last_flash_outcome", labels, kFlashOutcomes, lastFlash->outcome);
  }
  Family(&text, "fwrun_firmware_info",
         "One firmware item of an adapter the last run found: its active version and the action a run would "
         "take (after a flash, as read again), and the package's version (action and package version empty "
         "when the catalogue lacks the adapter).");
  // Two adapters that no label tells apart would make a duplicate series,
  // which the collector refuses with the whole file: one series stands for both.
  std::set<std::string> written;
  const std::vector<AdapterFinding>& findings = component.Findings();
  for (std::size_t position = 0; position < findings.size(); ++position) {
    const AdapterFinding& adapter = findings[position];
    const AdapterFinding* again = component.FoundAgainAfterFlash(position);
    for (const FwItem& item : adapter.device.fw_items) {
      const ItemState state = ItemStateOf(adapter, item, component.Checked(), again);
      const std::string series =
          labels + Label("adapter", adapter.name) + Label("model", adapter.model) +
          Label("pci_address", adapter.pciAddress) + Label("device_id", adapter.deviceId) +
          Label("item", NarrowBytes(item.type)) + Label("active_version", state.activeVersion) +
          Label("package_version", adapter.Supported() ? NarrowBytes(item.version) : "") +
          Label("action", state.action);
      if (written.insert(series).second) Sample(&text, "fwrun_firmware_info", series, 1);
    }
  }
  return text;
}

void WriteRunMetrics(const CBaseCmp& component, std::time_t ended, int exitCode) {
  const bool asked = !component.MetricsPath().empty();
  const std::string path = asked ? component.MetricsPath() : HostPath(DefaultMetricsPath());
  if (!asked) {
    struct stat status{};
    const std::string directory = path.substr(0, path.rfind('/'));
    if (stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
  }
  const std::optional<LastFlash> lastFlash = KeepLastFlash(component, ended, asked);
  std::string error;
  if (!WriteFileAtomically(path, RunMetricsText(component, ended, exitCode, lastFlash), 0644, &error) && asked) {
    ExplainOnStderr("the metrics could not be written to " + path + ": " + error);
  }
}
