// SPDX-License-Identifier: Apache-2.0
// How long the catalogue says a flash takes: what the progress line on a
// terminal measures the flash against.
#pragma once

#include "catalog/records.h"

// The catalogue's durations (whole seconds) of the items this flash writes,
// added up: those whose action is "upgrade", or every item when the run is
// forced. An item whose duration is not a whole number counts as 0; 0 when
// none gives a time.
long ExpectedFlashSeconds(const DiscoveryData& discovery, bool forced);
