// SPDX-License-Identifier: Apache-2.0
// An adapter's PCI location and PCI subsystem id, read from the adapter
// vendor's management library (its ZVRFC_ entry points) and matched to the
// adapter by node WWN.
//
// Route A: the HBA library that owns the adapter is the vendor library; its
// ZVRFC_GetAdapterAttributes2 is called with the library's own handle.
// Route B: every HBA library is freed, the vendor library is opened from its
// fixed files, searched and closed again, and the HBA libraries are loaded
// again from /etc/hba.conf. The vendor library never stays loaded.
#pragma once

#include <string>

#include "fcaccess/adapter_record.h"
#include "fcaccess/hba_api.h"
#include "fcaccess/hba_library_table.h"

constexpr std::size_t kVendorNameSize = 1024;

// The four PCI fields that a vendor block gives an adapter.
struct PciFields {
  HBA_UINT32& SubsystemId;
  HBA_UINT8& PciBus;
  HBA_UINT8& PciFunction;
  HBA_UINT8& PciDomain;
};

// One vendor, chosen by a case-sensitive substring of the adapter name.
struct VendorLibrary {
  const char* NameWord;    // null for the last row, which takes every other name
  const char* PathKeyword;  // sought in the owning HBA library's path (route A)
  const char* Files[3];     // tried in order (route B), through HostPath
  const char* LoadMessage;  // when none of the files opens
};

// The first row whose word the name contains; "qlogic", then "Emulex", then
// the Brocade library for every other name.
const VendorLibrary& SelectVendorLibrary(const char* adapterName);

// Reads the adapter's PCI fields by route A or B; they change only when a
// vendor adapter with the same node WWN is found. Every failure is silent; the
// result is the route's own and callers ignore it.
int ReadVendorAttributes(FcHbaAdapter& adapter);

// Route A's test: 1 when `libraryPath` holds the vendor keyword, after looking
// ZVRFC_GetAdapterAttributes2 up in `library` into the process-wide slot
// (lookupStatus 0 when found, 1 otherwise, with `message` saying which);
// 0 when it does not, touching neither output.
int ProbeVendorLibrary(const char* adapterName, const char* libraryPath, void* library, std::string& message,
                       int& lookupStatus);

enum { kAttributes2Read = 0, kAttributes2Failed = -3 };

// Calls the probed ZVRFC_GetAdapterAttributes2 with the library's own half of
// `combinedHandle`; copies the PCI fields only when the block's node WWN is
// `nodeWwn`. kAttributes2Failed when the call fails (or nothing was probed).
int ReadAttributes2(const HBA_WWN& nodeWwn, PciFields out, std::string& message, HBA_HANDLE combinedHandle);

enum ScanResult {
  kScanFound = 0,
  kScanNoLibrary = -1,
  kScanMissingEntryPoint = -2,
  kScanAttributesFailed = -3,
  kScanOpenFailed = -4,
  kScanNameFailed = -5,
  kScanNoMatch = -6,
  kScanLoadFailed = -7,
};

// Route B's search. The vendor is chosen by the name that `name` holds on
// entry; the library's adapter names are then read into it. Returns a
// ScanResult and leaves its message ("pass" when found).
int ScanVendorLibrary(const HBA_WWN& nodeWwn, char (&name)[kVendorNameSize], PciFields out, std::string& message);
