// SPDX-License-Identifier: Apache-2.0
// The adapter inventory: every adapter discovery found, the catalogue's or not,
// with what identifies it on the server and what this package would do to each
// of its firmware items. The discovery report lists only supported adapters;
// the run record and --list show this instead, so that "why was this card not
// updated?" has an answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "catalog/records.h"

// Absent where the source gives no such value (an Emulex query line has no
// PCI address); shown as null in the record and "-" in the listing.
using OptionalText = std::optional<std::string>;

struct InventoryPort {
  OptionalText wwn;
  OptionalText state;  // "Online", as PortStateText gives it
  OptionalText speed;  // "8 GB", as PortSpeedText gives it
};

// The catalogue entry an adapter matched.
struct InventoryCatalogueEntry {
  std::string deviceId;
  std::string model;
  std::string type;
};

struct InventoryItem {
  std::string type;  // "Boot BIOS ROM", "Firmware"
  OptionalText packageVersion;  // absent for an adapter the catalogue lacks
  OptionalText activeVersion;
  OptionalText action;  // "upgrade", "downgrade", "rewrite", "unknown"; absent when unsupported
};

struct InventoryAdapter {
  OptionalText name;
  OptionalText model;
  OptionalText nodeWwn;
  std::vector<InventoryPort> ports;
  OptionalText pciAddress;  // "0000:05:00.0", the sysfs directory's name
  std::string deviceId;     // the key looked up in the catalogue
  std::optional<InventoryCatalogueEntry> catalogueEntry;
  OptionalText unsupportedReason;  // set exactly when catalogueEntry is not
  std::vector<InventoryItem> firmware;
};

// The inventory's view of a firmware item of a supported adapter.
InventoryItem InventoryItemOf(const FwItem& item);

// Why an adapter is not supported.
inline const char kNotInCatalogue[] = "not in the package's catalogue";
inline const char kPciIdentityUnreadable[] = "PCI identity unreadable";

// The printable --list table of `adapters`, one block per adapter, every line
// ending in a newline. Absent and empty values show as "-".
std::string InventoryListing(const std::vector<InventoryAdapter>& adapters);
