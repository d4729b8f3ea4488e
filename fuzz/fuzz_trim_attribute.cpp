// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary bytes, as the NUL-terminated text field of an adapter
// attribute block, to TrimAttribute. The buffer is exactly as long as the text,
// so a read or write past its end is caught. Checks: the text never grows, keeps
// its first character, ends in "!".."}" when longer than one character, has no
// two spaces in a row, and trimming it again changes nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fcaccess/adapter_record.h"

namespace {

std::string Trimmed(const std::string& text) {
  std::vector<char> field(text.begin(), text.end());
  field.push_back('\0');
  TrimAttribute(field.data());
  return std::string(field.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::string text = raw.substr(0, raw.find('\0'));
  const std::string once = Trimmed(text);
  if (once.size() > text.size()) std::abort();
  if (!text.empty() && (once.empty() || once[0] != text[0])) std::abort();
  if (once.size() > 1) {
    const unsigned char last = static_cast<unsigned char>(once.back());
    if (last < 0x21 || last > 0x7D) std::abort();
  }
  if (once.find("  ") != std::string::npos) std::abort();
  if (Trimmed(once) != once) std::abort();
  return 0;
}
