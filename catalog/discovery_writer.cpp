// placeholder until the catalogue lands.
#include "catalog/discovery_writer.h"
#include "framework/base_component.h"

bool SaveDiscoveryReport(const DiscoveryData&, const std::string&) { return false; }
bool CBaseCmp::WriteDiscoveryXml() { return SaveDiscoveryReport(m_discoveryData, m_discoveryPath); }
