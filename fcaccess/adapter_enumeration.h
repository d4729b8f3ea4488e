// SPDX-License-Identifier: Apache-2.0
// Base discovery's view of the adapter access: enumerate every adapter the HBA
// API libraries report into an AdapterTable, and build an entry's device id.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fcaccess/adapter_table.h"

class FcHbaAdapter;

// Walks the adapters of the HBA libraries. Construction loads the libraries
// from /etc/hba.conf and lists their adapters; nothing is released when it
// goes (the libraries stay loaded).
class FcHbaMRA {
 public:
  FcHbaMRA();
  // Why /etc/hba.conf could not be read; "" when it was.
  const std::string& ConfProblem() const { return m_confProblem; }
  FcHbaMRA(const FcHbaMRA&) = delete;
  FcHbaMRA& operator=(const FcHbaMRA&) = delete;
  virtual ~FcHbaMRA() = default;

  bool LibrariesLoaded() const { return m_librariesLoaded; }
  uint32_t AdapterCount() const { return m_adapterCount; }

  // The record of adapter 0 (null when there is none), read through the HBA
  // API and then the vendor library. status: 0 when read, 1 when the HBA API
  // read failed (the record is still returned), 2 when no memory was left
  // (null). Destroying a record frees the HBA libraries.
  std::unique_ptr<FcHbaAdapter> GetFirstAdapter(int32_t& status);
  // The same for the adapter after `previous`; null, with status untouched,
  // past the last one.
  std::unique_ptr<FcHbaAdapter> GetNextAdapter(const FcHbaAdapter& previous, int32_t& status);

 private:
  std::unique_ptr<FcHbaAdapter> ReadAdapter(uint32_t index, int32_t& status);

  bool m_librariesLoaded = false;
  std::string m_confProblem;
  uint32_t m_adapterCount = 0;
};

// How an enumeration reads the adapters.
struct EnumerationOptions {
  // Writes "MRA get returned failed status!" to standard output for every
  // adapter whose read failed, whatever the silent option says, and names on
  // standard error an adapter whose only sysfs directory another adapter had.
  bool reportFailedReads = true;
  // When set, each adapter's PCI identity is read from these sysfs
  // directories alone, from their files, with no command (ReadPciDeviceAmong):
  // the directories an earlier enumeration found.
  const std::vector<std::string>* knownPciDirectories = nullptr;
};

// What went wrong on the way, apart from the adapters found.
struct EnumerationResult {
  // Why /etc/hba.conf could not be read; "" when it was.
  std::string confProblem;
  // The first PCI lookup command the shell could not run at all; "" when
  // every one ran. Its adapter reads "N/A" like one without sysfs ids, but
  // nothing the enumeration found can be trusted.
  std::string unrunCommand;
};

// Appends one entry per adapter, with its facts and sysfs directory (it does
// not clear the table first); no sysfs directory goes to two adapters. The HBA libraries and the adapter records stay
// loaded until the process ends: the records are kept in a process-wide list
// that is never destroyed (so leak checkers see them reachable), as
// destroying one would free the libraries.
EnumerationResult EnumerateAdapters(AdapterTable& table, const EnumerationOptions& options);

// EnumerateAdapters with the default options. Always 1.
int MraGetAdapters(AdapterTable& table);

// The device id of an entry: PciIds and SubsystemIds (each left out when it
// reads "N/A" in any case), with "." after every four characters, widened
// byte for byte.
std::wstring DeviceIdOf(const AdapterEntry& entry);
