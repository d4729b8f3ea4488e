// SPDX-License-Identifier: Apache-2.0
#include "host/trusted_path.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

// As the kernel's own limit on links in one resolution.
constexpr int kMaxLinks = 40;

std::string Described(const std::string& path, const struct stat& status) {
  return path + " (" + FileKind(status.st_mode) + ", owner uid " + std::to_string(status.st_uid) + ", mode " +
         OctalMode(status.st_mode) + ")";
}

std::string Joined(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// A component still to walk, and whether a link's target named it: a missing
// one of those is a dangling link, not nothing at the path.
struct Pending {
  std::string name;
  bool fromLink;
};

// Adds the components of `path` to those still to walk, the next one last;
// "" and "." name nothing.
void PushComponents(const std::string& path, bool fromLink, std::vector<Pending>* pending) {
  std::vector<Pending> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(start, end - start);
    if (!name.empty() && name != ".") names.push_back({name, fromLink});
    start = end + 1;
  }
  pending->insert(pending->end(), names.rbegin(), names.rend());
}

// A directory on the way: its descriptor, its path as walked and its status.
struct Step {
  FileHandle fd;
  std::string path;
  struct stat status {};
};

TrustedPath Failed(TrustFault fault, bool atPath, std::string reason) {
  TrustedPath walked;
  walked.trust.fault = fault;
  walked.trust.atPath = atPath;
  walked.trust.reason = std::move(reason);
  return walked;
}

TrustFault FaultOfErrno(int error) {
  return error == ENOENT || error == ENOTDIR ? TrustFault::kMissing : TrustFault::kUnexaminable;
}

// The judgement of the file a walk ends at (a directory, too).
TrustedPath Judged(Step file, FileHandle directory, std::string name) {
  if (WritableByOthers(file.status.st_mode)) {
    TrustedPath walked = Failed(TrustFault::kWritable, true,
                                Described(file.path, file.status) + " may be written by its group or others");
    walked.status = file.status;  // what it is comes before whose it is (OpenJudgedForReading)
    return walked;
  }
  TrustedPath walked;
  walked.trust.resolved = file.path;
  walked.file = std::move(file.fd);
  walked.directory = std::move(directory);
  walked.name = std::move(name);
  walked.status = file.status;
  return walked;
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

int FileHandle::Release() {
  const int fd = m_fd;
  m_fd = -1;
  return fd;
}

void FileHandle::Reset(int fd) {
  if (m_fd >= 0) close(m_fd);
  m_fd = fd;
}

TrustedPath WalkTrusted(const std::string& path) {
  if (path.empty()) return Failed(TrustFault::kMissing, true, "cannot examine an empty path");
  std::vector<Pending> pending;
  if (path[0] != '/') {
    const std::string base = WorkingDirectory();
    if (base.empty() || base[0] != '/') {
      return Failed(TrustFault::kUnexaminable, false, "cannot examine " + path + ": the working directory has no name");
    }
    PushComponents(path, false, &pending);
    PushComponents(base, false, &pending);
  } else {
    PushComponents(path, false, &pending);
  }
  std::vector<Step> walk;  // "/" down to the directory being looked in
  Step root;
  root.fd.Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  root.path = "/";
  if (!root.fd.Valid() || fstat(root.fd.Get(), &root.status) != 0) {
    return Failed(TrustFault::kUnexaminable, false, std::string("cannot examine /: ") + std::strerror(errno));
  }
  if (!TrustedOwner(root.status.st_uid)) {
    return Failed(TrustFault::kOwner, pending.empty(),
                  Described("/", root.status) + " is owned by another user, not by root");
  }
  walk.push_back(std::move(root));
  std::string lastLink;  // "link -> target" once a link was followed
  int links = 0;
  while (!pending.empty()) {
    const std::string name = pending.back().name;
    const bool fromLink = pending.back().fromLink;
    pending.pop_back();
    if (name == "..") {
      if (walk.size() > 1) walk.pop_back();
      continue;
    }
    const Step& directory = walk.back();
    // Others may add entries to a sticky directory but not replace ours: it
    // holds as long as each entry below is trusted, which the step below checks.
    if (WritableByOthers(directory.status.st_mode) && (directory.status.st_mode & S_ISVTX) == 0) {
      return Failed(TrustFault::kWritable, false,
                    Described(directory.path, directory.status) + " may be written by its group or others");
    }
    const std::string here = Joined(directory.path, name);
    const bool last = pending.empty();
    Step entry;
    entry.path = here;
    entry.fd.Reset(openat(directory.fd.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.fd.Valid() || fstat(entry.fd.Get(), &entry.status) != 0) {
      const int error = errno;
      const TrustFault fault = FaultOfErrno(error);
      std::string reason = "cannot examine " + here + ": " + std::strerror(error);
      if (!lastLink.empty()) reason += " (reached through the link " + lastLink + ")";
      return Failed(fault, fault == TrustFault::kMissing ? !fromLink : last, reason);
    }
    if (!TrustedOwner(entry.status.st_uid)) {
      return Failed(TrustFault::kOwner, last,
                    Described(here, entry.status) +
                        (S_ISLNK(entry.status.st_mode) ? " is another user's link"
                                                       : " is owned by another user, not by root"));
    }
    if (S_ISLNK(entry.status.st_mode)) {
      char target[PATH_MAX];
      const ssize_t length = readlinkat(entry.fd.Get(), "", target, sizeof target);
      if (++links > kMaxLinks || length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
        return Failed(TrustFault::kUnexaminable, last,
                      "cannot examine " + here + ": " +
                          (links > kMaxLinks ? std::string("too many levels of links")
                           : length < 0      ? std::string(std::strerror(errno))
                                             : std::string("the link's target is empty or too long")));
      }
      const std::string to(target, static_cast<std::size_t>(length));
      lastLink = here + " -> " + to;
      PushComponents(to, true, &pending);
      if (to[0] == '/') walk.resize(1);
      continue;
    }
    if (last) {
      FileHandle above(fcntl(directory.fd.Get(), F_DUPFD_CLOEXEC, 0));
      if (!above.Valid()) {
        return Failed(TrustFault::kUnexaminable, true, "cannot examine " + here + ": " + std::strerror(errno));
      }
      return Judged(std::move(entry), std::move(above), name);
    }
    if (!S_ISDIR(entry.status.st_mode)) {
      return Failed(TrustFault::kMissing, !fromLink,
                    "cannot examine " + here + ": " + std::strerror(ENOTDIR));
    }
    walk.push_back(std::move(entry));
  }
  // The path names a directory walked already ("/", or one ending in "..").
  Step file = std::move(walk.back());
  walk.pop_back();
  FileHandle above(walk.empty() ? fcntl(file.fd.Get(), F_DUPFD_CLOEXEC, 0)
                                : fcntl(walk.back().fd.Get(), F_DUPFD_CLOEXEC, 0));
  const std::size_t slash = file.path.rfind('/');
  std::string name = file.path == "/" ? "." : file.path.substr(slash + 1);
  return Judged(std::move(file), std::move(above), std::move(name));
}

PathTrust CheckPathTrust(const std::string& path) { return WalkTrusted(path).trust; }

int OpenJudgedForReading(const TrustedPath& walked, std::string* reason) {
  const bool examined = walked.trust.Trusted() || walked.status.st_mode != 0;
  if (examined && !S_ISREG(walked.status.st_mode)) {
    *reason = FileKind(walked.status.st_mode) + ", not a regular file";
    return -1;
  }
  if (!walked.trust.Trusted()) {
    *reason = walked.trust.reason;
    return -1;
  }
  // By name once more, at the judged directory and without following a link,
  // then held to the judged file: a different one there now is a failure.
  const int fd = openat(walked.directory.Get(), walked.name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return -1;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || status.st_dev != walked.status.st_dev || status.st_ino != walked.status.st_ino) {
    close(fd);
    *reason = "it was replaced while it was opened";
    return -1;
  }
  return fd;
}

bool ReadTrustedFile(const std::string& path, std::size_t maxBytes, std::string* content, std::string* reason) {
  const TrustedPath walked = WalkTrusted(path);
  const FileHandle fd(OpenJudgedForReading(walked, reason));
  if (!fd.Valid()) return false;
  content->clear();
  char buffer[8192];
  for (;;) {
    const ssize_t got = read(fd.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *reason = std::strerror(errno);
      return false;
    }
    if (got == 0) return true;
    if (content->size() + static_cast<std::size_t>(got) > maxBytes) {
      *reason = "larger than " + std::to_string(maxBytes) + " bytes";
      return false;
    }
    content->append(buffer, static_cast<std::size_t>(got));
  }
}
