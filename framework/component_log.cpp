// SPDX-License-Identifier: Apache-2.0
#include "framework/component_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "host/console.h"
#include "host/file_checks.h"
#include "host/system_env.h"
#include "host/text.h"
#include "host/trusted_path.h"

namespace {

constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kFileMode = 0644;

// Root writes only into files root owns: a file another user planted (or
// could still open) is not our log.
bool OwnedAsItMustBe(const struct stat& status) { return geteuid() != 0 || status.st_uid == 0; }

// The log directory, walked from "/" (WalkTrusted: it and every directory
// and link on the way root's alone), as a descriptor the log is then opened
// at: it must be a directory owned as it must be that no one else may write
// to, or another user could swap the log for a link to any file between two
// messages. Invalid, with the reason in *problem, otherwise.
FileHandle LogDirectory(const std::string& directory, std::string* problem) {
  TrustedPath walked = WalkTrusted(directory);
  if (!walked.trust.Trusted()) {
    *problem = walked.trust.reason + "; " + directory + " must be a directory that only its owner, root, may write to";
    return FileHandle();
  }
  const struct stat& status = walked.status;
  if (!S_ISDIR(status.st_mode) || !OwnedAsItMustBe(status)) {
    *problem = directory + " is " + FileKind(status.st_mode) + " of mode " + OctalMode(status.st_mode) +
               " owned by uid " + std::to_string(status.st_uid) +
               "; it must be a directory that only its owner, root, may write to";
    return FileHandle();
  }
  return std::move(walked.file);
}

// Why the log directory cannot hold root's log, "" when it can (LogDirectory).
std::string DirectoryProblem(const std::string& directory) {
  std::string problem;
  LogDirectory(directory, &problem);
  return problem;
}

// The last component of `path`.
std::string NameIn(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Creates the log file `name` at the directory `at` exclusively with its
// fixed mode; -1 when it exists or cannot be made.
int CreateLogFile(int at, const std::string& name) {
  const int fd = openat(at, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd < 0) return -1;
  if (fchmod(fd, kFileMode) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Opens the log for one append: only in a directory that is root's alone
// (opened at its judged descriptor), never through a symlink, never blocking
// on a FIFO, and only when it is a regular file owned as it must be with no
// other name (a hard link another user made to a root file in a directory of
// theirs). A log that its group or others may write (an earlier version's
// file made under umask 000) is made 0644 through the descriptor before
// anything is written. -1 otherwise.
int OpenForAppend(const std::string& directory, const std::string& path) {
  std::string problem;
  const FileHandle at = LogDirectory(directory, &problem);
  if (!at.Valid()) return -1;
  const std::string name = NameIn(path);
  struct stat named {};
  // Not even opened when something else is there: opening a device can act.
  const bool exists = fstatat(at.Get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && !S_ISREG(named.st_mode)) return -1;
  int fd = openat(at.Get(), name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) fd = CreateLogFile(at.Get(), name);
  if (fd < 0) return -1;
  struct stat status {};
  const bool usable = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && OwnedAsItMustBe(status) &&
                      status.st_nlink == 1 && (!exists || (status.st_dev == named.st_dev && status.st_ino == named.st_ino)) &&
                      (!WritableByOthers(status.st_mode) || fchmod(fd, kFileMode) == 0);
  if (!usable) {
    close(fd);
    return -1;
  }
  return fd;
}

// One write(2) of the whole text; a short write (a disk that filled) fails.
bool AppendOnce(int fd, const std::string& text) {
  if (text.empty()) return true;
  ssize_t written;
  do {
    written = write(fd, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
  return written == static_cast<ssize_t>(text.size());
}

// Why this user cannot append to `path`, naming the path that stops it: the
// file, or for a missing file the nearest directory in which it cannot be
// made. "" when nothing stops it.
std::string WhyNotWritable(const std::string& path) {
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return std::string();
  if (errno != ENOENT) return path + ": " + std::strerror(errno);
  std::string directory = path;
  for (std::size_t slash = directory.rfind('/'); slash != std::string::npos && slash > 0;
       slash = directory.rfind('/')) {
    directory.resize(slash);
    if (faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return std::string();
    if (errno != ENOENT) return directory + ": " + std::strerror(errno);
  }
  return path + ": " + std::strerror(ENOENT);
}

}  // namespace

CCmpLog::CCmpLog()
    : m_path(HostPath("/var/zvr/Component.log")), m_directory(HostPath("/var/zvr")), m_quiet(false) {
  std::string problem;
  if (!MakeDirectories(m_directory, kDirectoryMode, &problem)) {
    problem = "the log directory cannot be made: " + problem;
  } else if (const FileHandle at = LogDirectory(m_directory, &problem); !at.Valid()) {
    // Nothing is created where another user could swap it.
    problem = "the log cannot be written: " + problem;
  } else if (const int fd = CreateLogFile(at.Get(), NameIn(m_path)); fd >= 0) {
    close(fd);
  } else if (errno != EEXIST) {
    problem = "cannot create " + m_path + ": " + std::strerror(errno);
  }
  // An ordinary user's run goes on as ever, every message failing with
  // "ERROR : Unable to write to log file": the one line here says why.
  if (geteuid() != 0) {
    const std::string why = WhyNotWritable(m_path);
    if (!why.empty()) problem = "must run as root: " + why;
  }
  if (!problem.empty()) ExplainOnStderr(problem);
}

// Wide text and integers are narrowed byte for byte before they are written, so
// every message goes through one narrow stream, to the console and to the file:
// a wide stream would silently drop a character with no narrow form and every
// message after it.
void CCmpLog::Append(const std::string& text) {
  RecordInTranscript(text);
  if (!m_quiet) ConsoleWrite(text);
  const int fd = OpenForAppend(m_directory, m_path);
  bool written = fd >= 0 && AppendOnce(fd, text);
  if (fd >= 0 && close(fd) != 0) written = false;
  m_lastAppendFailed = !written;
  if (!written) ConsoleWriteLine("ERROR : Unable to write to log file");
}

CCmpLog& CCmpLog::operator<<(const std::string& text) {
  Append(text);
  return *this;
}

CCmpLog& CCmpLog::operator<<(const char* text) { return *this << std::string(text); }

CCmpLog& CCmpLog::operator<<(const std::wstring& text) {
  Append(NarrowBytes(text));
  return *this;
}

CCmpLog& CCmpLog::operator<<(const wchar_t* text) { return *this << std::wstring(text); }

CCmpLog& CCmpLog::operator<<(int value) {
  Append(std::to_string(value));
  return *this;
}

std::string CCmpLog::Redirection() const {
  return "1>> " + m_path + " 2>> " + m_path + " 3>> " + m_path;
}

bool CCmpLog::SafeForEngine(std::string* reason) const {
  if (m_lastAppendFailed) {
    *reason = "the last message could not be written to " + m_path;
    return false;
  }
  *reason = DirectoryProblem(m_directory);
  if (!reason->empty()) return false;
  struct stat status {};
  if (lstat(m_path.c_str(), &status) != 0) {
    *reason = "cannot examine " + m_path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode) || !OwnedAsItMustBe(status)) {
    *reason = m_path + " is " + FileKind(status.st_mode) + " owned by uid " + std::to_string(status.st_uid) +
              "; it must be a regular file owned by root";
    return false;
  }
  return true;
}
