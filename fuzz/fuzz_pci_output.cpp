// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary bytes as the output of the three sysfs pipelines of the PCI
// lookup (listing, count line, vendor and device ids; parts separated by NUL
// bytes) to their parsers. Checks: every candidate directory is a listing line
// cut before its last "/", and the ids are "N/A" or eight lower-case hex digits.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fcaccess/pci_lookup.h"

namespace {

// The input's parts between NUL bytes; missing parts are empty.
std::vector<std::string> Parts(const std::string& input, std::size_t count) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (parts.size() + 1 < count) {
    const std::size_t cut = input.find('\0', start);
    if (cut == std::string::npos) break;
    parts.push_back(input.substr(start, cut - start));
    start = cut + 1;
  }
  parts.push_back(start <= input.size() ? input.substr(start) : std::string());
  parts.resize(count);
  return parts;
}

bool IsIdText(const std::string& ids) {
  if (ids == "N/A") return true;
  if (ids.size() != 8) return false;
  for (const char c : ids) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> parts = Parts(std::string(reinterpret_cast<const char*>(data), size), 3);
  const std::string& listing = parts[0];

  std::size_t position = 0;
  for (const std::string& directory : PciCandidateDirectories(listing)) {
    // Each directory is the start of a later line, followed there by a "/"
    // and no line break.
    const std::size_t at = listing.find(directory + "/", position);
    if (at == std::string::npos || directory.find('\n') != std::string::npos) std::abort();
    if (at != 0 && listing[at - 1] != '\n') std::abort();
    position = listing.find('\n', at);
    if (position == std::string::npos) position = listing.size();
  }

  PciSubsystemsMatch(parts[1]);
  if (!IsIdText(PciIdsFromOutput(parts[2]))) std::abort();
  return 0;
}
