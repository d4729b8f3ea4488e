// SPDX-License-Identifier: Apache-2.0
// The adapter table that base discovery fills: one fixed-width text record per
// Fibre Channel adapter, in enumeration order, and beside each what else
// identifies the adapter on the server.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Absent where the source gives no such value (an Emulex query line has no
// PCI address); shown as null in the record and "-" in the listing.
using OptionalText = std::optional<std::string>;

// Nine NUL-terminated fields; a new entry is zero-filled (every field empty).
struct AdapterEntry {
  char NodeWwnText[256];
  char PortWwnText[256];
  char PciIds[256];
  char SubsystemIds[256];
  char DriverVersion[512];
  char FirmwareVersion[256];
  char OptionRomVersion[256];
  char Reserved[256];
  char Model[256];
};

struct AdapterPort {
  OptionalText wwn;
  OptionalText state;  // "Online", as PortStateText gives it
  OptionalText speed;  // "8 GB", as PortSpeedText gives it
};

// What identifies an adapter on the server, as far as its source tells.
struct AdapterFacts {
  OptionalText name;
  OptionalText model;
  OptionalText nodeWwn;
  std::vector<AdapterPort> ports;
  OptionalText pciAddress;  // "0000:05:00.0", the sysfs directory's name
};

// The facts an entry alone gives: its model, node WWN and first port's WWN.
AdapterFacts FactsOfEntry(const AdapterEntry& entry);

class AdapterTable {
 public:
  std::size_t Size() const { return m_rows.size(); }
  bool Empty() const { return m_rows.empty(); }
  // REQUIRES: index < Size().
  const AdapterEntry& At(std::size_t index) const { return *m_rows[index].entry; }
  const AdapterFacts& FactsAt(std::size_t index) const { return m_rows[index].facts; }
  // The adapter's sysfs directory (below HostPath("/sys")); "" when the PCI
  // lookup found none.
  const std::string& PciDirectoryAt(std::size_t index) const { return m_rows[index].pciDirectory; }

  // An entry with only the facts it gives itself.
  void Append(std::unique_ptr<AdapterEntry> entry) {
    AdapterFacts facts = FactsOfEntry(*entry);
    Append(std::move(entry), std::move(facts), std::string());
  }
  void Append(std::unique_ptr<AdapterEntry> entry, AdapterFacts facts, std::string pciDirectory) {
    m_rows.push_back({std::move(entry), std::move(facts), std::move(pciDirectory)});
  }
  void Clear() { m_rows.clear(); }

 private:
  struct Row {
    std::unique_ptr<AdapterEntry> entry;
    AdapterFacts facts;
    std::string pciDirectory;
  };
  std::vector<Row> m_rows;
};
