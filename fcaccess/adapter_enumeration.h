// Base discovery's view of the adapter access: enumerate every adapter the HBA
// API libraries report into an AdapterTable, and build an entry's device id.
#pragma once

#include <string>

#include "fcaccess/adapter_table.h"

class CBaseCmp;

// Appends one entry per adapter (it does not clear the table first). Always 1.
// The HBA libraries and adapter records stay loaded until the process ends.
int MraGetAdapters(AdapterTable& table);

// The device id of entry `index` of the component's table: PciIds and
// SubsystemIds (each left out when it reads "N/A" in any case), with "." after
// every four characters, widened byte for byte. REQUIRES: a valid index.
std::wstring BuildDeviceId(const CBaseCmp& component, int index);
