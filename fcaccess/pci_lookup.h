// The PCI vendor and device id of an adapter, found in sysfs (below
// HostPath("/sys")) from its PCI domain, bus and function and its PCI
// subsystem ids, through shell pipelines.
#pragma once

#include <cstdint>
#include <string>

// "vvvvdddd" (lower-case hex), or "N/A" when no device under /sys has that
// address and both subsystem ids, or its ids cannot be read. Directory names
// from the listing reach the shell only quoted; a directory whose command
// would not fit the 256-byte command buffer is passed over.
std::string FindPciIds(uint8_t domain, uint8_t bus, uint8_t function, unsigned subsystemVendorId,
                       unsigned subsystemDeviceId);

// `text` as one shell word: unchanged when it holds only characters that the
// shell takes literally, otherwise in single quotes, each ' written as '\''.
std::string ShellWord(const std::string& text);
