// SPDX-License-Identifier: Apache-2.0
// Feeds two versions (split at the first NUL byte) to the version comparison and
// checks that it is a consistent ordering: antisymmetric and reflexive.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/version_compare.h"
#include "host/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::wstring a = WidenBytes(input.substr(0, cut));
  const std::wstring b = cut == std::string::npos ? std::wstring() : WidenBytes(input.substr(cut + 1));
  const int ab = CompareVersionTexts(a, b);
  const int ba = CompareVersionTexts(b, a);
  if (ab < -1 || ab > 1 || ab != -ba || CompareVersionTexts(a, a) != 0) std::abort();
  SplitString(a, L'.');
  return 0;
}
