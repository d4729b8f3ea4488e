// SPDX-License-Identifier: Apache-2.0
#include "host/file_checks.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

std::string Described(const std::string& path, const struct stat& status) {
  return path + " (" + FileKind(status.st_mode) + ", owner uid " + std::to_string(status.st_uid) + ", mode " +
         OctalMode(status.st_mode) + ")";
}

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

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

bool TrustedOwner(uid_t owner) { return owner == 0 || owner == geteuid(); }

PathTrust CheckPathTrust(const std::string& path) {
  PathTrust trust;
  struct stat status {};
  // A link at the path is judged by its owner: its target can only change
  // when the link is replaced, which the walk of its directory covers.
  if (lstat(path.c_str(), &status) != 0) {
    trust.fault = errno == ENOENT || errno == ENOTDIR ? TrustFault::kMissing : TrustFault::kUnexaminable;
    trust.atPath = true;
    trust.reason = "cannot examine " + path + ": " + std::strerror(errno);
    return trust;
  }
  if (S_ISLNK(status.st_mode) && !TrustedOwner(status.st_uid)) {
    trust.fault = TrustFault::kOwner;
    trust.atPath = true;
    trust.reason = Described(path, status) + " is another user's link";
    return trust;
  }
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    trust.fault = errno == ENOENT || errno == ENOTDIR ? TrustFault::kMissing : TrustFault::kUnexaminable;
    trust.atPath = true;
    trust.reason = "cannot resolve " + path + ": " + std::strerror(errno);
    return trust;
  }
  // From the file up to "/", each component as it is, never through a link
  // (realpath left none; one now is a change made meanwhile).
  std::string current = resolved.get();
  trust.resolved = current;
  for (bool first = true;; first = false) {
    if (lstat(current.c_str(), &status) != 0 || S_ISLNK(status.st_mode)) {
      trust.fault = TrustFault::kUnexaminable;
      trust.atPath = first;
      trust.reason = "cannot examine " + current + ": " +
                     (S_ISLNK(status.st_mode) ? std::string("it became a link") : std::strerror(errno));
      return trust;
    }
    if (!TrustedOwner(status.st_uid)) {
      trust.fault = TrustFault::kOwner;
      trust.atPath = first;
      trust.reason = Described(current, status) + " is owned by another user, not by root";
      return trust;
    }
    const bool stickyAncestor = !first && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
    if (WritableByOthers(status.st_mode) && !stickyAncestor) {
      trust.fault = TrustFault::kWritable;
      trust.atPath = first;
      trust.reason = Described(current, status) + " may be written by its group or others";
      return trust;
    }
    if (current == "/") return trust;
    current = ParentOf(current);
  }
}

std::string FileKind(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISLNK(mode)) return "a symlink";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

std::string OctalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool MakeDirectories(const std::string& path, mode_t mode, std::string* reason) {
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
