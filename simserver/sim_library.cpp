// SPDX-License-Identifier: Apache-2.0
// The simulated management library. One shared object plays every HBA API
// library and every vendor management library of a scenario: each copy on the
// simulated server knows which one it is by its own file name.
//
// The scenario is read from $FCSIM_SCENARIO, else from what a stand-in flash
// left in /var/lib/fcsim/scenario, else /etc/fcsim/scenario, and
// read again whenever the caller (re)loads the library and the file has
// changed, so one process can use several scenarios. The object is linked
// never to be unmapped (see CMakeLists.txt); the state of a load hangs off one
// constant-initialised owner that its FreeLibrary releases, the last parse is
// kept for the next load, and no call lets an exception escape.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "fcaccess/hba_api.h"
#include "simserver/scenario.h"

namespace {

// Handles are 0x100 + the adapter's scenario index: non-zero, inside the low
// 16 bits the callers keep, and the same for the HBA and the ZVRFC side, so a
// library's own HBA handle also works with its ZVRFC_GetAdapterAttributes2.
constexpr HBA_HANDLE kHandleBase = 0x100;

struct State {
  std::shared_ptr<const fcsim::Scenario> scenario = std::make_shared<const fcsim::Scenario>();
  bool valid = false;  // the scenario was read and parsed
  int library = -1;    // the [library] section of this file, or -1
  int vendor = -1;     // the [vendor-library] section of this file, or -1
};

std::unique_ptr<State> g_state;  // constant-initialised; released by FreeLibrary

// The last scenario parsed, with the identity of its file. The program unloads
// and reloads its libraries once per adapter on some routes; parsing the same
// unchanged file again each time would make the simulation, not the program,
// dominate what a run costs in-process.
struct ParsedScenario {
  std::string path;
  struct stat identity;
  std::shared_ptr<const fcsim::Scenario> scenario;
};
std::unique_ptr<ParsedScenario> g_parsed;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Parses the scenario at `path`, or reuses the last parse when the file has not
// changed since. False with the reason in `error`.
bool ParseScenarioFile(const std::string& path, std::shared_ptr<const fcsim::Scenario>& out, std::string& error) {
  struct stat identity {};
  const bool known = stat(path.c_str(), &identity) == 0;
  if (known && g_parsed && g_parsed->path == path && SameFile(g_parsed->identity, identity)) {
    out = g_parsed->scenario;
    return true;
  }
  std::string text;
  if (!fcsim::ReadWholeFile(path, text)) {
    error = "cannot read it";
    return false;
  }
  auto parsed = std::make_shared<fcsim::Scenario>();
  if (!fcsim::ParseScenario(text, *parsed, error)) return false;
  out = parsed;
  if (known) g_parsed.reset(new (std::nothrow) ParsedScenario{path, identity, out});
  return true;
}

std::string OwnBasename() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&OwnBasename), &info) == 0 || info.dli_fname == nullptr) return "";
  const char* slash = strrchr(info.dli_fname, '/');
  return slash != nullptr ? slash + 1 : info.dli_fname;
}

std::string BasenameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads the scenario anew. A missing or broken scenario leaves a state with no
// adapters whose load calls fail, and says why on standard error.
void Reload() noexcept {
  g_state.reset(new (std::nothrow) State);
  if (!g_state) return;
  const char* env = getenv("FCSIM_SCENARIO");
  // After a stand-in flash the server's adapters are what it wrote.
  struct stat flashed {};
  std::string path = env != nullptr && env[0] != '\0'                       ? env
                     : stat(fcsim::kFlashedScenarioPath, &flashed) == 0 ? fcsim::kFlashedScenarioPath
                                                                         : "/etc/fcsim/scenario";
  std::string error;
  if (!ParseScenarioFile(path, g_state->scenario, error)) {
    fprintf(stderr, "fcsim: scenario %s: %s\n", path.c_str(), error.c_str());
    return;
  }
  g_state->valid = true;
  std::string self = OwnBasename();
  const fcsim::Scenario& s = *g_state->scenario;
  for (size_t i = 0; i < s.libraries.size() && g_state->library < 0; ++i) {
    if (BasenameOf(s.libraries[i].file) == self) g_state->library = static_cast<int>(i);
  }
  for (size_t i = 0; i < s.vendors.size() && g_state->vendor < 0; ++i) {
    if (BasenameOf(s.vendors[i].file) == self) g_state->vendor = static_cast<int>(i);
  }
}

State* Current() noexcept {
  if (!g_state) Reload();
  return g_state.get();
}

const fcsim::LibrarySection* OwnLibrary(State* st) {
  return st != nullptr && st->library >= 0 ? &st->scenario->libraries[st->library] : nullptr;
}

// The n-th adapter (0-based) that this file reports as an HBA library.
const fcsim::Adapter* OwnAdapter(State* st, uint32_t n) {
  if (OwnLibrary(st) == nullptr) return nullptr;
  for (const fcsim::Adapter& a : st->scenario->adapters) {
    if (a.library == st->library && n-- == 0) return &a;
  }
  return nullptr;
}

// The adapter behind a handle; as an HBA library only its own adapters count.
const fcsim::Adapter* ByHandle(State* st, HBA_HANDLE handle, bool ownOnly) {
  if (st == nullptr || handle < kHandleBase) return nullptr;
  size_t index = handle - kHandleBase;
  if (index >= st->scenario->adapters.size()) return nullptr;
  const fcsim::Adapter& a = st->scenario->adapters[index];
  if (ownOnly && (st->library < 0 || a.library != st->library)) return nullptr;
  return &a;
}

HBA_HANDLE HandleOf(State* st, const fcsim::Adapter& a) {
  return kHandleBase + static_cast<HBA_HANDLE>(&a - st->scenario->adapters.data());
}

bool Listed(const std::vector<uint32_t>& list, uint32_t value) {
  for (uint32_t v : list) {
    if (v == value) return true;
  }
  return false;
}

// An adapter's name as GetAdapterName writes it into a caller's buffer of
// `size` bytes: terminated and cut to fit, or, for "name-buffer = full", the
// name repeated over every byte with no NUL anywhere, as a faulty library might.
void PutName(char* buffer, size_t size, const fcsim::Adapter& a) {
  if (!a.unterminatedName) {
    snprintf(buffer, size, "%s", a.name.c_str());
    return;
  }
  const std::string& name = a.name.empty() ? std::string("X") : a.name;
  for (size_t i = 0; i < size; ++i) buffer[i] = name[i % name.size()] != '\0' ? name[i % name.size()] : 'X';
}

// Port attributes and statistics exist for ports below this; the adapter may
// report more ("readable-ports" below "ports").
uint64_t ReadablePorts(const fcsim::Adapter& a) {
  return a.readablePorts >= 0 ? static_cast<uint64_t>(a.readablePorts) : a.ports;
}

// Copies a text into a fixed field, cut to fit and always terminated.
template <size_t N>
void Put(char (&field)[N], const std::string& text) {
  snprintf(field, N, "%s", text.c_str());
}

void FillAttributes(const fcsim::Adapter& a, HBA_ADAPTERATTRIBUTES* out) {
  memset(out, 0, sizeof *out);
  Put(out->Manufacturer, a.manufacturer);
  Put(out->SerialNumber, a.serial);
  Put(out->Model, a.model);
  Put(out->ModelDescription, a.modelDescription);
  memcpy(out->NodeWWN.wwn, a.nodeWwn, 8);
  Put(out->NodeSymbolicName, a.nodeSymbolicName);
  Put(out->HardwareVersion, a.hardwareVersion);
  Put(out->DriverVersion, a.driverVersion);
  Put(out->OptionROMVersion, a.optionRom);
  Put(out->FirmwareVersion, a.firmware);
  out->VendorSpecificID = a.vendorSpecificId;
  out->NumberOfPorts = a.ports;
  Put(out->DriverName, a.driverName);
}

// ---- HBA API entry points (reached through the registered table) ----

HBA_UINT32 SimGetVersion() {
  const fcsim::LibrarySection* lib = OwnLibrary(Current());
  return lib != nullptr && lib->registration == fcsim::Registration::kVersion0 ? 0 : 2;
}

HBA_STATUS SimLoadLibrary() {
  Reload();
  State* st = Current();
  const fcsim::LibrarySection* lib = OwnLibrary(st);
  if (st == nullptr || !st->valid) return HBA_STATUS_ERROR;
  return lib != nullptr && lib->registration == fcsim::Registration::kLoadFail ? HBA_STATUS_ERROR : HBA_STATUS_OK;
}

HBA_STATUS SimFreeLibrary() {
  g_state.reset();
  return HBA_STATUS_OK;
}

HBA_UINT32 SimGetNumberOfAdapters() {
  State* st = Current();
  const fcsim::LibrarySection* lib = OwnLibrary(st);
  if (lib == nullptr) return 0;
  if (!lib->autoCount) return static_cast<HBA_UINT32>(lib->adapterCount);
  HBA_UINT32 count = 0;
  while (OwnAdapter(st, count) != nullptr) ++count;
  return count;
}

HBA_STATUS SimGetAdapterName(HBA_UINT32 index, char* name) {
  const fcsim::Adapter* a = OwnAdapter(Current(), index);
  if (a == nullptr) return HBA_STATUS_ERROR_ILLEGAL_INDEX;
  if (name == nullptr) return HBA_STATUS_ERROR_ARG;
  if ((a->fail & fcsim::kFailName) != 0) return HBA_STATUS_ERROR;
  PutName(name, 256, *a);
  return HBA_STATUS_OK;
}

// A library that reads a fixed number of bytes of the name it is given (as
// some do): it copies them all and refuses a name whose bytes after its NUL are
// not zero, which is what a caller's shorter buffer shows (under the
// sanitizers the copy itself is reported).
bool NameReadWhole(const fcsim::LibrarySection* library, const char* name) {
  if (library == nullptr || library->openNameRead == 0) return true;
  std::string bytes(library->openNameRead, '\0');
  memcpy(&bytes[0], name, bytes.size());
  const size_t end = bytes.find('\0');
  if (end == std::string::npos || bytes.find_first_not_of('\0', end) != std::string::npos) {
    fprintf(stderr, "fcsim: OpenAdapter read %u bytes of the name: not zero after its end\n",
            static_cast<unsigned>(bytes.size()));
    return false;
  }
  return true;
}

HBA_HANDLE SimOpenAdapter(char* name) {
  State* st = Current();
  if (name == nullptr) return 0;
  if (!NameReadWhole(OwnLibrary(st), name)) return 0;
  for (uint32_t i = 0; const fcsim::Adapter* a = OwnAdapter(st, i); ++i) {
    if (a->name == name) return (a->fail & fcsim::kFailOpen) != 0 ? 0 : HandleOf(st, *a);
  }
  return 0;
}

void SimCloseAdapter(HBA_HANDLE) {}

HBA_STATUS SimGetAdapterAttributes(HBA_HANDLE handle, HBA_ADAPTERATTRIBUTES* out) {
  const fcsim::Adapter* a = ByHandle(Current(), handle, true);
  if (a == nullptr) return HBA_STATUS_ERROR_INVALID_HANDLE;
  if (out == nullptr) return HBA_STATUS_ERROR_ARG;
  if ((a->fail & fcsim::kFailAttributes) != 0) return HBA_STATUS_ERROR;
  FillAttributes(*a, out);
  return HBA_STATUS_OK;
}

HBA_STATUS SimGetAdapterPortAttributes(HBA_HANDLE handle, HBA_UINT32 port, HBA_PORTATTRIBUTES* out) {
  const fcsim::Adapter* a = ByHandle(Current(), handle, true);
  if (a == nullptr) return HBA_STATUS_ERROR_INVALID_HANDLE;
  if (port >= ReadablePorts(*a)) return HBA_STATUS_ERROR_ILLEGAL_INDEX;
  if (out == nullptr) return HBA_STATUS_ERROR_ARG;
  if (Listed(a->failedPorts, port)) return HBA_STATUS_ERROR;
  memset(out, 0, sizeof *out);
  memcpy(out->NodeWWN.wwn, a->nodeWwn, 8);
  memcpy(out->PortWWN.wwn, a->nodeWwn, 8);
  out->PortWWN.wwn[0] = static_cast<HBA_UINT8>(0x10 + port);
  out->PortFcId = 0x010100 + port;
  out->PortType = 5;       // N_Port
  out->PortState = 2;      // online
  out->PortSupportedClassofService = 8;
  out->PortSupportedSpeed = 0x1a;  // 2, 4 and 8 Gbit
  out->PortSpeed = 0x10;           // 8 Gbit
  out->PortMaxFrameSize = 2048;
  snprintf(out->PortSymbolicName, sizeof out->PortSymbolicName, "%s port %u", a->name.c_str(), port);
  snprintf(out->OSDeviceName, sizeof out->OSDeviceName, "/sys/class/scsi_host/host%u", port);
  memcpy(out->FabricName.wwn, a->nodeWwn, 8);
  out->FabricName.wwn[0] = 0x10;
  out->FabricName.wwn[1] = 0xff;
  out->NumberofDiscoveredPorts = 0;
  return HBA_STATUS_OK;
}

HBA_STATUS SimGetPortStatistics(HBA_HANDLE handle, HBA_UINT32 port, HBA_PORTSTATISTICS* out) {
  const fcsim::Adapter* a = ByHandle(Current(), handle, true);
  if (a == nullptr) return HBA_STATUS_ERROR_INVALID_HANDLE;
  if (port >= ReadablePorts(*a)) return HBA_STATUS_ERROR_ILLEGAL_INDEX;
  if (out == nullptr) return HBA_STATUS_ERROR_ARG;
  if (Listed(a->failedStatistics, port)) return HBA_STATUS_ERROR;
  // Counter k of port p reads 1000 * (p + 1) + k, so every counter is distinct.
  HBA_INT64 counters[15];
  for (int k = 0; k < 15; ++k) counters[k] = 1000 * (static_cast<HBA_INT64>(port) + 1) + k;
  for (int k : a->unavailableCounters) counters[k] = -1;
  static_assert(sizeof counters == sizeof(HBA_PORTSTATISTICS), "counters in block order");
  memcpy(out, counters, sizeof counters);
  return HBA_STATUS_OK;
}

// ---- vendor management library side: every adapter of the scenario ----

const fcsim::VendorSection* OwnVendor(State* st) {
  return st != nullptr && st->vendor >= 0 ? &st->scenario->vendors[st->vendor] : nullptr;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HBA_STATUS HBA_RegisterLibrary(HBA_ENTRYPOINTS* entryPoints) {
  Reload();
  State* st = Current();
  if (entryPoints == nullptr || st == nullptr || !st->valid) return HBA_STATUS_ERROR;
  const fcsim::LibrarySection* lib = OwnLibrary(st);
  if (lib != nullptr && lib->registration == fcsim::Registration::kFail) return HBA_STATUS_ERROR;
  memset(entryPoints, 0, sizeof *entryPoints);
  entryPoints->GetVersionHandler = SimGetVersion;
  entryPoints->LoadLibraryHandler = SimLoadLibrary;
  entryPoints->FreeLibraryHandler = SimFreeLibrary;
  entryPoints->GetNumberOfAdaptersHandler = SimGetNumberOfAdapters;
  entryPoints->GetAdapterNameHandler = SimGetAdapterName;
  entryPoints->OpenAdapterHandler = SimOpenAdapter;
  entryPoints->CloseAdapterHandler = SimCloseAdapter;
  entryPoints->GetAdapterAttributesHandler = SimGetAdapterAttributes;
  entryPoints->GetAdapterPortAttributesHandler = SimGetAdapterPortAttributes;
  entryPoints->GetPortStatisticsHandler = SimGetPortStatistics;
  return HBA_STATUS_OK;
}

__attribute__((visibility("default"))) HBA_STATUS ZVRFC_LoadLibrary(void) {
  Reload();
  State* st = Current();
  if (st == nullptr || !st->valid) return HBA_STATUS_ERROR;
  const fcsim::VendorSection* vendor = OwnVendor(st);
  return vendor != nullptr && vendor->loadFails ? HBA_STATUS_ERROR : HBA_STATUS_OK;
}

__attribute__((visibility("default"))) HBA_INT32 ZVRFC_GetNumberOfAdapters(void) {
  State* st = Current();
  if (st == nullptr) return 0;
  const fcsim::VendorSection* vendor = OwnVendor(st);
  if (vendor != nullptr && !vendor->autoCount) return static_cast<HBA_INT32>(vendor->adapterCount);
  return static_cast<HBA_INT32>(st->scenario->adapters.size());
}

__attribute__((visibility("default"))) HBA_STATUS ZVRFC_GetAdapterName(HBA_UINT32 index, char* name) {
  State* st = Current();
  if (st == nullptr || index >= st->scenario->adapters.size()) return HBA_STATUS_ERROR_ILLEGAL_INDEX;
  if (name == nullptr) return HBA_STATUS_ERROR_ARG;
  const fcsim::Adapter& a = st->scenario->adapters[index];
  if ((a.fail & fcsim::kFailVendorName) != 0) return HBA_STATUS_ERROR;
  PutName(name, 1024, a);
  return HBA_STATUS_OK;
}

__attribute__((visibility("default"))) HBA_HANDLE ZVRFC_OpenAdapter(char* name) {
  State* st = Current();
  if (st == nullptr || name == nullptr) return 0;
  for (const fcsim::Adapter& a : st->scenario->adapters) {
    if (a.name == name) return (a.fail & fcsim::kFailVendorOpen) != 0 ? 0 : HandleOf(st, a);
  }
  return 0;
}

__attribute__((visibility("default"))) HBA_STATUS ZVRFC_GetAdapterAttributes2(HBA_HANDLE handle,
                                                                              ZVRFC_ADAPTERATTRIBUTES2* out) {
  State* st = Current();
  const fcsim::Adapter* a = ByHandle(st, handle, false);
  if (a == nullptr) return HBA_STATUS_ERROR_INVALID_HANDLE;
  if (out == nullptr) return HBA_STATUS_ERROR_ARG;
  if ((a->fail & fcsim::kFailVendorAttributes) != 0) return HBA_STATUS_ERROR;
  memset(out, 0, sizeof *out);
  FillAttributes(*a, &out->Attributes);
  out->SubsystemId = static_cast<HBA_UINT32>(a->subsystemVendorId) |
                     (static_cast<HBA_UINT32>(a->subsystemDeviceId) << 16);
  out->PciBus = static_cast<HBA_UINT8>(a->pci.bus);
  out->PciFunction = static_cast<HBA_UINT8>(a->pci.function);
  out->PciDomain = static_cast<HBA_UINT8>(a->pci.domain);
  return HBA_STATUS_OK;
}

__attribute__((visibility("default"))) void ZVRFC_CloseAdapter(HBA_HANDLE) {}

__attribute__((visibility("default"))) HBA_STATUS ZVRFC_FreeLibrary(void) {
  g_state.reset();
  return HBA_STATUS_OK;
}

}  // extern "C"
