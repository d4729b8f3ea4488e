// SPDX-License-Identifier: Apache-2.0
// The adapter table that base discovery fills: one fixed-width text record per
// Fibre Channel adapter, in enumeration order.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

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

// What identifies an adapter on the server beyond its fixed entry: kept beside
// the entry for the adapter findings. `known` is false for an entry appended
// without one (its texts are then unknown, not empty).
struct AdapterPortIdentity {
  std::string wwn;
  std::string state;  // PortStateText
  std::string speed;  // PortSpeedText
};
struct AdapterIdentity {
  bool known = false;
  std::string name;
  std::vector<AdapterPortIdentity> ports;
  std::string pciAddress;  // the sysfs device directory's name; empty when not found
};

class AdapterTable {
 public:
  std::size_t Size() const { return m_entries.size(); }
  bool Empty() const { return m_entries.empty(); }
  // REQUIRES: index < Size().
  const AdapterEntry& At(std::size_t index) const { return *m_entries[index]; }
  const AdapterIdentity& IdentityAt(std::size_t index) const { return m_identities[index]; }
  void Append(std::unique_ptr<AdapterEntry> entry) { Append(std::move(entry), AdapterIdentity()); }
  void Append(std::unique_ptr<AdapterEntry> entry, AdapterIdentity identity) {
    m_entries.push_back(std::move(entry));
    m_identities.push_back(std::move(identity));
  }
  void Clear() {
    m_entries.clear();
    m_identities.clear();
  }

 private:
  std::vector<std::unique_ptr<AdapterEntry>> m_entries;
  std::vector<AdapterIdentity> m_identities;  // parallel to m_entries
};
