#include "catalog/discovery_writer.h"

#include <libxml/tree.h>

#include <memory>

#include "framework/base_component.h"
#include "framework/text.h"

namespace {

using XmlDocOwner = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

const xmlChar* Xml(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Adds <name value="..."/> under `parent`. libxml2 escapes the value.
bool AddValue(xmlNode* parent, const char* name, const std::wstring& value) {
  xmlNode* element = xmlNewChild(parent, nullptr, Xml(name), nullptr);
  if (element == nullptr) return false;
  const std::string narrow = NarrowBytes(value);
  return xmlNewProp(element, Xml("value"), Xml(narrow.c_str())) != nullptr;
}

bool AddFwItem(xmlNode* device, const FwItem& item) {
  xmlNode* element = xmlNewChild(device, nullptr, Xml("fw_item"), nullptr);
  return element != nullptr && AddValue(element, "type", item.type) &&
         AddValue(element, "firmware_id", item.firmware_id) && AddValue(element, "version", item.version) &&
         AddValue(element, "active_version", item.active_version) && AddValue(element, "action", item.action) &&
         AddValue(element, "duration", item.duration) && AddValue(element, "message", item.message) &&
         AddValue(element, "shared", item.shared);
}

bool AddDevice(xmlNode* devices, const DiscoveredDevice& device) {
  xmlNode* element = xmlNewChild(devices, nullptr, Xml("device"), nullptr);
  if (element == nullptr || !AddValue(element, "device_id", device.device_id) ||
      !AddValue(element, "product_id", device.product_id) || !AddValue(element, "busnumber", device.busnumber) ||
      !AddValue(element, "funcnumber", device.funcnumber)) {
    return false;
  }
  for (const FwItem& item : device.fw_items) {
    if (!AddFwItem(element, item)) return false;
  }
  return true;
}

bool BuildReport(xmlDoc* doc, const DiscoveryData& data) {
  xmlNode* root = xmlNewNode(nullptr, Xml("kx_rom_discovery"));
  if (root == nullptr) return false;
  xmlDocSetRootElement(doc, root);  // the document owns the root from here on
  if (xmlNewProp(root, Xml("version"), Xml("2.0.0.0")) == nullptr || !AddValue(root, "type", data.type) ||
      !AddValue(root, "alt_name", data.alt_name) || !AddValue(root, "version", data.version) ||
      !AddValue(root, "takes_effect", data.takes_effect)) {
    return false;
  }
  xmlNode* devices = xmlNewChild(root, nullptr, Xml("devices"), nullptr);
  if (devices == nullptr) return false;
  for (const DiscoveredDevice& device : data.devices) {
    if (!AddDevice(devices, device)) return false;
  }
  return true;
}

}  // namespace

bool SaveDiscoveryReport(const DiscoveryData& data, const std::string& path) {
  const XmlDocOwner doc(xmlNewDoc(Xml("1.0")), &xmlFreeDoc);
  if (!doc || !BuildReport(doc.get(), data)) return false;
  return xmlSaveFormatFile(path.c_str(), doc.get(), 1) >= 0;
}

bool CBaseCmp::WriteDiscoveryXml() { return SaveDiscoveryReport(m_discoveryData, m_discoveryPath); }
