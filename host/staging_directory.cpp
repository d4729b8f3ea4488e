// SPDX-License-Identifier: Apache-2.0
#include "host/staging_directory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "host/file_checks.h"
#include "host/system_env.h"
#include "host/text.h"

namespace {

constexpr mode_t kStagingMode = 0700;
constexpr std::size_t kUniqueCharacters = 6;  // what mkdtemp puts for "XXXXXX"

void RemoveTree(const std::string& path) { SystemEnv::Current().RunCommand("rm -rf " + ShellWord(path)); }

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};

}  // namespace

bool StagingDirectory::Create(const std::string& parent, const std::string& prefix, std::string* reason) {
  std::string name = parent + "/" + prefix + std::string(kUniqueCharacters, 'X');
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    *reason = "cannot create a directory " + name + ": " + std::strerror(errno);
    return false;
  }
  name = buffer.data();
  // mkdtemp honours the umask; the mode is set on the directory just made,
  // never through a link, and it must be ours.
  std::string problem;
  const int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0 || fchmod(fd, kStagingMode) != 0) {
    problem = std::strerror(errno);
  } else if (status.st_uid != geteuid()) {
    problem = "owner uid " + std::to_string(status.st_uid) + ", not ours";
  }
  if (fd >= 0) close(fd);
  if (!problem.empty()) {
    *reason = "cannot make " + name + " private: " + problem;
    rmdir(name.c_str());
    return false;
  }
  m_path = name;
  return true;
}

StagingDirectory::~StagingDirectory() {
  if (!m_path.empty()) RemoveTree(m_path);
}

void RemoveStaleStaging(const std::string& parent, const std::string& prefix) {
  std::unique_ptr<DIR, DirectoryCloser> directory(opendir(parent.c_str()));
  if (!directory) return;
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(directory.get())) {
    const std::string name = entry->d_name;
    if (name.size() != prefix.size() + kUniqueCharacters || name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat status {};
    if (fstatat(dirfd(directory.get()), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(status.st_mode) && TrustedOwner(status.st_uid)) stale.push_back(parent + "/" + name);
  }
  for (const std::string& path : stale) RemoveTree(path);
}
