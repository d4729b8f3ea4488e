// SPDX-License-Identifier: Apache-2.0
#include "host/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>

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

bool WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode, std::string* error) {
  struct stat existing {};
  if (lstat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
    *error = "a directory is in the way";
    return false;
  }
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

bool WriteToStandardOutput(std::string_view content, std::string* error) {
  if (std::fflush(stdout) != 0) {
    *error = std::string("standard output: ") + std::strerror(errno);
    return false;
  }
  if (WriteAll(STDOUT_FILENO, content, error)) return true;
  *error = "standard output: " + *error;
  return false;
}
