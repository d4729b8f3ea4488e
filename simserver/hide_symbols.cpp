// SPDX-License-Identifier: Apache-2.0
#include "simserver/hide_symbols.h"

#include <elf.h>

#include <cstdio>
#include <cstring>

#include "simserver/scenario.h"

namespace fcsim {

// Renames entry points in an ELF file by patching its dynamic string table in memory, then writes
// the whole image back to the same path. The header, section table and string table are checked
// against the image's size before anything is read through their offsets. Writing starts only once
// every name has been found, so an unknown name leaves the file untouched.
bool HideSymbols(const std::string& path, const std::set<std::string>& names, std::string& error) {
  std::string image;
  if (!ReadWholeFile(path, image)) {
    error = "cannot read " + path;
    return false;
  }
  Elf64_Ehdr header;
  if (image.size() < sizeof header || image.compare(0, SELFMAG, ELFMAG) != 0 ||
      static_cast<unsigned char>(image[EI_CLASS]) != ELFCLASS64) {
    error = path + " is not a 64-bit ELF object";
    return false;
  }
  memcpy(&header, image.data(), sizeof header);
  if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shoff > image.size() ||
      header.e_shnum > (image.size() - header.e_shoff) / sizeof(Elf64_Shdr)) {
    error = path + ": unreadable section table";
    return false;
  }
  auto section = [&](size_t i) {
    Elf64_Shdr s;
    memcpy(&s, image.data() + header.e_shoff + i * sizeof s, sizeof s);
    return s;
  };
  // The dynamic symbol table names its string table by sh_link.
  size_t strings = 0, size = 0;
  for (size_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr s = section(i);
    if (s.sh_type == SHT_DYNSYM && s.sh_link < header.e_shnum) {
      Elf64_Shdr table = section(s.sh_link);
      strings = table.sh_offset;
      size = table.sh_size;
    }
  }
  // Compared by subtraction, because strings + size could wrap around.
  if (size == 0 || strings > image.size() || size > image.size() - strings) {
    error = path + ": no dynamic string table";
    return false;
  }
  for (const std::string& name : names) {
    // The NUL on both sides makes the match a whole entry, not the start or tail of a longer name.
    const std::string wanted = std::string(1, '\0') + name + std::string(1, '\0');
    size_t at = image.substr(strings, size).find(wanted);
    if (at == std::string::npos) {
      error = path + " does not export " + name;
      return false;
    }
    // The match begins at the leading NUL, hence + 1; "HBA_..." becomes "hBA_...".
    char& first = image[strings + at + 1];
    first = static_cast<char>(first - 'A' + 'a');
  }
  FILE* f = fopen(path.c_str(), "wb");
  bool ok = f != nullptr && fwrite(image.data(), 1, image.size(), f) == image.size();
  if (f != nullptr) ok = fclose(f) == 0 && ok;
  if (!ok) error = "cannot write " + path;
  return ok;
}

}  // namespace fcsim
