// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary bytes to the /etc/hba.conf parser as the file's text and
// checks every row against the fields it must fit: at most 32 rows, numbered in
// order, names of 1 to 63 characters without TAB or line break, paths of at
// most 255 characters that passed the character filter, and the path as
// written beside a path that was cut.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fcaccess/hba_library_table.h"

namespace {

bool IsPathCharacter(char c) {
  return c == '_' || (c >= '.' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool RowIsSound(const HbaConfLine& line, int row) {
  if (line.row != row) return false;
  if (line.name.empty() || line.name.size() >= kHbaLibraryNameSize || line.name[0] == '#') return false;
  if (line.name.find_first_of(std::string_view("\t\n\0", 3)) != std::string::npos) return false;
  if (line.path.size() >= kHbaLibraryPathSize) return false;
  for (const char c : line.path) {
    if (!IsPathCharacter(c)) return false;
  }
  // A path the filter cut keeps the text as written: the path, then the
  // character it was cut at.
  if (!line.uncut.empty() && (line.uncut.size() <= line.path.size() ||
                              line.uncut.compare(0, line.path.size(), line.path) != 0 ||
                              IsPathCharacter(line.uncut[line.path.size()]))) {
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<HbaConfLine> rows = ParseHbaConf(std::string_view(reinterpret_cast<const char*>(data), size));
  if (rows.size() > static_cast<std::size_t>(kHbaLibraryRows)) std::abort();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!RowIsSound(rows[i], static_cast<int>(i))) std::abort();
  }
  return 0;
}
