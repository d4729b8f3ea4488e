// SPDX-License-Identifier: Apache-2.0
// Writing the self-discovery report.
#pragma once

#include <string>

#include "catalog/records.h"

// Saves the report for `data` at `path` ("-" is standard output). The path is a
// plain file name, never a URI. The whole document goes to a temporary file in
// the same directory (mode 0644) that is then renamed over the path, so a
// symlink there is replaced, not followed, and no half report is ever left; a
// directory or FIFO there is refused. False when the document could not be
// built or written (also when standard output would not take it all), with
// the reason in *error.
bool SaveDiscoveryReport(const DiscoveryData& data, const std::string& path, std::string* error);
