// SPDX-License-Identifier: Apache-2.0
// Reaching a file a root process did not create without a race: the path is
// resolved one component at a time from "/" (a relative one from the working
// directory's own path), each opened with O_PATH | O_NOFOLLOW at the
// descriptor of the directory above and judged on its own descriptor. A link
// is followed only when it is root's (or the running user's) and its target
// passes the same walk. What comes back is a descriptor of the file itself
// and one of its directory: the caller reads, loads or replaces through them,
// never by the name again, so nothing can be swapped in after the judgement.
#pragma once

#include <sys/stat.h>

#include <string>

#include "host/file_checks.h"

// An open descriptor, closed when the holder goes; -1 holds none.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : m_fd(fd) {}
  ~FileHandle() { Reset(); }
  FileHandle(FileHandle&& other) noexcept : m_fd(other.Release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int Get() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }
  int Release();
  void Reset(int fd = -1);

 private:
  int m_fd = -1;
};

// The outcome of a walk: the judgement (`trust.resolved` is the path as
// walked, every link replaced by its target), and when trusted an O_PATH
// descriptor of the file, one of the directory it lies in and its name there.
struct TrustedPath {
  PathTrust trust;
  FileHandle file;       // O_PATH: the file itself, never a link
  FileHandle directory;  // O_PATH | O_DIRECTORY: where `name` lies
  std::string name;      // the last component, as found in `directory`
  struct stat status {}; // of `file`, as judged (also of a file others may write)
};

// Walks `path` as described above. Every directory on the way must be owned
// by root or by the user the program runs as (TrustedOwner) and writable by
// no group or others, unless it is sticky (as /tmp) and the entry below it is
// trusted; the file itself must be so owned and not so writable. Nothing at
// the path itself (a directory of it missing, too, also one reached through a
// link) is kMissing with atPath set; a link whose target is missing is
// kMissing without it (a later creator of the target would choose what is
// used).
TrustedPath WalkTrusted(const std::string& path);

// The judgement of WalkTrusted alone, for a path that is then left to a
// command (the package's entries, an engine) rather than opened here.
PathTrust CheckPathTrust(const std::string& path);

// A descriptor open for reading on exactly the file `walked` judged (a
// regular file), or -1 with the reason in *reason.
int OpenJudgedForReading(const TrustedPath& walked, std::string* reason);

// Reads the trusted regular file at `path` whole, up to `maxBytes`. False with
// the reason (untrusted, no regular file, unreadable, too large).
bool ReadTrustedFile(const std::string& path, std::size_t maxBytes, std::string* content, std::string* reason);
