// SPDX-License-Identifier: Apache-2.0
// The simulated server's scenario: a small "key = value" text that describes
// the HBA libraries, the vendor libraries and the adapters of one server.
// Shared by the simulated library and the layout tool; the format is
// documented in simserver/README.md. Parsing never throws and never exits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fcsim {

// Calls that a scenario can make fail for one adapter ("fail = ...").
enum FailFlag : uint32_t {
  kFailName = 1u << 0,              // HBA GetAdapterName
  kFailOpen = 1u << 1,              // HBA OpenAdapter returns 0
  kFailAttributes = 1u << 2,        // HBA GetAdapterAttributes
  kFailVendorName = 1u << 3,        // ZVRFC_GetAdapterName
  kFailVendorOpen = 1u << 4,        // ZVRFC_OpenAdapter returns 0
  kFailVendorAttributes = 1u << 5,  // ZVRFC_GetAdapterAttributes2
};

enum class Registration { kOk, kFail, kVersion0, kLoadFail };
enum class ReleaseFile { kNone, kRedHat, kSuse };
// Which vendor's package the package directory holds: its flash engine, its
// images, and the defaults of the adapters.
enum class PackageKind { kBrocade, kQLogic, kEmulex };

// The entry points every copy of the simulated library exports, which
// "missing = ..." may take away from one copy.
extern const char* const kExportedSymbols[8];

struct LibrarySection {
  std::string name;  // the section title after "library": the hba.conf name
  std::string file;  // absolute path on the simulated server
  Registration registration = Registration::kOk;
  bool autoCount = true;
  int64_t adapterCount = 0;  // used when !autoCount; may be any 32-bit value
  std::vector<std::string> missing;  // exported entry points this copy lacks
  uint32_t openNameRead = 0;  // OpenAdapter reads this many bytes of the name; 0: up to its NUL
};

struct VendorSection {
  std::string file;
  bool loadFails = false;
  bool autoCount = true;     // ZVRFC_GetNumberOfAdapters: every adapter of the scenario...
  int64_t adapterCount = 0;  // ...or this, any 32-bit value
  std::vector<std::string> missing;
};

struct PciAddress {
  uint32_t domain = 0;
  uint32_t bus = 0;
  uint32_t device = 0;
  uint32_t function = 0;
};

struct Adapter {
  int library = -1;  // index into Scenario::libraries
  std::string name, model, optionRom, firmware, driverVersion, manufacturer, serial,
      modelDescription, hardwareVersion, nodeSymbolicName, driverName;
  uint8_t nodeWwn[8] = {};
  uint32_t vendorSpecificId = 0;
  PciAddress pci;
  std::vector<PciAddress> bridges;  // the bridges above it in sysfs, outermost first
  uint16_t vendorId = 0, deviceId = 0;
  uint16_t subsystemVendorId = 0, subsystemDeviceId = 0;
  uint32_t ports = 0;                        // NumberOfPorts as reported
  int64_t readablePorts = -1;                // ports below this read; -1: all of them
  bool unterminatedName = false;             // names fill the caller's buffer without a NUL
  uint32_t fail = 0;                         // FailFlag bits
  std::vector<uint32_t> failedPorts;         // "portN": port attributes fail
  std::vector<uint32_t> failedStatistics;    // "statsN": port statistics fail
  std::vector<int> unavailableCounters;      // statistics counters reported as -1
};

// The Emulex kit's name when the scenario does not give one.
extern const char kDefaultKit[];

// Where a stand-in flash leaves the adapters it wrote, on the server: the
// scenario with their new versions, which the library reads in place of
// /etc/fcsim/scenario, and the Emulex kit's query lines, which the kit's
// query prints in place of its own.
extern const char kFlashedScenarioPath[];
extern const char kFlashedQueryPath[];

struct Scenario {
  ReleaseFile releaseFile = ReleaseFile::kNone;
  std::string release;
  PackageKind package = PackageKind::kBrocade;
  int engineExit = 0;
  int engineSignal = 0;   // when not 0 the stand-in engine sends this signal...
  bool signalToShell = false;  // ...to the shell that runs it instead of to itself
  int engineSleep = 0;    // seconds a stand-in flash waits after recording its call
  bool engineHold = false;  // a stand-in flash waits until the test releases it (engine-hold)
  bool engineWrites = true;  // a flash that exits 0 writes the package's versions into the adapters
  bool firmwareAtReset = false;  // what a flash writes takes effect only at the next reset (fcsim-reboot)
  std::string reference;  // as written; relative to the scenario file
  std::string kit = kDefaultKit;        // Emulex kit directory and archive stem; "" for no kit
  std::vector<std::string> queryLines;  // what the Emulex kit's query prints, one entry per line
  std::vector<LibrarySection> libraries;
  std::vector<VendorSection> vendors;
  std::vector<Adapter> adapters;  // in scenario order
};

// Parses `text`. On failure returns false and sets `error` to
// "line N: what is wrong"; `out` is then unspecified.
[[nodiscard]] bool ParseScenario(const std::string& text, Scenario& out, std::string& error);

// Reads a whole file; false when it cannot be opened or read.
[[nodiscard]] bool ReadWholeFile(const std::string& path, std::string& text);

// The names of the 15 statistics counters, in block order, as "stats-unavailable" takes them.
extern const char* const kCounterNames[15];

// "0000:05:00.0" for an address, lower-case hex.
std::string FormatPci(const PciAddress& address);

// True when `path` survives the HBA library list's file-name filter unchanged
// (only letters, digits, "_", "." and "/").
bool IsHbaConfSafePath(const std::string& path);

}  // namespace fcsim
