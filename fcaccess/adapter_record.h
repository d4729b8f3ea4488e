// SPDX-License-Identifier: Apache-2.0
// What the system knows of one Fibre Channel adapter (FcHbaAdapter) and of its
// ports (FcHbaPort), read through the HBA API front; the WWN text form and the
// trimming applied to library texts.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "fcaccess/hba_api.h"

constexpr int kPortCounters = 15;

class FcHbaAdapter;

class FcHbaPort {
 public:
  FcHbaPort() = default;
  FcHbaPort(const FcHbaPort&) = default;
  FcHbaPort& operator=(const FcHbaPort&) = default;
  virtual ~FcHbaPort() = default;

  const HBA_WWN& PortWwn() const { return m_portWwn; }
  HBA_UINT32 PortFcId() const { return m_portFcId; }
  HBA_UINT32 PortType() const { return m_portType; }
  HBA_UINT32 PortState() const { return m_portState; }
  std::string PortSymbolicName() const { return m_portSymbolicName; }
  std::string OsDeviceName() const { return m_osDeviceName; }
  HBA_UINT32 SupportedSpeeds() const { return m_supportedSpeeds; }
  HBA_UINT32 Speed() const { return m_speed; }
  HBA_UINT32 MaxFrameSize() const { return m_maxFrameSize; }
  const HBA_WWN& FabricName() const { return m_fabricName; }
  std::string FabricNameText() const;
  HBA_UINT32 PortIndex() const { return m_portIndex; }
  const HBA_FC4TYPES& ActiveFc4Types() const { return m_activeFc4Types; }
  const HBA_FC4TYPES& SupportedFc4Types() const { return m_supportedFc4Types; }
  // The 15 counters in the standard's order; 0 where the library had none.
  const HBA_INT64* Statistics() const { return m_statistics; }

 private:
  friend int ReadAdapterAttributes(FcHbaAdapter& adapter);

  HBA_WWN m_portWwn = {};
  HBA_UINT32 m_portFcId = 0;
  HBA_UINT32 m_portType = 1;
  HBA_UINT32 m_portState = 1;
  std::string m_portSymbolicName = "Undefined";
  std::string m_osDeviceName = "Undefined";
  HBA_UINT32 m_supportedSpeeds = 0;
  HBA_UINT32 m_speed = 0;
  HBA_UINT32 m_maxFrameSize = 0;
  HBA_WWN m_fabricName = {};
  HBA_UINT32 m_portIndex = 0;
  HBA_FC4TYPES m_activeFc4Types = {};
  HBA_FC4TYPES m_supportedFc4Types = {};
  HBA_INT64 m_statistics[kPortCounters] = {};
};

// Texts start as "Undefined", numbers and WWNs as 0. Destroying a record frees
// every loaded HBA library (FreeHbaLibraries), so the enumeration keeps its
// records until the process ends.
class FcHbaAdapter {
 public:
  FcHbaAdapter() = default;
  FcHbaAdapter(const FcHbaAdapter&) = delete;
  FcHbaAdapter& operator=(const FcHbaAdapter&) = delete;
  virtual ~FcHbaAdapter();

  HBA_UINT32 Index() const { return m_index; }
  void SetIndex(HBA_UINT32 index) { m_index = index; }
  const std::vector<FcHbaPort>& Ports() const { return m_ports; }
  std::string Name() const { return m_name; }
  std::string Manufacturer() const { return m_manufacturer; }
  std::string SerialNumber() const { return m_serialNumber; }
  std::string Model() const { return m_model; }
  std::string ModelDescription() const { return m_modelDescription; }
  const HBA_WWN& NodeWwn() const { return m_nodeWwn; }
  std::string NodeSymbolicName() const { return m_nodeSymbolicName; }
  std::string HardwareVersion() const { return m_hardwareVersion; }
  std::string DriverVersion() const { return m_driverVersion; }
  std::string OptionRomVersion() const { return m_optionRomVersion; }
  std::string FirmwareVersion() const { return m_firmwareVersion; }
  HBA_UINT32 NumberOfPorts() const { return m_numberOfPorts; }
  std::string DriverName() const { return m_driverName; }
  // Low 16 bits: PCI subsystem vendor id; high 16 bits: subsystem device id
  // (the HBA API vendor-specific id until the vendor library finds the adapter).
  HBA_UINT32 SubsystemId() const { return m_subsystemId; }
  HBA_UINT8 PciBus() const { return m_pciBus; }
  HBA_UINT8 PciFunction() const { return m_pciFunction; }
  HBA_UINT8 PciDomain() const { return m_pciDomain; }

 private:
  friend int ReadAdapterAttributes(FcHbaAdapter& adapter);
  friend int ReadVendorAttributes(FcHbaAdapter& adapter);

  HBA_UINT32 m_index = 0;
  std::vector<FcHbaPort> m_ports;
  std::string m_name = "Undefined";
  std::string m_manufacturer = "Undefined";
  std::string m_serialNumber = "Undefined";
  std::string m_model = "Undefined";
  std::string m_modelDescription = "Undefined";
  HBA_WWN m_nodeWwn = {};
  std::string m_nodeSymbolicName = "Undefined";
  std::string m_hardwareVersion = "Undefined";
  std::string m_driverVersion = "Undefined";
  std::string m_optionRomVersion = "Undefined";
  std::string m_firmwareVersion = "Undefined";
  HBA_UINT32 m_numberOfPorts = 0;
  std::string m_driverName = "Undefined";
  HBA_UINT32 m_subsystemId = 0;
  HBA_UINT8 m_pciBus = 0;
  HBA_UINT8 m_pciFunction = 0;
  HBA_UINT8 m_pciDomain = 0;
  std::mutex m_lock;  // held for the whole of ReadAdapterAttributes
};

enum { kReadComplete = 0, kReadIncomplete = 1 };

// The most ports a read asks a library for. NumberOfPorts comes from the
// library unchecked; a faulty one reporting 0xFFFFFFFF would otherwise have the
// read walk four billion port indices. Real adapters have a handful.
constexpr HBA_UINT32 kMaxPortsRead = 64;

// Reads the adapter at its index (name, attributes, every port and its
// statistics) through the HBA API front, under the record's lock. A port whose
// attributes fail is left out; a statistics counter of -1 stays 0. Ports past
// the first kMaxPortsRead are not read, which makes the read incomplete.
// kReadIncomplete when any step failed; what was not read keeps its default.
int ReadAdapterAttributes(FcHbaAdapter& adapter);

// "%02X:%02X:...": eight upper-case hex bytes joined by ":" (23 characters).
std::string FormatWwn(const HBA_WWN& wwn);

// In place: drops trailing characters outside "!".."}" (never the first
// character), then folds every run of spaces into one space.
void TrimAttribute(char* text);

const char* PortSpeedText(HBA_UINT32 speeds);
const char* PortStateText(HBA_UINT32 state);
const char* PortTypeText(HBA_UINT32 type);
