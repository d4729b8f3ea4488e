// SPDX-License-Identifier: Apache-2.0
// Checks a root process makes before it trusts a path it did not create:
// what kind of file is there, who may write it, and reading text files only up
// to a bound. Every check names what it found, for the reason on stderr.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Text files the program reads (/etc/hba.conf, the release files) are never
// this large; anything larger is not read past this many bytes.
constexpr std::size_t kMaxTextFileBytes = 1u << 20;

// True when `path` names a regular file, following symlinks (release files and
// hba.conf are often links). Otherwise false with the reason in *reason
// ("No such file or directory", "a FIFO, not a regular file").
bool IsRegularFile(const std::string& path, std::string* reason);

// True when `path` itself is a regular file, never following a symlink there.
bool IsRegularFileNoFollow(const std::string& path, std::string* reason);

// True when nothing at all is at `path`, not even a link.
bool NothingAt(const std::string& path);

// "a symlink", "a directory", "a FIFO", "a device", "a socket", "a regular file".
std::string FileKind(mode_t mode);

// True when the group or others may write to a file of this mode (the sticky
// bit does not count: it keeps others from removing entries, not from adding them).
inline bool WritableByOthers(mode_t mode) { return (mode & 022) != 0; }

// Trust of a path the way sudo and OpenSSH's StrictModes judge it, walked as
// WalkTrusted (host/trusted_path.h) walks it: the file itself and every
// directory from "/" down to it must be owned by root or by the user the
// program runs as, and none may be writable by its group or others, except a
// directory that is sticky (as /tmp): there only the owner of the entry below
// may replace it, and that entry has passed. A link on the way counts only
// when it is so owned and its target passes the same rule.
enum class TrustFault {
  kNone,          // trusted
  kMissing,       // nothing at the path (a directory above it missing, too), or a
                  // link's target is missing (then atPath is false)
  kUnexaminable,  // it could not be looked at (permissions, a loop of links)
  kOwner,         // owned by another user
  kWritable,      // its group or others may write to it
};
struct PathTrust {
  TrustFault fault = TrustFault::kNone;
  bool atPath = false;   // the fault lies with the path itself, not a directory above it
  std::string reason;    // names the offending path, its owner and mode
  // The path as judged, every link resolved (set when trusted). A caller that
  // opens or loads the file uses WalkTrusted's descriptors instead.
  std::string resolved;
  bool Trusted() const { return fault == TrustFault::kNone; }
};

// The owner test of the trust check: root or the user the program runs as. Never
// the overflow uid: in a user namespace it stands for every user outside it,
// and inside a container's it is that container's own nobody.
bool TrustedOwner(uid_t owner);

// The mode bits as four octal digits ("0775").
std::string OctalMode(mode_t mode);

// Creates `path` and its missing parents with permission bits `mode`, whatever
// the umask; existing directories are left as they are. False with the reason.
bool MakeDirectories(const std::string& path, mode_t mode, std::string* reason);

// The working directory, or "." when it cannot be named.
std::string WorkingDirectory();
