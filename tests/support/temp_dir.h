// SPDX-License-Identifier: Apache-2.0
// A private temporary directory, removed with everything in it at the end of scope.
#pragma once

#include <string>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return m_path; }
  // Path() + "/" + relative.
  std::string Join(const std::string& relative) const;
  // Writes a file below the directory, creating its parent directories.
  void WriteFile(const std::string& relative, const std::string& content) const;
  // The file's content, or "" when it cannot be read.
  std::string ReadFile(const std::string& relative) const;

 private:
  std::string m_path;
};

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& content);
