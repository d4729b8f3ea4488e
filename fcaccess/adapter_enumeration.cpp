// placeholder until the adapter access lands: no adapter is found.
#include "fcaccess/adapter_enumeration.h"

#include <strings.h>

#include "framework/base_component.h"
#include "framework/text.h"

int MraGetAdapters(AdapterTable&) { return 1; }

std::wstring BuildDeviceId(const CBaseCmp& component, int index) {
  const AdapterEntry& entry = component.Adapters().At(static_cast<std::size_t>(index));
  std::string id;
  if (strcasecmp(entry.PciIds, "N/A") != 0) id = entry.PciIds;
  if (strcasecmp(entry.SubsystemIds, "N/A") != 0) id += entry.SubsystemIds;
  for (std::size_t p = 4; p < id.size(); p += 5) id.insert(p, ".");
  return WidenBytes(id);
}
