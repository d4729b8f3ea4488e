// Writing the self-discovery report.
#pragma once

#include <string>

#include "catalog/records.h"

// Saves the report for `data` at `path` ("-" is standard output), replacing an
// existing file. False when the document could not be built or saved; libxml2
// says why on standard error.
bool SaveDiscoveryReport(const DiscoveryData& data, const std::string& path);
