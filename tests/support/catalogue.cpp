// SPDX-License-Identifier: Apache-2.0
#include "support/catalogue.h"

namespace e2e {

namespace {

// An empty value adds nothing, which is how a field left empty drops out of its entry. The value
// goes in as it stands, without XML escaping, so it must hold no quote, ampersand or angle
// bracket.
void AddElement(std::string* xml, const char* element, const std::string& value) {
  if (!value.empty()) *xml += std::string("      <") + element + " value=\"" + value + "\"/>\n";
}

}  // namespace

std::string Catalogue(const std::vector<CatalogueDevice>& devices) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tarvel_fchba_reference>\n  <devices>\n";
  for (const CatalogueDevice& device : devices) {
    xml += "    <device>\n";
    // Type defaults to "FC HBA", so this element appears unless a test clears the field.
    AddElement(&xml, "type", device.type);
    AddElement(&xml, "device_id", device.deviceId);
    AddElement(&xml, "model", device.model);
    AddElement(&xml, "firmware", device.firmware);
    AddElement(&xml, "bios", device.bios);
    AddElement(&xml, "boot", device.boot);
    AddElement(&xml, "duration", device.duration);
    xml += "    </device>\n";
  }
  return xml + "  </devices>\n</tarvel_fchba_reference>\n";
}

}  // namespace e2e
