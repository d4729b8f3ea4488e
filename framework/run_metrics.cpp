// SPDX-License-Identifier: Apache-2.0
#include "framework/run_metrics.h"

#include <libxml/xmlstring.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <vector>

#include "framework/base_component.h"
#include "framework/run_journal.h"
#include "host/atomic_file.h"
#include "host/console.h"
#include "host/program_identity.h"
#include "host/system_env.h"
#include "host/text.h"

namespace {

// The labels every family carries: which program wrote the figures.
std::string ProgramLabels() {
  const ProgramIdentity& program = CurrentProgram();
  return "program=\"" + MetricsLabelValue(program.program) + "\",component=\"" +
         MetricsLabelValue(program.component) + "\",version=\"" + MetricsLabelValue(program.version) + "\"";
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

std::string RunMetricsText(const CBaseCmp& component, std::time_t ended, int exitCode) {
  const std::string labels = ProgramLabels();
  const RunAdapterCounts counts = CountAdapters(component);
  std::string text;
  Family(&text, "fwrun_last_run_timestamp_seconds", "When the last run ended, in seconds since the epoch.");
  Sample(&text, "fwrun_last_run_timestamp_seconds", labels, static_cast<long long>(ended));
  Family(&text, "fwrun_last_run_exit_code", "The exit code of the last run.");
  Sample(&text, "fwrun_last_run_exit_code", labels, exitCode);
  Family(&text, "fwrun_last_run_outcome", "How the last run ended: its outcome, as the run record names it.");
  Sample(&text, "fwrun_last_run_outcome", labels + Label("outcome", std::string(OutcomeWord(component.Outcome()))), 1);
  Family(&text, "fwrun_adapters_found", "Adapters the last run found, the catalogue's or not.");
  Sample(&text, "fwrun_adapters_found", labels, static_cast<long long>(counts.found));
  Family(&text, "fwrun_adapters_due", "Adapters the last run found due for an upgrade.");
  Sample(&text, "fwrun_adapters_due", labels, static_cast<long long>(counts.due));
  Family(&text, "fwrun_adapters_flashed", "Adapters the last run flashed.");
  Sample(&text, "fwrun_adapters_flashed", labels, static_cast<long long>(counts.flashed));
  if (component.Checked()) {
    Family(&text, "fwrun_last_run_verified",
           "1 when every adapter the last run flashed reports the package's versions when read again, else 0.");
    Sample(&text, "fwrun_last_run_verified", labels, component.Verified() ? 1 : 0);
  }
  Family(&text, "fwrun_firmware_info",
         "One firmware item of an adapter the last run found: its active version (after a flash, as read again), "
         "the package's version and the action (both empty when the catalogue lacks the adapter).");
  // Two adapters that no label tells apart would make a duplicate series,
  // which the collector refuses with the whole file: one series stands for both.
  std::set<std::string> written;
  const std::vector<AdapterFinding>& findings = component.Findings();
  for (std::size_t position = 0; position < findings.size(); ++position) {
    const AdapterFinding& adapter = findings[position];
    const AdapterFinding* again = component.FoundAgainAfterFlash(position);
    for (const FwItem& item : adapter.device.fw_items) {
      // What the adapter runs now: after a flash, the version read again.
      const OptionalText after = ActiveVersionAgain(again, item);
      const std::string series =
          labels + Label("adapter", adapter.name) + Label("model", adapter.model) +
          Label("pci_address", adapter.pciAddress) + Label("device_id", adapter.deviceId) +
          Label("item", NarrowBytes(item.type)) +
          Label("active_version", after.value_or(NarrowBytes(item.active_version))) +
          Label("package_version", adapter.Supported() ? NarrowBytes(item.version) : "") +
          Label("action", adapter.Supported() ? NarrowBytes(item.action) : "");
      if (written.insert(series).second) Sample(&text, "fwrun_firmware_info", series, 1);
    }
  }
  return text;
}

void WriteRunMetrics(const CBaseCmp& component, std::time_t ended, int exitCode) {
  const bool asked = !component.MetricsPath().empty();
  const std::string path = asked ? component.MetricsPath() : HostPath(kDefaultMetricsPath);
  if (!asked) {
    struct stat status{};
    const std::string directory = path.substr(0, path.rfind('/'));
    if (stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
  }
  std::string error;
  if (!WriteFileAtomically(path, RunMetricsText(component, ended, exitCode), 0644, &error) && asked) {
    ExplainOnStderr("the metrics could not be written to " + path + ": " + error);
  }
}
