// SPDX-License-Identifier: Apache-2.0
#include "host/run_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "host/file_checks.h"
#include "host/trusted_path.h"

namespace {

constexpr mode_t kLockMode = 0600;

// The engine inherits the lock's descriptor through a shell command that
// redirects descriptors 1 to 3 to the log, and a vendor's shell script may
// redirect any of 0 to 9: a lock there would be closed on the engine's way in
// (the first descriptor the program opens is 3). Shells keep their own saved
// descriptors at 10 and above, on free numbers.
constexpr int kLockDescriptorFloor = 10;

// `fd` moved to kLockDescriptorFloor or above (close-on-exec); unchanged when
// it cannot be moved.
int AboveShellRedirections(int fd) {
  if (fd >= kLockDescriptorFloor) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kLockDescriptorFloor);
  if (moved < 0) return fd;
  close(fd);
  return moved;
}

int g_heldDescriptor = -1;

// Opens the lock file, creating it exclusively (with its fixed mode) when it
// is missing, at the descriptor of its directory as WalkTrusted judged it: a
// directory another user could write would let them hold the lock. -1 with
// errno set on failure, or with the reason in *reason.
int OpenLockFile(const std::string& path, std::string* reason) {
  const std::size_t slash = path.rfind('/');
  const TrustedPath directory =
      WalkTrusted(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
  if (!directory.trust.Trusted()) {
    *reason = directory.trust.reason;
    return -1;
  }
  const std::string name = path.substr(slash + 1);
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = openat(directory.file.Get(), name.c_str(), kFlags);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = openat(directory.file.Get(), name.c_str(), kFlags | O_CREAT | O_EXCL, kLockMode);
    if (fd >= 0) {
      if (fchmod(fd, kLockMode) == 0) return fd;
      const int saved = errno;
      close(fd);
      errno = saved;
      return -1;
    }
    if (errno != EEXIST) return -1;  // EEXIST: another run made it first; open that one
  }
  return -1;
}

}  // namespace

RunLock::~RunLock() {
  if (m_fd < 0 || g_heldDescriptor != m_fd) return;  // let go of already
  g_heldDescriptor = -1;
  close(m_fd);
}

int RunLock::HeldDescriptor() { return g_heldDescriptor; }

void RunLock::LetGo() {
  if (g_heldDescriptor < 0) return;
  close(g_heldDescriptor);
  g_heldDescriptor = -1;
}

RunLock::State RunLock::Acquire(const std::string& path, std::string* reason) {
  if (m_fd >= 0 && g_heldDescriptor == m_fd) return kHeld;
  std::string untrusted;
  const int opened = OpenLockFile(path, &untrusted);
  const int fd = opened < 0 ? opened : AboveShellRedirections(opened);
  if (fd < 0) {
    *reason = "cannot open " + path + ": " + (untrusted.empty() ? std::string(std::strerror(errno)) : untrusted);
    return kUnavailable;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || (geteuid() == 0 && status.st_uid != 0)) {
    *reason = path + " is " + FileKind(status.st_mode) + " owned by uid " + std::to_string(status.st_uid) +
              ", not a regular file owned by root";
    close(fd);
    return kUnavailable;
  }
  // A lock file others may open could be held by them: the earlier version
  // made it 0644.
  if ((status.st_mode & 07777) != kLockMode && fchmod(fd, kLockMode) != 0) {
    *reason = "cannot make " + path + " mode " + OctalMode(kLockMode) + ": " + std::strerror(errno);
    close(fd);
    return kUnavailable;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int saved = errno;
    close(fd);
    if (saved == EWOULDBLOCK) return kBusy;
    *reason = "cannot lock " + path + ": " + std::strerror(saved);
    return kUnavailable;
  }
  m_fd = fd;
  g_heldDescriptor = fd;
  return kHeld;
}
