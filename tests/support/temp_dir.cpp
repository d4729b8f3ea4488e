// SPDX-License-Identifier: Apache-2.0
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

// Creates a uniquely named directory under the system's temporary path, reads and writes whole
// files below it, and deletes the tree with the object.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "fwrun-test-XXXXXX").string();
  if (mkdtemp(&pattern[0]) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::Join(const std::string& relative) const { return m_path + "/" + relative; }

void TempDir::WriteFile(const std::string& relative, const std::string& content) const {
  const std::filesystem::path path = Join(relative);
  std::filesystem::create_directories(path.parent_path());
  WriteWholeFile(path.string(), content);
}

std::string TempDir::ReadFile(const std::string& relative) const { return ReadWholeFile(Join(relative)); }

std::string ReadWholeFile(const std::string& path) {
  // A file that cannot be opened yields no characters, so the result is "", the same as for an
  // empty file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteWholeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}
