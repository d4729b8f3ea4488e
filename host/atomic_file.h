// SPDX-License-Identifier: Apache-2.0
// Writing a whole file the way a root process beside other users must, one
// policy for every file the program writes whole (the report, the run record):
// - a regular file (or nothing) is replaced: the text goes to a fresh temporary
//   name in its directory (created exclusively, never through a symlink, with a
//   fixed mode whatever the umask), every write and the fsync checked, then is
//   renamed over it; a failure leaves it as it was and no temporary file behind;
// - a symlink owned by root or by the user the program runs as is followed,
//   and its target written by this same policy; one owned by anyone else is
//   replaced as a regular file is, never followed;
// - a character device or FIFO of root's or of the user the program runs as,
//   /dev/null, the controlling terminal and what standard output or error is
//   are written into, never replaced (/dev/null and /dev/stdout stay what they
//   are): opened without following a link and without blocking (a FIFO that
//   nobody reads fails at once), judged on the descriptor, and never waited
//   on for more than a few seconds in all; another user's FIFO or device is
//   replaced as another user's link is; the run lock is let go of first
//   (RunLock::LetGo), as these writes come last in a run;
// - a directory, socket or block device is a failure.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// Writes `content` to `path` by the policy above, a replaced file with
// permission bits `mode`. False on any failure, with the reason in *error
// ("rename: Permission denied", "a directory is in the way").
[[nodiscard]] bool WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode,
                                       std::string* error);

// Writes `content` to a descriptor that may be a pipe or terminal, retrying
// short writes and EINTR. False with the reason in *error.
[[nodiscard]] bool WriteAll(int fd, std::string_view content, std::string* error);

// Writes `content` to standard output after whatever the program's stdio
// stream still holds (flushed first), as the "-" of an output path means:
// every write and the flush are checked, so a closed pipe or a full device is
// a failure. False with the reason in *error ("standard output: ...").
[[nodiscard]] bool WriteToStandardOutput(std::string_view content, std::string* error);
