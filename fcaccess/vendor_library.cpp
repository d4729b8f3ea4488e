// SPDX-License-Identifier: Apache-2.0
#include "fcaccess/vendor_library.h"

#include <cstdio>
#include <cstring>

#include "fcaccess/dynamic_library.h"
#include "host/system_env.h"

namespace {

// Row order is part of the selection rule: SelectVendorLibrary takes the first row that fits, and
// a null NameWord fits at once, so a row placed after it would never be reached. A new vendor goes
// before the null row, and the index in that function's last return has to move with it.
const VendorLibrary kVendors[] = {
    {"qlogic", "libqlsdm", {"/usr/lib/libqlsdm.so", "/usr/lib64/libqlsdm-x86_64.so", "/lib/cim/libqlsdm.so"},
     "unable to load qlsdm"},
    {"Emulex", "libemsdm", {"/usr/lib/libemsdm.so", "/usr/lib64/libemsdm.so", "/lib/cim/libemsdm.so"},
     "unable to load emsdm"},
    {nullptr, "bfahbaapi", {"/usr/lib/bfahbaapi.so", "/usr/lib64/bfahbaapi.so", "/lib/cim/bfahbaapi.so"},
     "unable to load bfahbaapi"},
};

// Route A's ZVRFC_GetAdapterAttributes2, as the last probe found it.
ZVRFC_GetAdapterAttributes2Func g_probedAttributes2 = nullptr;

bool SameWwn(const HBA_WWN& a, const HBA_WWN& b) { return std::memcmp(a.wwn, b.wwn, sizeof a.wwn) == 0; }

// PciFields holds references, so although `out` is passed by value, these assignments land in the
// fields the caller bound, in ReadVendorAttributes the adapter's own members.
void CopyPciFields(const ZVRFC_ADAPTERATTRIBUTES2& block, PciFields out) {
  out.SubsystemId = block.SubsystemId;
  out.PciBus = block.PciBus;
  out.PciFunction = block.PciFunction;
  out.PciDomain = block.PciDomain;
}

// Text beyond 255 characters is cut. A format with a single conversion may be used too, since
// printf functions ignore surplus arguments.
std::string Format(const char* format, unsigned a, unsigned b) {
  char text[256];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// The vendor library's entry points, all of them found.
struct VendorEntryPoints {
  ZVRFC_LoadLibraryFunc LoadLibrary = nullptr;
  ZVRFC_GetNumberOfAdaptersFunc GetNumberOfAdapters = nullptr;
  ZVRFC_GetAdapterNameFunc GetAdapterName = nullptr;
  ZVRFC_OpenAdapterFunc OpenAdapter = nullptr;
  ZVRFC_GetAdapterAttributes2Func GetAdapterAttributes2 = nullptr;
  ZVRFC_CloseAdapterFunc CloseAdapter = nullptr;
  ZVRFC_FreeLibraryFunc FreeLibrary = nullptr;
};

// Looks every entry point up, in the order the messages name them. False,
// with the message of the first one missing, when one is absent.
bool LookUpVendorEntryPoints(void* library, VendorEntryPoints& entries, std::string& message) {
  // The chain stops at the first name not found and leaves the later pointers null, so `entries`
  // may be called through only after a true result.
  const char* missing = nullptr;
  if (!LookUp(library, "ZVRFC_LoadLibrary", entries.LoadLibrary)) {
    missing = "ZVRFC_LoadLibrary";
  } else if (!LookUp(library, "ZVRFC_GetNumberOfAdapters", entries.GetNumberOfAdapters)) {
    missing = "ZVRFC_GetNumberOfAdapters";
  } else if (!LookUp(library, "ZVRFC_GetAdapterName", entries.GetAdapterName)) {
    missing = "ZVRFC_GetAdapterName";
  } else if (!LookUp(library, "ZVRFC_OpenAdapter", entries.OpenAdapter)) {
    missing = "ZVRFC_OpenAdapter";
  } else if (!LookUp(library, "ZVRFC_GetAdapterAttributes2", entries.GetAdapterAttributes2)) {
    missing = "ZVRFC_GetAdapterAttributes2";
  } else if (!LookUp(library, "ZVRFC_CloseAdapter", entries.CloseAdapter)) {
    missing = "ZVRFC_CloseAdapter";
  } else if (!LookUp(library, "ZVRFC_FreeLibrary", entries.FreeLibrary)) {
    missing = "ZVRFC_FreeLibrary";
  }
  if (missing == nullptr) return true;
  message = std::string("unable to dlsym for ") + missing;
  return false;
}

// Walks the vendor library's adapters for the node WWN. The library is
// loaded (ZVRFC_LoadLibrary succeeded) and is freed here on every path.
int SearchAdapters(const VendorEntryPoints& entries, const HBA_WWN& nodeWwn, char (&name)[kVendorNameSize],
                   PciFields out, std::string& message) {
  const HBA_INT32 count = entries.GetNumberOfAdapters();
  int result = kScanNoMatch;
  // A count of zero or less skips the loop and ends as kScanNoMatch. Any other result stops the
  // walk, so a failed attribute read on adapter 0 means that adapter 1 is not tried.
  for (HBA_INT32 i = 0; i < count && result == kScanNoMatch; ++i) {
    std::memset(name, 0, sizeof name);
    if (entries.GetAdapterName(static_cast<HBA_UINT32>(i), name) != HBA_STATUS_OK) {
      message = "fail to get adapter number";
      result = kScanNameFailed;
      break;
    }
    // Ends the text within the buffer whatever the library wrote, before OpenAdapter reads it.
    name[sizeof name - 1] = '\0';
    const HBA_HANDLE handle = entries.OpenAdapter(name);
    // No handle is open here or after a failed name read, so both may break past CloseAdapter;
    // FreeLibrary below the loop still runs.
    if (handle == 0) {
      message = "fail to open adapter";
      result = kScanOpenFailed;
      break;
    }
    ZVRFC_ADAPTERATTRIBUTES2 block = {};
    const HBA_STATUS status = entries.GetAdapterAttributes2(handle, &block);
    if (status != HBA_STATUS_OK) {
      message = Format("fail to read adapter attribs, adapterHandle 0x%x, retStatus 0x%x", handle, status);
      result = kScanAttributesFailed;
    } else if (SameWwn(block.Attributes.NodeWWN, nodeWwn)) {
      CopyPciFields(block, out);
      result = kScanFound;
    }
    // Reached after a match, a mismatch and a failed read alike, so each opened handle is closed
    // before FreeLibrary.
    entries.CloseAdapter(handle);
  }
  if (result == kScanNoMatch) message = "could not find WWNN match";
  entries.FreeLibrary();
  return result;
}

}  // namespace

const VendorLibrary& SelectVendorLibrary(const char* adapterName) {
  for (const VendorLibrary& vendor : kVendors) {
    if (vendor.NameWord == nullptr || std::strstr(adapterName, vendor.NameWord) != nullptr) return vendor;
  }
  return kVendors[2];
}

int ReadVendorAttributes(FcHbaAdapter& adapter) {
  char name[kVendorNameSize];
  std::snprintf(name, sizeof name, "%s", adapter.m_name.c_str());
  char path[kHbaLibraryPathSize];
  void* library = GetHbaLibraryPath(adapter.m_index, path);
  std::string message;
  int lookupStatus = 0;
  // Binds the adapter's members by reference, so either route updates the adapter directly and a
  // route without a match leaves its old values.
  PciFields pci{adapter.m_subsystemId, adapter.m_pciBus, adapter.m_pciFunction, adapter.m_pciDomain};

  // A path that holds the vendor keyword commits the adapter to route A: a failed lookup or open
  // returns from here and does not fall back to route B.
  if (ProbeVendorLibrary(name, path, library, message, lookupStatus) == 1) {
    if (lookupStatus != 0) return lookupStatus;
    const HBA_HANDLE handle = HBA_OpenAdapter(name);
    if (handle == 0) return kAttributes2Failed;
    const int result = ReadAttributes2(adapter.m_nodeWwn, pci, message, handle);
    HBA_CloseAdapter(handle);
    return result;
  }

  // The scan's result is held until the HBA libraries are loaded again, so they come back whether
  // or not it succeeded. `library` was obtained before they were freed and must not be used from
  // here on.
  FreeHbaLibraries();
  const int result = ScanVendorLibrary(adapter.m_nodeWwn, name, pci, message);
  LoadHbaLibraries();
  return result;
}

// The return value picks the route and lookupStatus tells whether route A can go on.
// ReadAttributes2 takes its function from the slot filled here, so this probe has to come first,
// for the same adapter's library.
int ProbeVendorLibrary(const char* adapterName, const char* libraryPath, void* library, std::string& message,
                       int& lookupStatus) {
  const VendorLibrary& vendor = SelectVendorLibrary(adapterName);
  if (std::strstr(libraryPath, vendor.PathKeyword) == nullptr) return 0;
  if (library == nullptr) {
    lookupStatus = 1;
    message = "libHandle is NULL; cannot dlsym";
    return 1;
  }
  if (LookUp(library, "ZVRFC_GetAdapterAttributes2", g_probedAttributes2)) {
    message = "dlsym for ZVRFC_GetAdapterAttributes2 success!";
    lookupStatus = 0;
  } else {
    message = "unable to dlsym for ZVRFC_GetAdapterAttributes2";
    lookupStatus = 1;
  }
  return 1;
}

int ReadAttributes2(const HBA_WWN& nodeWwn, PciFields out, std::string& message, HBA_HANDLE combinedHandle) {
  // Keeps the low 16 bits: 0x00030002 becomes 0x0002. The caller still closes the adapter with the
  // full handle.
  const HBA_HANDLE libraryHandle = combinedHandle & 0xFFFF;
  if (g_probedAttributes2 == nullptr) {
    message = "unable to dlsym for ZVRFC_GetAdapterAttributes2";
    return kAttributes2Failed;
  }
  ZVRFC_ADAPTERATTRIBUTES2 block = {};
  const HBA_STATUS status = g_probedAttributes2(libraryHandle, &block);
  if (status != HBA_STATUS_OK) {
    message = Format("fail to read adapter attribs: handle used is 0x%x: retStatus is 0x%x", libraryHandle, status);
    return kAttributes2Failed;
  }
  if (SameWwn(block.Attributes.NodeWWN, nodeWwn)) {
    CopyPciFields(block, out);
    message = Format("read adapter attribs Success! handle used is 0x%x", libraryHandle, 0);
  }
  // Also returned when the node WWN differs, with `out` and `message` left as they were, so this
  // result alone does not show that the fields were filled.
  return kAttributes2Read;
}

int ScanVendorLibrary(const HBA_WWN& nodeWwn, char (&name)[kVendorNameSize], PciFields out, std::string& message) {
  message = "pass";
  name[sizeof name - 1] = '\0';
  // Chosen before SearchAdapters overwrites `name`; the reference points into the static table and
  // so stays valid.
  const VendorLibrary& vendor = SelectVendorLibrary(name);
  LibraryOwner library;
  for (const char* file : vendor.Files) {
    // The first file that opens settles the choice; one that lacks an entry point ends the scan
    // without trying the next.
    library.reset(OpenLibrary(HostPath(file).c_str()));
    if (library) break;
  }
  if (!library) {
    message = vendor.LoadMessage;
    return kScanNoLibrary;
  }
  VendorEntryPoints entries;
  // The pointers in `entries` lead into `library`, which therefore has to outlive the search.
  // Until LoadLibrary succeeds, returns skip FreeLibrary; afterwards SearchAdapters calls it.
  if (!LookUpVendorEntryPoints(library.get(), entries, message)) return kScanMissingEntryPoint;
  if (entries.LoadLibrary() != HBA_STATUS_OK) {
    message = "fail to load library";
    return kScanLoadFailed;
  }
  return SearchAdapters(entries, nodeWwn, name, out, message);
}
