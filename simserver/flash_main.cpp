// SPDX-License-Identifier: Apache-2.0
// fcsim-flash: what a stand-in flash engine of the simulated server does to
// the hardware. Run from the package directory, it gives every adapter that
// the package's reference.xml lists the package's versions: the option ROM
// (boot code) takes the entry's bios, the firmware its firmware, and an Emulex
// kit's query line both. It writes the scenario with those values to
// /var/lib/fcsim/scenario (which the simulated library then reads) and the
// query lines to /var/lib/fcsim/query.txt, each whole, by rename. Without a
// reference.xml it writes nothing. With firmware-at-reset it writes both
// files as NAME.pending, which fcsim-reboot puts in place. Exit code 0, or 1
// with the reason on standard error.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "simserver/edit_scenario.h"
#include "simserver/scenario.h"

namespace {

// Beside a flashed file: what takes effect at the next reset.
const char kPending[] = ".pending";

struct CatalogueEntry {
  std::string deviceId, firmware, bios;
};

std::string Attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

// Every <device> of the catalogue, wherever it lies, by its children's values.
void CollectDevices(xmlNode* node, std::vector<CatalogueEntry>& out) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    if (xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>("device")) == 0) {
      CatalogueEntry entry;
      for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        const std::string name = reinterpret_cast<const char*>(child->name);
        if (name == "device_id") entry.deviceId = Attribute(child, "value");
        if (name == "firmware") entry.firmware = Attribute(child, "value");
        if (name == "bios") entry.bios = Attribute(child, "value");
      }
      out.push_back(entry);
    }
    CollectDevices(node->children, out);
  }
}

const CatalogueEntry* Find(const std::vector<CatalogueEntry>& catalogue, const std::string& id) {
  for (const CatalogueEntry& entry : catalogue) {
    if (strcasecmp(entry.deviceId.c_str(), id.c_str()) == 0) return &entry;
  }
  return nullptr;
}

std::string Hex4(unsigned value) {
  char text[8];
  snprintf(text, sizeof text, "%04x", value & 0xFFFF);
  return text;
}

// Where the value of "KEY=" starts in a query line and where it ends (the next
// comma); a key counts at the line's start or after a blank or comma.
bool FieldSpan(const std::string& line, const std::string& key, size_t& start, size_t& end) {
  for (size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
    if (at != 0 && line[at - 1] != ' ' && line[at - 1] != ',') continue;
    start = at + key.size();
    end = line.find(',', start);
    if (end == std::string::npos) end = line.size();
    return true;
  }
  return false;
}

std::string Field(const std::string& line, const std::string& key) {
  size_t start = 0, end = 0;
  return FieldSpan(line, key, start, end) ? line.substr(start, end - start) : "";
}

std::string Pad4(const std::string& text) { return text.size() < 4 ? std::string(4 - text.size(), '0') + text : text; }

// The query line with the package's versions, behind the two-character tag
// that adapters other than "OCe" print; unchanged when the catalogue lacks it.
std::string FlashedQueryLine(const std::string& line, const std::vector<CatalogueEntry>& catalogue) {
  const std::string id = Pad4(Field(line, "VID=")) + "." + Pad4(Field(line, "PCI ID=")) + "." +
                         Pad4(Field(line, "SVID=")) + "." + Pad4(Field(line, "SSID="));
  const CatalogueEntry* entry = Find(catalogue, id);
  if (entry == nullptr) return line;
  const bool oce = Field(line, "HBA=").find("OCe") != std::string::npos;
  std::string flashed = line;
  for (const auto& [key, version] : {std::pair<std::string, std::string>{"Firmware=", entry->firmware},
                                     std::pair<std::string, std::string>{"Boot Code=", entry->bios}}) {
    size_t start = 0, end = 0;
    if (version.empty() || !FieldSpan(flashed, key, start, end)) continue;
    const std::string old = flashed.substr(start, end - start);
    const std::string tag = oce ? "" : (old.size() >= 2 ? old.substr(0, 2) : "xx");
    flashed.replace(start, end - start, tag + version);
  }
  return flashed;
}

bool WriteWhole(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".new";
  FILE* f = fopen(temporary.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = fclose(f) == 0 && ok;
  ok = ok && chmod(temporary.c_str(), 0644) == 0 && rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

int Fail(const std::string& message) {
  fprintf(stderr, "fcsim-flash: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main() {
  struct stat status {};
  if (stat("reference.xml", &status) != 0) return 0;  // no package catalogue: nothing to write
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      xmlReadFile("reference.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING), &xmlFreeDoc);
  if (!doc) return Fail("reference.xml does not parse");
  std::vector<CatalogueEntry> catalogue;
  CollectDevices(xmlDocGetRootElement(doc.get()), catalogue);

  // What an earlier flash left (one still waiting for a reset first), else
  // the server as laid out.
  const std::string pending = std::string(fcsim::kFlashedScenarioPath) + kPending;
  const std::string path = stat(pending.c_str(), &status) == 0                   ? pending
                           : stat(fcsim::kFlashedScenarioPath, &status) == 0 ? fcsim::kFlashedScenarioPath
                                                                               : "/etc/fcsim/scenario";
  std::string text, error;
  fcsim::Scenario scenario;
  if (!fcsim::ReadWholeFile(path, text)) return Fail("cannot read " + path);
  if (!fcsim::ParseScenario(text, scenario, error)) return Fail(path + ": " + error);
  // Firmware that takes effect at a reset waits beside the active one until
  // fcsim-reboot puts it in place.
  const std::string suffix = scenario.firmwareAtReset ? kPending : "";
  const std::string scenarioOut = fcsim::kFlashedScenarioPath + suffix;
  const std::string queryOut = fcsim::kFlashedQueryPath + suffix;

  fcsim::ScenarioEdit edit;
  for (size_t i = 0; i < scenario.adapters.size(); ++i) {
    const fcsim::Adapter& a = scenario.adapters[i];
    const std::string id = Hex4(a.vendorId) + "." + Hex4(a.deviceId) + "." + Hex4(a.subsystemVendorId) + "." +
                           Hex4(a.subsystemDeviceId);
    const CatalogueEntry* entry = Find(catalogue, id);
    if (entry == nullptr) continue;
    if (!entry->bios.empty()) edit.adapterValues[{i, "option-rom"}] = entry->bios;
    if (!entry->firmware.empty()) edit.adapterValues[{i, "firmware"}] = entry->firmware;
  }
  std::string query;
  for (size_t i = 0; i < scenario.queryLines.size(); ++i) {
    const std::string flashed = FlashedQueryLine(scenario.queryLines[i], catalogue);
    if (flashed != scenario.queryLines[i]) edit.queryLines[i] = flashed;
    query += flashed + "\n";
  }

  if (mkdir("/var/lib/fcsim", 0755) != 0 && errno != EEXIST) {
    return Fail(std::string("cannot create /var/lib/fcsim: ") + strerror(errno));
  }
  if (!WriteWhole(scenarioOut, fcsim::EditScenario(text, edit))) return Fail("cannot write " + scenarioOut);
  if (scenario.package == fcsim::PackageKind::kEmulex && !WriteWhole(queryOut, query)) {
    return Fail("cannot write " + queryOut);
  }
  return 0;
}
