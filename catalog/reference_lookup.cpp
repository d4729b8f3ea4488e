// SPDX-License-Identifier: Apache-2.0
#include "framework/base_component.h"
#include "host/text.h"

// Searches the reference devices in order, ignoring ASCII case: the first of duplicate ids wins,
// and -1 means no match.
int CBaseCmp::FindReferenceDevice(const std::wstring& deviceId) {
  const std::vector<ReferenceDevice>& devices = m_reference.devices;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (EqualsIgnoringAsciiCase(devices[i].device_id, deviceId)) return static_cast<int>(i);
  }
  return -1;
}
