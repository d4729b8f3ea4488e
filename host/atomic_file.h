// SPDX-License-Identifier: Apache-2.0
// Writing a whole file the way a root process beside other users must: to a
// fresh temporary name in the target's directory (created exclusively, never
// through a symlink, with a fixed mode whatever the umask), every write and the
// fsync checked, then renamed over the target. A symlink, FIFO or stale file at
// the target is replaced, never followed or opened; a failure leaves the target
// as it was and no temporary file behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// Writes `content` to `path` with permission bits `mode`. False on any failure,
// with the system's reason in *error ("rename: Is a directory"). A directory at
// `path` is refused (rename(2) would fail on it anyway).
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
