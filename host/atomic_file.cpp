// SPDX-License-Identifier: Apache-2.0
#include "host/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>

#include "host/file_checks.h"
#include "host/run_lock.h"
#include "host/trusted_path.h"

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
// `path`, both at one descriptor of the directory: the file renamed is the
// one written, in the directory it was written in.
bool ReplaceWhole(const std::string& path, std::string_view content, mode_t mode, std::string* error) {
  const std::string directory = DirectoryOf(path);
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const FileHandle at(open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at.Valid()) {
    *error = "cannot create a file in " + directory + ": " + std::strerror(errno);
    return false;
  }
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = TemporaryName(name);
    fd = openat(at.Get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    *error = "cannot create a file in " + directory + ": " + std::strerror(errno);
    return false;
  }
  bool ok = fchmod(fd, mode) == 0 || (*error = Reason("chmod"), false);
  ok = ok && WriteAll(fd, content, error);
  ok = ok && (fsync(fd) == 0 || (*error = Reason("fsync"), false));
  if (close(fd) != 0 && ok) {
    *error = Reason("close");
    ok = false;
  }
  ok = ok && (renameat(at.Get(), temporary.c_str(), at.Get(), name.c_str()) == 0 || (*error = Reason("rename"), false));
  if (!ok) unlinkat(at.Get(), temporary.c_str(), 0);
  return ok;
}

// How long a write into a FIFO or device may wait for its reader, in all: an
// output must never hold the run (and its lock) at another's pace.
constexpr int kOutputPatienceMs = 5000;

// Writes all of `content` to the non-blocking `fd`, waiting for room at most
// kOutputPatienceMs in all. False with the reason.
bool WriteWithinPatience(int fd, std::string_view content, std::string* error) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOutputPatienceMs);
  while (!content.empty()) {
    const ssize_t written = write(fd, content.data(), content.size());
    if (written >= 0) {
      content.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      *error = Reason("write");
      return false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    struct pollfd ready = {fd, POLLOUT, 0};
    const int polled = left > 0 ? poll(&ready, 1, static_cast<int>(left)) : 0;
    if (polled < 0 && errno != EINTR) {
      *error = Reason("poll");
      return false;
    }
    if (polled == 0) {
      *error = "write: nothing was read from it for " + std::to_string(kOutputPatienceMs / 1000) + " seconds";
      return false;
    }
  }
  return true;
}

// The terminal this process is controlled by, as a device number (0: none).
dev_t ControllingTerminal() {
  std::FILE* file = std::fopen("/proc/self/stat", "re");
  if (file == nullptr) return 0;
  char line[1024];
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  if (!read) return 0;
  // After the name in parentheses (which may hold anything): state, ppid,
  // pgrp, session, tty_nr.
  const char* after = std::strrchr(line, ')');
  char state = 0;
  long ppid = 0, group = 0, session = 0;
  unsigned long tty = 0;
  if (after == nullptr || std::sscanf(after + 1, " %c %ld %ld %ld %lu", &state, &ppid, &group, &session, &tty) != 5) {
    return 0;
  }
  // The kernel's encoding: major in bits 8 to 19, minor in 0 to 7 and 20 to 31.
  return makedev(static_cast<unsigned>((tty >> 8) & 0xfff),
                 static_cast<unsigned>((tty & 0xff) | ((tty >> 12) & 0xfff00)));
}

bool SameFile(const struct stat& status, int fd) {
  struct stat other {};
  return fstat(fd, &other) == 0 && other.st_dev == status.st_dev && other.st_ino == status.st_ino;
}

// A FIFO or device that a root run may write into although neither root nor
// the running user owns it: /dev/null, what standard output or error already
// is, and the controlling terminal.
bool IsStandardSink(const struct stat& status) {
  if (S_ISCHR(status.st_mode)) {
    if (status.st_rdev == makedev(1, 3) || status.st_rdev == makedev(5, 0)) return true;  // /dev/null, /dev/tty
    const dev_t terminal = ControllingTerminal();
    if (terminal != 0 && status.st_rdev == terminal) return true;
  }
  return SameFile(status, STDOUT_FILENO) || SameFile(status, STDERR_FILENO);
}

// What WriteInto did.
enum class Into { kWritten, kFailed, kNotOurs };

// Writes `content` into the character device or FIFO at `path`, opened
// without following a link there and without blocking (a FIFO that nobody
// reads fails at once), judged on the descriptor and written without ever
// waiting more than kOutputPatienceMs. One that neither root nor the running
// user owns, and is no standard sink, is kNotOurs: nothing was written. With
// `openedStream`, `path` is a link the kernel resolves to an open stream of
// this process (/proc/self/fd/1) and may also lead to a regular file, which
// is appended to as that stream would be.
Into WriteInto(const std::string& path, std::string_view content, std::string* error, bool openedStream = false) {
  // Whatever reads there sets the pace: no later run waits for it.
  RunLock::LetGo();
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                                        (openedStream ? O_APPEND : O_NOFOLLOW));
  if (fd < 0) {
    *error = Reason("open");
    return Into::kFailed;
  }
  struct stat status {};
  bool ok = (fstat(fd, &status) == 0 && (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode) ||
                                         (openedStream && S_ISREG(status.st_mode)))) ||
            (*error = "it changed while it was opened", false);
  if (ok && !openedStream && !TrustedOwner(status.st_uid) && !IsStandardSink(status)) {
    close(fd);
    return Into::kNotOurs;
  }
  ok = ok && WriteWithinPatience(fd, content, error);
  if (close(fd) != 0 && ok) {
    *error = Reason("close");
    ok = false;
  }
  return ok ? Into::kWritten : Into::kFailed;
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
    if (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode)) {
      const Into into = WriteInto(target, content, error);
      // Another user's FIFO or device goes as another user's link does.
      if (into == Into::kNotOurs) return ReplaceWhole(target, content, mode, error);
      return into == Into::kWritten;
    }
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
        return WriteInto(target, content, error, true) == Into::kWritten;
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
