// SPDX-License-Identifier: Apache-2.0
#include "catalog/discovery_writer.h"

#include <errno.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "host/atomic_file.h"
#include "host/console.h"
#include "host/file_checks.h"
#include "host/text.h"

namespace {

using XmlDocOwner = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// Only reinterprets the pointer: no bytes are copied or converted, so the text must outlive the
// call it is passed to.
const xmlChar* Xml(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Adds <name value="..."/> under `parent`. libxml2 escapes the value.
bool AddValue(xmlNode* parent, const char* name, const std::wstring& value) {
  xmlNode* element = xmlNewChild(parent, nullptr, Xml(name), nullptr);
  if (element == nullptr) return false;
  // Held in a named string so that the pointer from c_str() stays valid during the call below;
  // libxml2 makes its own copy.
  const std::string narrow = NarrowBytes(value);
  return xmlNewProp(element, Xml("value"), Xml(narrow.c_str())) != nullptr;
}

// The && chain fixes the order of the child elements and stops at the first failure. A partly
// filled element stays in the tree and is freed with the document.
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
  // A device without firmware items is still reported, with just its four identifying values.
  for (const FwItem& item : device.fw_items) {
    if (!AddFwItem(element, item)) return false;
  }
  return true;
}

bool BuildReport(xmlDoc* doc, const DiscoveryData& data) {
  xmlNode* root = xmlNewNode(nullptr, Xml("kx_rom_discovery"));
  if (root == nullptr) return false;
  // Attached before any further step that can fail, so the early returns below need no cleanup:
  // freeing the document frees the tree.
  xmlDocSetRootElement(doc, root);  // the document owns the root from here on
  if (xmlNewProp(root, Xml("version"), Xml("2.0.0.0")) == nullptr || !AddValue(root, "type", data.type) ||
      !AddValue(root, "alt_name", data.alt_name) || !AddValue(root, "version", data.version) ||
      !AddValue(root, "takes_effect", data.takes_effect)) {
    return false;
  }
  // Created even when there are no devices, so the report then holds an empty devices element.
  xmlNode* devices = xmlNewChild(root, nullptr, Xml("devices"), nullptr);
  if (devices == nullptr) return false;
  for (const DiscoveredDevice& device : data.devices) {
    if (!AddDevice(devices, device)) return false;
  }
  return true;
}

// The document as text, formatted as libxml2 saves a file with formatting on.
bool Serialise(xmlDoc* doc, std::string* text) {
  xmlChar* memory = nullptr;
  int size = 0;
  // libxml2 allocates the buffer and the caller must release it with xmlFree, hence the copy into
  // *text. On failure the pointer stays null.
  xmlDocDumpFormatMemory(doc, &memory, &size, 1);
  if (memory == nullptr || size < 0) {
    xmlFree(memory);
    return false;
  }
  text->assign(reinterpret_cast<const char*>(memory), static_cast<std::size_t>(size));
  xmlFree(memory);
  return true;
}

}  // namespace

bool SaveDiscoveryReport(const DiscoveryData& data, const std::string& path, std::string* error) {
  const XmlDocOwner doc(xmlNewDoc(Xml("1.0")), &xmlFreeDoc);
  std::string text;
  // The order matters: the null check guards doc.get(), and serialising needs the finished tree.
  // The path is looked at only afterwards, so a failed build writes nothing.
  if (!doc || !BuildReport(doc.get(), data) || !Serialise(doc.get(), &text)) {
    *error = "the document could not be built";
    return false;
  }
  // Only the exact text "-" selects standard output; "./-" goes on to the file branch and names a
  // file called "-".
  if (path == "-") return WriteToStandardOutput(text, error);
  if (path.empty()) {
    *error = "an empty path";
    return false;
  }
  return WriteFileAtomically(path, text, 0644, error);
}
