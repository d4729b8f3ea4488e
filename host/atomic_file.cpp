// SPDX-License-Identifier: Apache-2.0
#include "host/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <random>

#include "host/file_checks.h"

namespace {

std::string Reason(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A name beside `path` that no other writer picks: the pid and a random tag.
std::string TemporaryName(const std::string& path) {
  static std::random_device device;
  char tag[48];
  std::snprintf(tag, sizeof tag, ".tmp.%ld.%08x", static_cast<long>(getpid()), static_cast<unsigned>(device()));
  return path + tag;
}

}  // namespace

bool WriteAll(int fd, std::string_view content, std::string* error) {
  while (!content.empty()) {
    const ssize_t written = write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      *error = Reason("write");
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

namespace {

// Writes `content` to a new temporary file beside `path` and renames it over
// `path`.
bool ReplaceWhole(const std::string& path, std::string_view content, mode_t mode, std::string* error) {
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = TemporaryName(path);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    *error = "cannot create a file in " + DirectoryOf(path) + ": " + std::strerror(errno);
    return false;
  }
  bool ok = fchmod(fd, mode) == 0 || (*error = Reason("chmod"), false);
  ok = ok && WriteAll(fd, content, error);
  ok = ok && (fsync(fd) == 0 || (*error = Reason("fsync"), false));
  if (close(fd) != 0 && ok) {
    *error = Reason("close");
    ok = false;
  }
  ok = ok && (rename(temporary.c_str(), path.c_str()) == 0 || (*error = Reason("rename"), false));
  if (!ok) unlink(temporary.c_str());
  return ok;
}

// Writes `content` into the character device or FIFO at `path`, opened
// without blocking (a FIFO that nobody reads fails at once), then written
// with blocking writes. With `openedStream`, `path` is a link the kernel
// resolves to an open stream (/proc/self/fd/1) and may also lead to a regular
// file, which is appended to as that stream would be.
bool WriteInto(const std::string& path, std::string_view content, std::string* error, bool openedStream = false) {
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (openedStream ? O_APPEND : 0));
  if (fd < 0) {
    *error = Reason("open");
    return false;
  }
  struct stat status {};
  bool ok = (fstat(fd, &status) == 0 && (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode) ||
                                         (openedStream && S_ISREG(status.st_mode)))) ||
            (*error = "it changed while it was opened", false);
  const int flags = fcntl(fd, F_GETFL);
  ok = ok && ((flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) || (*error = Reason("fcntl"), false));
  ok = ok && WriteAll(fd, content, error);
  if (close(fd) != 0 && ok) {
    *error = Reason("close");
    ok = false;
  }
  return ok;
}

// Where the link at `path` points, as a path: relative targets are taken
// from the link's directory. False with the reason.
bool LinkTarget(const std::string& path, std::string* target, std::string* error) {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t length = readlink(path.c_str(), &buffer[0], buffer.size());
  if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) {
    *error = length < 0 ? Reason("readlink") : "readlink: the link is too long";
    return false;
  }
  buffer.resize(static_cast<std::size_t>(length));
  *target = buffer[0] == '/' ? buffer : DirectoryOf(path) + "/" + buffer;
  return true;
}

constexpr int kMaxLinkHops = 40;

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode, std::string* error) {
  std::string target = path;
  for (int hop = 0;; ++hop) {
    struct stat status {};
    if (lstat(target.c_str(), &status) != 0) {
      if (errno == ENOENT) return ReplaceWhole(target, content, mode, error);
      *error = "cannot examine " + target + ": " + std::strerror(errno);
      return false;
    }
    if (S_ISREG(status.st_mode)) return ReplaceWhole(target, content, mode, error);
    if (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode)) return WriteInto(target, content, error);
    if (!S_ISLNK(status.st_mode)) {
      *error = FileKind(status.st_mode) + " is in the way";
      return false;
    }
    // Another user's link is replaced, never followed: it could point anywhere.
    if (!TrustedOwner(status.st_uid)) return ReplaceWhole(target, content, mode, error);
    if (hop == kMaxLinkHops) {
      *error = "too many levels of links at " + path;
      return false;
    }
    std::string next;
    if (!LinkTarget(target, &next, error)) return false;
    struct stat through {};
    // A link the kernel resolves by itself (/dev/stdout's /proc/self/fd/1 to a
    // pipe, a terminal or a file out of reach) names no path: what it opens is
    // the stream.
    if (lstat(next.c_str(), &status) != 0 && errno == ENOENT && stat(target.c_str(), &through) == 0) {
      if (S_ISCHR(through.st_mode) || S_ISFIFO(through.st_mode) || S_ISREG(through.st_mode)) {
        return WriteInto(target, content, error, true);
      }
      *error = target + " leads to " + FileKind(through.st_mode) + " that has no name";
      return false;
    }
    target = next;
  }
}

bool WriteToStandardOutput(std::string_view content, std::string* error) {
  if (std::fflush(stdout) != 0) {
    *error = std::string("standard output: ") + std::strerror(errno);
    return false;
  }
  if (WriteAll(STDOUT_FILENO, content, error)) return true;
  *error = "standard output: " + *error;
  return false;
}
