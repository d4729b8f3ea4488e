// SPDX-License-Identifier: Apache-2.0
// One finding per adapter: what discovery learnt about it, kept once. The
// discovery report lists the devices of the supported findings; --list and the
// run record show every finding, so that "why was this card not updated?" has
// an answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "catalog/records.h"

// Absent where the source gives no such value (an Emulex query line has no
// PCI address); shown as null in the record and "-" in the listing.
using OptionalText = std::optional<std::string>;

struct AdapterPort {
  OptionalText wwn;
  OptionalText state;  // "Online", as PortStateText gives it
  OptionalText speed;  // "8 GB", as PortSpeedText gives it
};

struct AdapterFinding {
  // What identifies the adapter on the server.
  OptionalText name;
  OptionalText model;
  OptionalText nodeWwn;
  std::vector<AdapterPort> ports;
  OptionalText pciAddress;  // "0000:05:00.0", the sysfs directory's name
  std::string deviceId;     // the key looked up in the catalogue

  // The catalogue entry it matched, or why it matched none: exactly one is set.
  std::optional<ReferenceDevice> catalogueEntry;
  OptionalText unsupportedReason;

  // Of a supported adapter, the device the report lists (each vendor picks its
  // id and product), its items carrying the package's versions and the actions.
  // Of an unsupported one, its items with their active versions alone.
  DiscoveredDevice device;

  // The active version of each item of `device` as read again after the
  // flash (absent where the adapter or item was not found again); empty
  // unless that check ran.
  std::vector<OptionalText> activeVersionsAfter;

  bool Supported() const { return catalogueEntry.has_value(); }
};

// Why an adapter is not supported.
inline const char kNotInCatalogue[] = "not in the package's catalogue";
inline const char kPciIdentityUnreadable[] = "PCI identity unreadable";
