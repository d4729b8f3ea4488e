// SPDX-License-Identifier: Apache-2.0
#include "fcaccess/adapter_enumeration.h"

#include <strings.h>

#include <cstdio>
#include <new>
#include <vector>

#include "fcaccess/adapter_record.h"
#include "fcaccess/hba_library_table.h"
#include "fcaccess/pci_lookup.h"
#include "fcaccess/vendor_library.h"
#include "host/console.h"
#include "host/text.h"

namespace {

// Outcome of one adapter read, passed out through the status reference of the walk. With
// kAdapterReadFailed a record still comes back and is listed; only kAdapterOutOfMemory goes with a
// null record.
enum { kAdapterRead = 0, kAdapterReadFailed = 1, kAdapterOutOfMemory = 2 };

// Every record the enumeration handed out. Never destroyed: a record's
// destructor frees the HBA libraries, which stay loaded for the run.
std::vector<std::unique_ptr<FcHbaAdapter>>& KeptRecords() {
  // Held through a pointer, so no static destructor runs over the records at exit.
  static auto* records = new std::vector<std::unique_ptr<FcHbaAdapter>>();
  return *records;
}

template <std::size_t N>
void CopyText(char (&field)[N], const std::string& text) {
  // Cuts text longer than N - 1 characters and still terminates it. The "%s" keeps a percent sign
  // in a library's text from being taken as a format.
  std::snprintf(field, N, "%s", text.c_str());
}

std::string LastComponent(const std::string& path) {
  // "/a/b/0000:05:00.0" gives "0000:05:00.0"; a path without a slash comes back whole.
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The sysfs directories the enumeration gave its adapters so far, and to whom.
struct GivenDirectories {
  // Parallel lists: adapters[i] holds directories[i], so both must grow together.
  std::vector<std::string> directories;
  std::vector<std::string> adapters;
};

// The entry, and beside it what identifies the adapter on the server. The
// first PCI lookup command that could not run goes to `unrunCommand`. A sysfs
// directory is given to one adapter only.
void AppendEntry(AdapterTable& table, const FcHbaAdapter& adapter, const EnumerationOptions& options,
                 GivenDirectories& given, std::string& unrunCommand) {
  // The parentheses zero-fill the entry, so a field not written below, such as PortWwnText for an
  // adapter without ports, reads as empty.
  std::unique_ptr<AdapterEntry> entry(new AdapterEntry());
  CopyText(entry->NodeWwnText, FormatWwn(adapter.NodeWwn()));
  if (!adapter.Ports().empty()) CopyText(entry->PortWwnText, FormatWwn(adapter.Ports().front().PortWwn()));
  CopyText(entry->DriverVersion, adapter.DriverVersion());
  CopyText(entry->OptionRomVersion, adapter.OptionRomVersion());
  CopyText(entry->FirmwareVersion, adapter.FirmwareVersion());
  CopyText(entry->Model, adapter.Model());
  // One 32-bit value holds both ids: 0x12345678 splits into vendor 0x5678 and device 0x1234.
  const unsigned subsystemVendor = adapter.SubsystemId() & 0xFFFF;
  const unsigned subsystemDevice = adapter.SubsystemId() >> 16;
  const PciDevice pci =
      options.knownPciDirectories != nullptr
          ? ReadPciDeviceAmong(*options.knownPciDirectories, adapter.PciDomain(), adapter.PciBus(),
                               adapter.PciFunction(), subsystemVendor, subsystemDevice, given.directories)
          : FindPciDevice(adapter.PciDomain(), adapter.PciBus(), adapter.PciFunction(), subsystemVendor,
                          subsystemDevice, given.directories);
  if (unrunCommand.empty()) unrunCommand = pci.unrunCommand;
  if (!pci.directory.empty()) {
    // Later adapters' lookups receive this list, which is how a directory already given is kept
    // from them.
    given.directories.push_back(pci.directory);
    given.adapters.push_back(adapter.Name());
  } else if (!pci.takenDirectory.empty() && options.reportFailedReads) {
    std::string owner;
    for (std::size_t i = 0; i < given.directories.size(); ++i) {
      if (given.directories[i] == pci.takenDirectory) owner = given.adapters[i];
    }
    ExplainOnStderr("adapter " + adapter.Name() + ": PCI identity unreadable: the only sysfs directory at its "
                    "address with its subsystem ids, " + pci.takenDirectory + ", is adapter " + owner + "'s");
  }
  CopyText(entry->PciIds, pci.ids);
  // Vendor first, each padded to four digits: vendor 0x5678 and device 0x12 give "56780012".
  // DeviceIdOf relies on this width when it groups by four.
  std::snprintf(entry->SubsystemIds, sizeof entry->SubsystemIds, "%.4x%.4x", subsystemVendor, subsystemDevice);

  // The entry's model and node WWN; the name and every port from the record.
  AdapterFacts facts = FactsOfEntry(*entry);
  facts.name = adapter.Name();
  std::vector<AdapterPort> ports;
  for (const FcHbaPort& port : adapter.Ports()) {
    ports.push_back({FormatWwn(port.PortWwn()), std::string(PortStateText(port.PortState())),
                     std::string(PortSpeedText(port.Speed()))});
  }
  // Replaces the list rather than adding to it, as FactsOfEntry has already put the first port
  // there by its WWN alone.
  facts.ports = std::move(ports);
  if (!pci.directory.empty()) facts.pciAddress = LastComponent(pci.directory);
  // The entry is moved away here, so everything read from it, FactsOfEntry included, has to come
  // earlier.
  table.Append(std::move(entry), std::move(facts), pci.directory);
}

}  // namespace

// When the configuration cannot be read the count stays 0, so GetFirstAdapter returns null and the
// walk ends before it starts.
FcHbaMRA::FcHbaMRA() {
  if (LoadHbaLibraries(&m_confProblem) == kHbaConfRead) {
    m_adapterCount = ListHbaAdapters();
    m_librariesLoaded = true;
  }
}

std::unique_ptr<FcHbaAdapter> FcHbaMRA::GetFirstAdapter(int32_t& status) {
  status = kAdapterRead;
  if (m_adapterCount == 0) return nullptr;
  return ReadAdapter(0, status);
}

std::unique_ptr<FcHbaAdapter> FcHbaMRA::GetNextAdapter(const FcHbaAdapter& previous, int32_t& status) {
  // The position lives in the previous record, not in the walker. With two adapters, a previous
  // index of 1 gives 2 and ends the walk.
  const uint32_t index = previous.Index() + 1;
  if (index >= m_adapterCount) return nullptr;
  return ReadAdapter(index, status);
}

std::unique_ptr<FcHbaAdapter> FcHbaMRA::ReadAdapter(uint32_t index, int32_t& status) {
  std::unique_ptr<FcHbaAdapter> adapter(new (std::nothrow) FcHbaAdapter());
  if (!adapter) {
    status = kAdapterOutOfMemory;
    return nullptr;
  }
  // Must precede the read, which asks the HBA API for the adapter at this index.
  adapter->SetIndex(index);
  status = ReadAdapterAttributes(*adapter) == kReadComplete ? kAdapterRead : kAdapterReadFailed;
  // Runs second because ReadAdapterAttributes overwrites the subsystem id. Its result does not
  // affect status.
  ReadVendorAttributes(*adapter);
  return adapter;
}

EnumerationResult EnumerateAdapters(AdapterTable& table, const EnumerationOptions& options) {
  FcHbaMRA enumeration;
  EnumerationResult result;
  result.confProblem = enumeration.ConfProblem();
  std::vector<FcHbaAdapter*> found;
  int32_t status = kAdapterRead;
  // A null record ends the loop, whether the adapters or the memory ran out. The step reads
  // found.back(), so the body must push each record first.
  for (std::unique_ptr<FcHbaAdapter> adapter = enumeration.GetFirstAdapter(status); adapter;
       adapter = enumeration.GetNextAdapter(*found.back(), status)) {
    if (status != kAdapterRead && options.reportFailedReads) ConsoleWriteLine("MRA get returned failed status!");
    found.push_back(adapter.get());
    // Moving the owner leaves the record where it is, so the pointer in found stays valid. It also
    // empties adapter, so the loop's next assignment destroys no record and the libraries stay
    // loaded.
    KeptRecords().push_back(std::move(adapter));
  }
  GivenDirectories given;
  // Runs after all reads, in enumeration order; the shared given lets an earlier adapter keep a
  // directory that a later one also matches.
  for (const FcHbaAdapter* adapter : found) AppendEntry(table, *adapter, options, given, result.unrunCommand);
  return result;
}

int MraGetAdapters(AdapterTable& table) {
  EnumerateAdapters(table, EnumerationOptions());
  return 1;
}

std::wstring DeviceIdOf(const AdapterEntry& entry) {
  std::string id;
  if (strcasecmp(entry.PciIds, "N/A") != 0) id = entry.PciIds;
  if (strcasecmp(entry.SubsystemIds, "N/A") != 0) id += entry.SubsystemIds;
  // The step of 5 passes four characters and the dot just inserted: "1234567890abcdef" becomes
  // "1234.5678.90ab.cdef". The loop stops at the grown length, so no dot is added at the end.
  for (std::size_t p = 4; p < id.size(); p += 5) id.insert(p, ".");
  return WidenBytes(id);
}
