// SPDX-License-Identifier: Apache-2.0
#include "host/file_checks.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns the outcome of a stat or lstat call into the answer of both regular-file checks. It must
// run straight after that call: on failure the reason comes from errno, which a call in between
// could overwrite. After lstat, a link shows up here as "a symlink, not a regular file".
bool RegularOrReason(int statResult, const struct stat& status, std::string* reason) {
  if (statResult != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  if (S_ISREG(status.st_mode)) return true;
  *reason = FileKind(status.st_mode) + ", not a regular file";
  return false;
}

// Creates one directory with a fixed mode; an existing one is fine.
bool MakeDirectory(const std::string& path, mode_t mode, std::string* reason) {
  if (mkdir(path.c_str(), mode) != 0) {
    if (errno != EEXIST) {
      *reason = "cannot create " + path + ": " + std::strerror(errno);
      return false;
    }
    // EEXIST says only that the name is taken. lstat does not follow a link, so a symlink is
    // refused even when it leads to a directory.
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
      *reason = "cannot examine " + path + ": " + std::strerror(errno);
      return false;
    }
    if (!S_ISDIR(status.st_mode)) {
      *reason = path + " is " + FileKind(status.st_mode) + ", not a directory";
      return false;
    }
    return true;
  }
  // mkdir(2) honours the umask; the mode is set on the directory just made,
  // never through a symlink planted since.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || fchmod(fd, mode) != 0) {
    *reason = "cannot set the mode of " + path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  return true;
}

}  // namespace

bool IsRegularFile(const std::string& path, std::string* reason) {
  struct stat status {};
  const int result = stat(path.c_str(), &status);
  return RegularOrReason(result, status, reason);
}

bool IsRegularFileNoFollow(const std::string& path, std::string* reason) {
  struct stat status {};
  const int result = lstat(path.c_str(), &status);
  return RegularOrReason(result, status, reason);
}

// Only ENOENT counts as nothing there. A dangling link gives false because lstat finds the link
// itself, and so does a failure such as EACCES, which leaves the question open.
bool NothingAt(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) != 0 && errno == ENOENT;
}

bool TrustedOwner(uid_t owner) { return owner == 0 || owner == geteuid(); }

std::string FileKind(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISLNK(mode)) return "a symlink";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

std::string OctalMode(mode_t mode) {
  // The mask drops the file-type bits and leaves at most 07777, so four digits and the terminator
  // always fit: 0100644 gives "0644", 041777 gives "1777".
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool MakeDirectories(const std::string& path, mode_t mode, std::string* reason) {
  // Parents come first, as mkdir makes one level at a time. Starting at 1 skips the leading "/":
  // "/a/b/c" makes "/a" and "/a/b" here and the full path after the loop. Parents already made
  // stay when a later step fails.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (!MakeDirectory(path.substr(0, slash), mode, reason)) return false;
  }
  return MakeDirectory(path, mode, reason);
}

std::string WorkingDirectory() {
  char* name = getcwd(nullptr, 0);
  if (name == nullptr) return ".";
  std::string text = name;
  std::free(name);
  return text;
}
