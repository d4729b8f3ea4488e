// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary bytes to the catalogue parser as a reference.xml document.
#include <libxml/parser.h>

#include <cstdint>
#include <string>

#include "catalog/reference_reader.h"

namespace {
// libxml2 reports every malformed document on standard error; silence it so the
// fuzzer's own output stays readable.
void IgnoreXmlError(void*, const char*, ...) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (xmlSetGenericErrorFunc(nullptr, IgnoreXmlError), true);
  (void)quiet;
  ReferenceData reference;
  ParseReference(std::string(reinterpret_cast<const char*>(data), size), reference);
  return 0;
}
