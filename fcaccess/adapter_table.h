// The adapter table that base discovery fills: one fixed-width text record per
// Fibre Channel adapter, in enumeration order.
#pragma once

#include <cstddef>
#include <memory>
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

class AdapterTable {
 public:
  std::size_t Size() const { return m_entries.size(); }
  bool Empty() const { return m_entries.empty(); }
  // REQUIRES: index < Size().
  const AdapterEntry& At(std::size_t index) const { return *m_entries[index]; }
  void Append(std::unique_ptr<AdapterEntry> entry) { m_entries.push_back(std::move(entry)); }
  void Clear() { m_entries.clear(); }

 private:
  std::vector<std::unique_ptr<AdapterEntry>> m_entries;
};
