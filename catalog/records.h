// SPDX-License-Identifier: Apache-2.0
// The catalogue (what the package supports and carries, read from
// reference.xml) and the discovery results (what is installed and what flashing
// would do). Plain value records: copies share nothing.
//
// Texts cross between these records and XML one byte to one wide character
// (WidenBytes / NarrowBytes), so UTF-8 passes through byte for byte.
#pragma once

#include <string>
#include <vector>

struct ReferenceDevice {
  std::wstring type;
  std::wstring device_id;
  std::wstring model;
  std::wstring firmware;
  std::wstring bios;
  std::wstring boot;
  std::wstring duration;
};

struct ReferenceData {
  std::wstring discovery_app_path;
  std::wstring installer_app_path;
  std::vector<ReferenceDevice> devices;
};

struct FwItem {
  std::wstring type;
  std::wstring firmware_id;
  std::wstring version;
  std::wstring active_version;
  std::wstring action;
  std::wstring duration;
  std::wstring message;
  std::wstring shared;
};

struct DiscoveredDevice {
  std::wstring device_id;
  std::wstring product_id;
  std::wstring busnumber;
  std::wstring devnumber;
  std::wstring funcnumber;
  std::vector<FwItem> fw_items;
};

struct DiscoveryData {
  std::wstring os_tag;
  std::wstring os_aux;
  std::wstring type;
  std::wstring alt_name;
  std::wstring version;
  std::wstring takes_effect;
  std::vector<DiscoveredDevice> devices;
};
