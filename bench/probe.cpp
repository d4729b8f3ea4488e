// SPDX-License-Identifier: Apache-2.0
// fwprobe: the least work that finding a server's adapters can take, as a
// yardstick for a discovery run of fwrun on the same server.
//
// It does once what cannot be avoided: load each HBA API library of
// /etc/hba.conf (dlopen, HBA_RegisterLibrary, its LoadLibrary), list its
// adapters, read each adapter's attributes and each port's attributes and
// statistics, read each adapter's ZVRFC attribute block once (from the HBA
// library itself when its path holds the vendor keyword, otherwise from the
// vendor library, loaded once), walk /sys once for the PCI device
// directories, and read the vendor, device and subsystem files of each
// adapter's directory. No shell, no child process, no library loaded twice.
//
// Prints "adapters=N pci_found=M" (M adapters whose PCI ids were found).
// Exit code 0, or 1 when /etc/hba.conf cannot be read.
#include <dirent.h>
#include <dlfcn.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fcaccess/hba_api.h"

namespace {

struct Library {
  std::string path;
  void* handle = nullptr;
  HBA_ENTRYPOINTS entries{};
};

struct Adapter {
  std::string name;
  HBA_WWN nodeWwn{};
  uint32_t subsystemId = 0;
  uint8_t bus = 0;
  uint8_t function = 0;
  uint8_t domain = 0;
  bool hasPci = false;
  unsigned vendorId = 0;
  unsigned deviceId = 0;
  bool pciFound = false;
};

struct Vendor {
  const char* nameWord;  // nullptr: any other adapter
  const char* keyword;
  const char* files[3];
};
const Vendor kVendors[] = {
    {"qlogic", "libqlsdm", {"/usr/lib/libqlsdm.so", "/usr/lib64/libqlsdm-x86_64.so", "/lib/cim/libqlsdm.so"}},
    {"Emulex", "libemsdm", {"/usr/lib/libemsdm.so", "/usr/lib64/libemsdm.so", "/lib/cim/libemsdm.so"}},
    {nullptr, "bfahbaapi", {"/usr/lib/bfahbaapi.so", "/usr/lib64/bfahbaapi.so", "/lib/cim/bfahbaapi.so"}},
};

const Vendor& VendorOf(const std::string& adapterName) {
  for (const Vendor& vendor : kVendors) {
    if (vendor.nameWord == nullptr || adapterName.find(vendor.nameWord) != std::string::npos) return vendor;
  }
  return kVendors[2];
}

std::string WwnKey(const HBA_WWN& wwn) { return std::string(reinterpret_cast<const char*>(wwn.wwn), 8); }

template <class Fn>
bool Symbol(void* library, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(dlsym(library, name));
  return slot != nullptr;
}

// The libraries named in /etc/hba.conf, as "name<TAB or blank>path" lines.
bool ReadHbaConf(std::vector<Library>& libraries) {
  FILE* file = std::fopen("/etc/hba.conf", "r");
  if (file == nullptr) return false;
  char line[512];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (line[0] == '#' || line[0] == '\n') continue;
    char* separator = std::strchr(line, '\t');
    if (separator == nullptr) separator = std::strchr(line, ' ');
    if (separator == nullptr || separator == line) continue;
    char* path = separator + 1;
    while (*path == ' ' || *path == '\t') ++path;
    char* end = path;
    while (*end == '_' || (*end >= '.' && *end <= '9') || std::isalpha(static_cast<unsigned char>(*end))) ++end;
    if (end == path) continue;
    libraries.push_back(Library{std::string(path, end), nullptr, {}});
  }
  std::fclose(file);
  return true;
}

// Loads a library and reads every adapter it reports, with its vendor block
// when the library is itself the vendor library.
void ReadLibrary(Library& library, std::vector<Adapter>& adapters) {
  library.handle = dlopen(library.path.c_str(), RTLD_LAZY);
  if (library.handle == nullptr) return;
  HBARegisterLibraryFunc registerLibrary = nullptr;
  if (!Symbol(library.handle, "HBA_RegisterLibrary", registerLibrary)) return;
  HBA_ENTRYPOINTS& e = library.entries;
  if (registerLibrary(&e) != HBA_STATUS_OK) return;
  if (e.GetVersionHandler == nullptr || e.GetVersionHandler() == 0) return;
  if (e.LoadLibraryHandler == nullptr || e.LoadLibraryHandler() != HBA_STATUS_OK) return;
  if (e.GetNumberOfAdaptersHandler == nullptr || e.GetAdapterNameHandler == nullptr || e.OpenAdapterHandler == nullptr)
    return;

  ZVRFC_GetAdapterAttributes2Func attributes2 = nullptr;
  const HBA_UINT32 count = e.GetNumberOfAdaptersHandler();
  for (HBA_UINT32 i = 0; i < count && i < 64; ++i) {
    char name[256] = {};
    if (e.GetAdapterNameHandler(i, name) != HBA_STATUS_OK) continue;
    name[sizeof name - 1] = '\0';
    Adapter adapter;
    adapter.name = name;
    const HBA_HANDLE handle = e.OpenAdapterHandler(name);
    if (handle == 0) continue;
    HBA_ADAPTERATTRIBUTES attributes{};
    if (e.GetAdapterAttributesHandler != nullptr && e.GetAdapterAttributesHandler(handle, &attributes) == 0) {
      adapter.nodeWwn = attributes.NodeWWN;
      adapter.subsystemId = attributes.VendorSpecificID;
      for (HBA_UINT32 port = 0; port < attributes.NumberOfPorts; ++port) {
        HBA_PORTATTRIBUTES portAttributes{};
        HBA_PORTSTATISTICS statistics{};
        if (e.GetAdapterPortAttributesHandler != nullptr)
          e.GetAdapterPortAttributesHandler(handle, port, &portAttributes);
        if (e.GetPortStatisticsHandler != nullptr) e.GetPortStatisticsHandler(handle, port, &statistics);
      }
    }
    if (library.path.find(VendorOf(adapter.name).keyword) != std::string::npos &&
        (attributes2 != nullptr || Symbol(library.handle, "ZVRFC_GetAdapterAttributes2", attributes2))) {
      ZVRFC_ADAPTERATTRIBUTES2 block{};
      if (attributes2(handle, &block) == HBA_STATUS_OK &&
          std::memcmp(block.Attributes.NodeWWN.wwn, adapter.nodeWwn.wwn, 8) == 0) {
        adapter.subsystemId = block.SubsystemId;
        adapter.bus = block.PciBus;
        adapter.function = block.PciFunction;
        adapter.domain = block.PciDomain;
        adapter.hasPci = true;
      }
    }
    if (e.CloseAdapterHandler != nullptr) e.CloseAdapterHandler(handle);
    adapters.push_back(adapter);
  }
}

// The vendor library's blocks for the adapters that no HBA library could
// give them for: the library is loaded once and each of its adapters read once.
void ReadVendorLibrary(const Vendor& vendor, std::vector<Adapter>& adapters) {
  std::map<std::string, Adapter*> wanted;
  for (Adapter& adapter : adapters) {
    if (!adapter.hasPci && &VendorOf(adapter.name) == &vendor) wanted[WwnKey(adapter.nodeWwn)] = &adapter;
  }
  if (wanted.empty()) return;
  void* library = nullptr;
  for (const char* file : vendor.files) {
    if ((library = dlopen(file, RTLD_LAZY)) != nullptr) break;
  }
  if (library == nullptr) return;
  ZVRFC_LoadLibraryFunc load = nullptr;
  ZVRFC_GetNumberOfAdaptersFunc count = nullptr;
  ZVRFC_GetAdapterNameFunc getName = nullptr;
  ZVRFC_OpenAdapterFunc open = nullptr;
  ZVRFC_GetAdapterAttributes2Func attributes2 = nullptr;
  ZVRFC_CloseAdapterFunc closeAdapter = nullptr;
  ZVRFC_FreeLibraryFunc freeLibrary = nullptr;
  if (Symbol(library, "ZVRFC_LoadLibrary", load) && Symbol(library, "ZVRFC_GetNumberOfAdapters", count) &&
      Symbol(library, "ZVRFC_GetAdapterName", getName) && Symbol(library, "ZVRFC_OpenAdapter", open) &&
      Symbol(library, "ZVRFC_GetAdapterAttributes2", attributes2) &&
      Symbol(library, "ZVRFC_CloseAdapter", closeAdapter) && Symbol(library, "ZVRFC_FreeLibrary", freeLibrary) &&
      load() == HBA_STATUS_OK) {
    const HBA_INT32 n = count();
    for (HBA_INT32 i = 0; i < n; ++i) {
      char name[1024] = {};
      if (getName(static_cast<HBA_UINT32>(i), name) != HBA_STATUS_OK) continue;
      name[sizeof name - 1] = '\0';
      const HBA_HANDLE handle = open(name);
      if (handle == 0) continue;
      ZVRFC_ADAPTERATTRIBUTES2 block{};
      if (attributes2(handle, &block) == HBA_STATUS_OK) {
        auto it = wanted.find(WwnKey(block.Attributes.NodeWWN));
        if (it != wanted.end() && !it->second->hasPci) {
          Adapter& adapter = *it->second;
          adapter.subsystemId = block.SubsystemId;
          adapter.bus = block.PciBus;
          adapter.function = block.PciFunction;
          adapter.domain = block.PciDomain;
          adapter.hasPci = true;
        }
      }
      closeAdapter(handle);
    }
    freeLibrary();
  }
  dlclose(library);
}

// Every directory below `dir` that holds a subsystem_vendor file, in the order
// of a depth-first walk that does not follow symbolic links.
void WalkSysfs(const std::string& dir, std::vector<std::string>& found) {
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) return;
  std::vector<std::string> subdirs;
  while (dirent* entry = readdir(stream)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (entry->d_type == DT_DIR) {
      subdirs.push_back(dir + "/" + name);
    } else if (std::strcmp(name, "subsystem_vendor") == 0) {
      found.push_back(dir);
    }
  }
  closedir(stream);
  for (const std::string& subdir : subdirs) WalkSysfs(subdir, found);
}

// True when `path` holds, in any letter case, "DDDD:BB:" followed by word
// characters, "." and the function in hex: the PCI address of the adapter.
bool HasAddress(const std::string& path, const Adapter& adapter) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%.4x:%.2x:", unsigned{adapter.domain}, unsigned{adapter.bus});
  char function[8];
  std::snprintf(function, sizeof function, ".%x", unsigned{adapter.function});
  const size_t prefixLength = std::strlen(prefix);
  const size_t functionLength = std::strlen(function);
  for (size_t at = 0; at + prefixLength <= path.size(); ++at) {
    if (strncasecmp(path.c_str() + at, prefix, prefixLength) != 0) continue;
    size_t p = at + prefixLength;
    while (p < path.size() && (std::isalnum(static_cast<unsigned char>(path[p])) || path[p] == '_')) ++p;
    if (path.size() - p >= functionLength && strncasecmp(path.c_str() + p, function, functionLength) == 0) return true;
  }
  return false;
}

bool ReadHex(const std::string& path, unsigned& value) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  const bool read = std::fscanf(file, "%x", &value) == 1;
  std::fclose(file);
  return read;
}

void FindPci(const std::vector<std::string>& directories, Adapter& adapter) {
  const unsigned subsystemVendor = adapter.subsystemId & 0xFFFF;
  const unsigned subsystemDevice = adapter.subsystemId >> 16;
  for (const std::string& dir : directories) {
    if (!HasAddress(dir, adapter)) continue;
    unsigned sv = 0;
    unsigned sd = 0;
    if (!ReadHex(dir + "/subsystem_vendor", sv) || !ReadHex(dir + "/subsystem_device", sd)) continue;
    if ((sv != subsystemVendor && sv != subsystemDevice) || (sd != subsystemVendor && sd != subsystemDevice)) continue;
    if (ReadHex(dir + "/vendor", adapter.vendorId) && ReadHex(dir + "/device", adapter.deviceId)) {
      adapter.pciFound = true;
      return;
    }
  }
}

}  // namespace

int main() {
  std::vector<Library> libraries;
  if (!ReadHbaConf(libraries)) return 1;
  std::vector<Adapter> adapters;
  for (Library& library : libraries) ReadLibrary(library, adapters);
  for (const Vendor& vendor : kVendors) ReadVendorLibrary(vendor, adapters);

  std::vector<std::string> directories;
  WalkSysfs("/sys", directories);
  int found = 0;
  for (Adapter& adapter : adapters) {
    FindPci(directories, adapter);
    if (adapter.pciFound) ++found;
  }
  std::printf("adapters=%zu pci_found=%d\n", adapters.size(), found);
  return 0;
}
