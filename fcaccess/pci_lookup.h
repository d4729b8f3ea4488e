// The PCI vendor and device id of an adapter, found in sysfs (below
// HostPath("/sys")) from its PCI domain, bus and function and its PCI
// subsystem ids, through shell pipelines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// "vvvvdddd" (lower-case hex), or "N/A" when no device under /sys has that
// address and both subsystem ids, or its ids cannot be read or exceed 16 bits.
// Directory names from the listing reach the shell only quoted; a directory
// whose command would not fit the 256-byte command buffer is passed over.
std::string FindPciIds(uint8_t domain, uint8_t bus, uint8_t function, unsigned subsystemVendorId,
                       unsigned subsystemDeviceId);

// The same lookup, with the device directory it chose (empty when none was).
struct PciDevice {
  std::string ids;        // as FindPciIds returns it
  std::string directory;  // ".../0000:05:00.0"
};
PciDevice FindPciDevice(uint8_t domain, uint8_t bus, uint8_t function, unsigned subsystemVendorId,
                        unsigned subsystemDeviceId);

// `text` as one shell word: unchanged when it holds only characters that the
// shell takes literally, otherwise in single quotes, each ' written as '\''.
std::string ShellWord(const std::string& text);

// The parsing of the pipelines' output, apart from running them.
//
// The candidate device directories of the listing, in its order: each line cut
// at its last "/"; a line without one is passed over.
std::vector<std::string> PciCandidateDirectories(const std::string& listing);
// True when the counting pipeline's first line reads 2 as a decimal number:
// both subsystem id files hold one of the ids.
bool PciSubsystemsMatch(const std::string& countOutput);
// "vvvvdddd" from the output of "cat vendor device" (one hexadecimal id a line,
// 0x accepted), or "N/A" when it has fewer than two lines or an id above 0xFFFF.
std::string PciIdsFromOutput(const std::string& idsOutput);
