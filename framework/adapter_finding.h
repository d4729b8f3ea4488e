// SPDX-License-Identifier: Apache-2.0
// One finding per adapter: what discovery learnt about it, kept once. The
// discovery report lists the devices of the supported findings; --list and the
// run record show every finding, so that "why was this card not updated?" has
// an answer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "catalog/records.h"
#include "fcaccess/adapter_table.h"

// The adapter's facts, and what the catalogue says of it.
struct AdapterFinding : AdapterFacts {
  std::string deviceId;  // the key looked up in the catalogue

  // The catalogue entry it matched (in the component's one catalogue), or why
  // it matched none: exactly one is set.
  const ReferenceDevice* catalogueEntry = nullptr;
  OptionalText unsupportedReason;

  // Of a supported adapter, the device the report lists (each vendor picks its
  // id and product), its items carrying the package's versions and the actions.
  // Of an unsupported one, its items with their active versions alone.
  DiscoveredDevice device;

  bool Supported() const { return catalogueEntry != nullptr; }
};

// Why an adapter is not supported.
inline const char kNotInCatalogue[] = "not in the package's catalogue";
inline const char kPciIdentityUnreadable[] = "PCI identity unreadable";

// `before`, the finding at `position` of its list, among the adapters read
// again after a flash: at its own position when it is there, else the first
// with its identity (device id, name, node WWN and PCI address); null when it
// is gone.
const AdapterFinding* FoundAgain(const AdapterFinding& before, std::size_t position,
                                 const std::vector<AdapterFinding>& again);

// The active version of `again`'s item of `item`'s type: absent when the
// adapter (null) or the item was not found again.
OptionalText ActiveVersionAgain(const AdapterFinding* again, const FwItem& item);
