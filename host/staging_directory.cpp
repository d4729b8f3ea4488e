// SPDX-License-Identifier: Apache-2.0
#include "host/staging_directory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "host/file_checks.h"
#include "host/system_env.h"
#include "host/text.h"

namespace {

// Makes private work directories, clears abandoned ones and moves a tree's acceptable contents
// into another directory. Create stores the path only after the new directory has passed its
// checks, and the destructor removes whatever path is stored. RemoveStaleStaging finds leftovers
// by the same prefix and length that Create produces. CarryOver opens both roots and CarryOverAt
// recurses through descriptors, adding a text to `dropped` for what it refuses or fails to move
// and going on with the next entry.
constexpr mode_t kStagingMode = 0700;
// Shared by the template in Create and the length test in RemoveStaleStaging, which must agree: a
// prefix of 7 characters means a name of 13.
constexpr std::size_t kUniqueCharacters = 6;  // what mkdtemp puts for "XXXXXX"

void RemoveTree(const std::string& path) { SystemEnv::Current().RunCommand("rm -rf " + ShellWord(path)); }

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};

}  // namespace

bool StagingDirectory::Create(const std::string& parent, const std::string& prefix, std::string* reason) {
  std::string name = parent + "/" + prefix + std::string(kUniqueCharacters, 'X');
  // mkdtemp writes the chosen name over the X's, so it gets a writable, NUL-terminated copy;
  // `name` keeps the template for the error text.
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
    // Nothing has been put in it yet, so rmdir is enough; m_path is not touched, so the destructor
    // does not look for this directory.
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
  // Collected first and removed after the listing, so the directory does not change under readdir.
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

namespace {

// Opens the directory `name` below `parent` for the walk, never through a link.
int OpenDirectoryAt(int parent, const std::string& name) {
  return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void CarryOverAt(int from, int into, const std::string& prefix, const std::vector<std::string>& skipped,
                 std::vector<std::string>* dropped) {
  // closedir will close the descriptor the stream was given, so the listing uses a duplicate and
  // `from` stays open for the calls below.
  const int listed = dup(from);
  if (listed < 0) {
    dropped->push_back((prefix.empty() ? "." : prefix) + ": cannot be read: " + std::strerror(errno));
    return;
  }
  std::unique_ptr<DIR, DirectoryCloser> directory(fdopendir(listed));
  if (!directory) {
    close(listed);
    dropped->push_back((prefix.empty() ? "." : prefix) + ": cannot be read: " + std::strerror(errno));
    return;
  }
  // All names are read before the first renameat takes one out of this directory.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(directory.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const std::string& name : names) {
    if (std::find(skipped.begin(), skipped.end(), name) != skipped.end()) continue;
    const std::string path = prefix + name;
    struct stat held {};
    if (fstatat(from, name.c_str(), &held, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    std::string why;
    if (!S_ISREG(held.st_mode) && !S_ISDIR(held.st_mode)) {
      why = FileKind(held.st_mode);
    } else if (!TrustedOwner(held.st_uid)) {
      why = "owned by uid " + std::to_string(held.st_uid);
    }
    if (!why.empty()) {
      dropped->push_back(path + ": " + why);
      continue;
    }
    struct stat present {};
    const bool inInto = fstatat(into, name.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0;
    // Only two directories go on to merge. This also protects a file of the same name, which
    // renameat would replace.
    if (inInto && !(S_ISDIR(present.st_mode) && S_ISDIR(held.st_mode))) continue;  // `into` keeps its own
    if (S_ISREG(held.st_mode)) {
      // Made go-w through the file itself, then moved: its content never changes.
      const int fd = openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      // The mask clears group and other write and keeps the other permission bits: 0664 becomes
      // 0644, 0775 becomes 0755. The rename is tried only after the mode is set, and one across
      // file systems fails and is reported.
      const bool moved = fd >= 0 && fchmod(fd, held.st_mode & 07755) == 0 &&
                         renameat(from, name.c_str(), into, name.c_str()) == 0;
      if (!moved) dropped->push_back(path + ": cannot be moved: " + std::strerror(errno));
      if (fd >= 0) close(fd);
      continue;
    }
    if (!inInto) {
      // Made anew (not moved whole) so that what lies in it is judged too.
      if (mkdirat(into, name.c_str(), 0700) != 0) {
        dropped->push_back(path + ": cannot be made: " + std::strerror(errno));
        continue;
      }
    }
    // A new directory was made 0700 and gets its final mode through the descriptor, where the
    // umask has no say; a merged one keeps the mode it had in `into`.
    const int fromChild = OpenDirectoryAt(from, name);
    const int intoChild = OpenDirectoryAt(into, name);
    // A directory made here takes the earlier one's mode, go-w.
    if (fromChild < 0 || intoChild < 0 || (!inInto && fchmod(intoChild, held.st_mode & 07755) != 0)) {
      dropped->push_back(path + ": cannot be opened: " + std::strerror(errno));
    } else {
      // The empty list confines `skipped` to the top level; the longer prefix makes a report read
      // "a/b: why".
      CarryOverAt(fromChild, intoChild, path + "/", {}, dropped);
    }
    if (fromChild >= 0) close(fromChild);
    if (intoChild >= 0) close(intoChild);
  }
}

}  // namespace

void CarryOver(const std::string& from, const std::string& into, const std::vector<std::string>& skipped,
               std::vector<std::string>* dropped) {
  const int fromFd = open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int intoFd = open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fromFd >= 0 && intoFd >= 0) {
    CarryOverAt(fromFd, intoFd, "", skipped, dropped);
  } else {
    dropped->push_back(".: cannot be opened: " + std::string(std::strerror(errno)));
  }
  if (fromFd >= 0) close(fromFd);
  if (intoFd >= 0) close(intoFd);
}
