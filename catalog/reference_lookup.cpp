// placeholder until the catalogue lands.
#include "framework/base_component.h"

int CBaseCmp::FindReferenceDevice(const std::wstring&) { return -1; }
