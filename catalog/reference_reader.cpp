// SPDX-License-Identifier: Apache-2.0
#include "catalog/reference_reader.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <memory>

#include "host/file_checks.h"
#include "host/trusted_path.h"
#include "host/text.h"

namespace {

using XmlDocOwner = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

struct XmlCharFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlCharOwner = std::unique_ptr<xmlChar, XmlCharFree>;

const char kReferenceFile[] = "reference.xml";

// Library defaults apart from refusing the network: entities stay unexpanded
// (so a nested-entity bomb cannot blow up), no external DTD is fetched.
const int kParseOptions = XML_PARSE_NONET;

bool IsElement(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && node->name != nullptr &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

std::wstring WidenXml(const xmlChar* text) {
  return text == nullptr ? std::wstring() : WidenBytes(reinterpret_cast<const char*>(text));
}

// The last "value" attribute wins. The whole value is read, since libxml2 may
// keep an attribute holding references as several child nodes.
std::wstring ValueAttribute(const xmlNode* element) {
  std::wstring value;
  for (const xmlAttr* attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
    if (attribute->name == nullptr || std::strcmp(reinterpret_cast<const char*>(attribute->name), "value") != 0) {
      continue;
    }
    const XmlCharOwner text(xmlNodeListGetString(element->doc, attribute->children, 1));
    value = WidenXml(text.get());
  }
  return value;
}

// A path counts only when a CDATA section opens the element; otherwise the
// field keeps what it had.
void ReadPath(const xmlNode* element, std::wstring& field) {
  const xmlNode* first = element->children;
  if (first != nullptr && first->type == XML_CDATA_SECTION_NODE) field = WidenXml(first->content);
}

ReferenceDevice ReadDevice(const xmlNode* deviceElement) {
  ReferenceDevice device;
  struct Field {
    const char* name;
    std::wstring ReferenceDevice::*member;
  };
  static const Field kFields[] = {
      {"type", &ReferenceDevice::type},         {"device_id", &ReferenceDevice::device_id},
      {"model", &ReferenceDevice::model},       {"firmware", &ReferenceDevice::firmware},
      {"bios", &ReferenceDevice::bios},         {"boot", &ReferenceDevice::boot},
      {"duration", &ReferenceDevice::duration},
  };
  for (const xmlNode* child = deviceElement->children; child != nullptr; child = child->next) {
    for (const Field& field : kFields) {
      if (IsElement(child, field.name)) device.*field.member = ValueAttribute(child);
    }
  }
  return device;
}

// Walks the top level; entering the root continues with its children, so the
// paths and the device lists are recognised at either level.
void WalkDocument(const xmlDoc* doc, ReferenceData& reference) {
  const xmlNode* node = doc->children;
  while (node != nullptr) {
    if (IsElement(node, "tarvel_fchba_reference")) {
      node = node->children;
      continue;
    }
    if (IsElement(node, "discovery_app_path")) {
      ReadPath(node, reference.discovery_app_path);
    } else if (IsElement(node, "installer_app_path")) {
      ReadPath(node, reference.installer_app_path);
    } else if (IsElement(node, "devices")) {
      for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (IsElement(child, "device")) reference.devices.push_back(ReadDevice(child));
      }
    }
    node = node->next;
  }
}

bool WalkParsed(XmlDocOwner doc, ReferenceData& reference) {
  if (!doc) return false;
  WalkDocument(doc.get(), reference);
  return true;
}

}  // namespace

bool LoadReference(ReferenceData& reference, std::string* reason) {
  // Only a regular file (a FIFO would block the parser, a device never end
  // it) that root alone could have written, parsed from the descriptor that
  // was judged: the name is not looked up again.
  const FileHandle fd(OpenJudgedForReading(WalkTrusted(kReferenceFile), reason));
  if (!fd.Valid()) return false;
  xmlInitParser();
  // libxml2 reads the file itself so that an unreadable or empty file gets its
  // own diagnostic like any malformed one.
  if (WalkParsed(XmlDocOwner(xmlReadFd(fd.Get(), kReferenceFile, nullptr, kParseOptions), &xmlFreeDoc), reference)) {
    return true;
  }
  *reason = "not well-formed XML, or unreadable (the XML library says why above)";
  return false;
}

bool ParseReference(const std::string& xmlText, ReferenceData& reference) {
  if (xmlText.size() > static_cast<std::size_t>(INT_MAX)) return false;
  xmlInitParser();
  return WalkParsed(XmlDocOwner(xmlReadMemory(xmlText.data(), static_cast<int>(xmlText.size()), kReferenceFile,
                                              nullptr, kParseOptions),
                                &xmlFreeDoc),
                    reference);
}
