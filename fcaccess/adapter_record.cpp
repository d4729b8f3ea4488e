// SPDX-License-Identifier: Apache-2.0
#include "fcaccess/adapter_record.h"

#include <cstdio>
#include <cstring>

#include "fcaccess/hba_library_table.h"

namespace {

// A text field of a library block, which a faulty library may leave without
// its NUL.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  // The length is bounded by the array, so a field filled to its last byte yields N characters and
  // no read beyond it.
  return std::string(field, strnlen(field, N));
}

template <std::size_t N>
void TrimField(char (&field)[N]) {
  // TrimAttribute measures with strlen, so a terminator is forced first, at the cost of the
  // field's last byte.
  field[N - 1] = '\0';
  TrimAttribute(field);
}

}  // namespace

std::string FcHbaPort::FabricNameText() const { return FormatWwn(m_fabricName); }

FcHbaAdapter::~FcHbaAdapter() { FreeHbaLibraries(); }

int ReadAdapterAttributes(FcHbaAdapter& adapter) {
  std::lock_guard<std::mutex> hold(adapter.m_lock);
  char name[256] = {};
  if (HBA_GetAdapterName(adapter.m_index, name) != HBA_STATUS_OK) return kReadIncomplete;
  // Stored before the open, so a record whose adapter cannot be opened still carries its name.
  adapter.m_name = FieldText(name);

  const HBA_HANDLE handle = HBA_OpenAdapter(adapter.m_name.c_str());
  if (handle == 0) return kReadIncomplete;
  HBA_ADAPTERATTRIBUTES block = {};
  if (HBA_GetAdapterAttributes(handle, &block) != HBA_STATUS_OK) {
    // The handle is open from here on, so this early return has to close it; later failures only
    // lower result and reach the close at the end.
    HBA_CloseAdapter(handle);
    return kReadIncomplete;
  }

  int result = kReadComplete;
  // Reading the same record again replaces its ports instead of adding to them.
  adapter.m_ports.clear();
  // Trimming works on the block itself, so it has to come before the copies below. Model,
  // NodeSymbolicName, DriverVersion and DriverName are copied as the library gave them.
  TrimField(block.SerialNumber);
  TrimField(block.ModelDescription);
  TrimField(block.Manufacturer);
  TrimField(block.HardwareVersion);
  TrimField(block.OptionROMVersion);
  TrimField(block.FirmwareVersion);
  adapter.m_manufacturer = FieldText(block.Manufacturer);
  adapter.m_serialNumber = FieldText(block.SerialNumber);
  adapter.m_model = FieldText(block.Model);
  adapter.m_modelDescription = FieldText(block.ModelDescription);
  adapter.m_nodeWwn = block.NodeWWN;
  adapter.m_nodeSymbolicName = FieldText(block.NodeSymbolicName);
  adapter.m_hardwareVersion = FieldText(block.HardwareVersion);
  adapter.m_driverVersion = FieldText(block.DriverVersion);
  adapter.m_optionRomVersion = FieldText(block.OptionROMVersion);
  adapter.m_firmwareVersion = FieldText(block.FirmwareVersion);
  // Keeps the reported number, which can exceed Ports().size() when ports fail or the cap applies.
  adapter.m_numberOfPorts = block.NumberOfPorts;
  adapter.m_driverName = FieldText(block.DriverName);
  adapter.m_subsystemId = block.VendorSpecificID;

  HBA_UINT32 portsToRead = block.NumberOfPorts;
  // A report of 100 ports reads indices 0 to 63 and marks the read incomplete.
  if (portsToRead > kMaxPortsRead) {
    portsToRead = kMaxPortsRead;
    result = kReadIncomplete;
  }
  for (HBA_UINT32 i = 0; i < portsToRead; ++i) {
    HBA_PORTATTRIBUTES attributes = {};
    if (HBA_GetAdapterPortAttributes(handle, i, &attributes) != HBA_STATUS_OK) {
      result = kReadIncomplete;
      continue;
    }
    FcHbaPort port;
    port.m_portWwn = attributes.PortWWN;
    port.m_portFcId = attributes.PortFcId;
    port.m_portType = attributes.PortType;
    port.m_portState = attributes.PortState;
    port.m_portSymbolicName = FieldText(attributes.PortSymbolicName);
    port.m_osDeviceName = FieldText(attributes.OSDeviceName);
    port.m_supportedSpeeds = attributes.PortSupportedSpeed;
    port.m_speed = attributes.PortSpeed;
    port.m_maxFrameSize = attributes.PortMaxFrameSize;
    port.m_fabricName = attributes.FabricName;
    // The library's index, not the position in m_ports: if port 0 fails, port 1 is stored first
    // but keeps index 1.
    port.m_portIndex = i;
    port.m_activeFc4Types = attributes.PortActiveFc4Types;
    port.m_supportedFc4Types = attributes.PortSupportedFc4Types;

    HBA_PORTSTATISTICS statistics = {};
    // A port without statistics is still added, with its counters at 0.
    if (HBA_GetPortStatistics(handle, i, &statistics) != HBA_STATUS_OK) {
      result = kReadIncomplete;
    } else {
      HBA_INT64 counters[kPortCounters];
      // The copy below treats the statistics block as a plain array of 64-bit counters; a block of
      // another size stops the build here.
      static_assert(sizeof counters == sizeof statistics, "15 counters");
      std::memcpy(counters, &statistics, sizeof counters);
      for (int c = 0; c < kPortCounters; ++c) {
        if (counters[c] != -1) port.m_statistics[c] = counters[c];
      }
    }
    adapter.m_ports.push_back(port);
  }
  HBA_CloseAdapter(handle);
  return result;
}

std::string FormatWwn(const HBA_WWN& wwn) {
  // Eight pairs of digits, seven colons and the NUL make exactly 24.
  char text[24];
  const HBA_UINT8* b = wwn.wwn;
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5],
                b[6], b[7]);
  return text;
}

void TrimAttribute(char* text) {
  std::size_t length = std::strlen(text);
  // Stopping at length 1 keeps the first character whatever it is, and leaves an empty text alone.
  while (length > 1) {
    const unsigned char last = static_cast<unsigned char>(text[length - 1]);
    // The range leaves out the space, so trailing blanks go as well as control and non-ASCII
    // bytes.
    if (last >= 0x21 && last <= 0x7D) break;
    text[--length] = '\0';
  }
  // Compacts in place: out never passes in, so no unread character is overwritten. "AB  C  " has
  // become "AB  C" by now and ends as "AB C"; of several leading spaces one remains.
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    if (*in == ' ' && out > text && out[-1] == ' ') continue;
    *out++ = *in;
  }
  *out = '\0';
}

const char* PortSpeedText(HBA_UINT32 speeds) {
  static const struct {
    HBA_UINT32 bit;
    const char* text;
  } kSpeeds[] = {{0x8000, "Not Negotiated"}, {0x20, "16 GB"}, {0x4, "10 GB"}, {0x10, "8 GB"},
                 {0x8, "4 GB"},              {0x2, "2 GB"},   {0x1, "1 GB"}};
  // Table order decides when several bits are set, not the bit's value: 0x14 holds 0x10 and 0x4
  // and gives "10 GB", as that row comes before "8 GB".
  for (const auto& speed : kSpeeds) {
    if ((speeds & speed.bit) != 0) return speed.text;
  }
  return "Unknown";
}

const char* PortStateText(HBA_UINT32 state) {
  // A single value, not a mask. The 1 that a new FcHbaPort starts with falls to "Unknown".
  switch (state) {
    case 2: return "Online";
    case 3: return "Offline";
    case 4: return "Bypassed";
    case 5: return "Diagnostics Mode";
    case 6: return "Link Down";
    case 7: return "Error";
    case 8: return "Loopback";
    default: return "Unknown";
  }
}

const char* PortTypeText(HBA_UINT32 type) {
  // The numbering has gaps: 4 and 11 to 19 give "Unknown", as does the initial 1.
  switch (type) {
    case 2: return "Other";
    case 3: return "Not Present";
    case 5: return "Fabric";
    case 6: return "Public Loop";
    case 7: return "FL Port";
    case 8: return "Fabric Port";
    case 9: return "Fabric expansion port";
    case 10: return "Generic Fabric Port";
    case 20: return "Private Loop";
    case 21: return "Point to Point";
    default: return "Unknown";
  }
}
