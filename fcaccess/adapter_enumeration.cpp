// placeholder until the adapter access lands: no adapter is found.
#include "fcaccess/adapter_enumeration.h"

int MraGetAdapters(AdapterTable&) { return 1; }
std::wstring BuildDeviceId(const CBaseCmp&, int) { return std::wstring(); }
