// SPDX-License-Identifier: Apache-2.0
// Reading the firmware catalogue "reference.xml" into ReferenceData.
// Every parsed document is freed before returning. libxml2's global state is
// left initialised for the rest of the process: the report writer needs it
// after the read. Entities are not substituted and nothing is fetched from the
// network.
#pragma once

#include <string>

#include "catalog/records.h"

// Reads "reference.xml" from the working directory and appends what it finds.
// False when the file is missing or not a regular file (nothing printed), or
// is not well-formed XML (libxml2's diagnostics go to standard error); the
// record is then unchanged and *reason says why ("No such file or directory",
// "a FIFO, not a regular file", "not well-formed XML").
bool LoadReference(ReferenceData& reference, std::string* reason);
inline bool LoadReference(ReferenceData& reference) {
  std::string ignored;
  return LoadReference(reference, &ignored);
}

// The same walk over a document held in memory. False when it does not parse.
bool ParseReference(const std::string& xmlText, ReferenceData& reference);
