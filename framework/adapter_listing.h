// SPDX-License-Identifier: Apache-2.0
// The --list view of the findings: one block per adapter, the catalogue's or
// not, with what identifies it and what this package would do to each item.
#pragma once

#include <string>
#include <vector>

#include "framework/adapter_finding.h"

// The printable table of `findings`, every line ending in a newline. Absent
// and empty values show as "-"; an unsupported adapter's items show only
// their active versions. An item's action is what a run without /f does to
// it: "upgrade", or "none" with what /f would do instead. When the vendor's
// engine writes every adapter whenever it runs (`flashWritesEveryAdapter`)
// and some item is due, so that such a run flashes, a current or newer item
// is written too: "rewrite" or "downgrade", with that reason.
std::string AdapterListing(const std::vector<AdapterFinding>& findings, bool flashWritesEveryAdapter);
