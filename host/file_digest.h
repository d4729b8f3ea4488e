// SPDX-License-Identifier: Apache-2.0
// The SHA-256 of a file's contents, for naming what a run read (the
// catalogue) in its record.
#pragma once

#include <string>

// The digest of the regular file at `path` as 64 lower-case hexadecimal
// digits. False with the reason in *error when it is not a regular file or
// cannot be read whole.
[[nodiscard]] bool FileSha256(const std::string& path, std::string* digest, std::string* error);
