// SPDX-License-Identifier: Apache-2.0
// The PCI vendor and device id of an adapter, found in sysfs (below
// HostPath("/sys")) from its PCI domain, bus and function and its PCI
// subsystem ids: through shell pipelines, or again among the directories they
// found, from the files themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The device that matched and its ids.
struct PciDevice {
  // "vvvvdddd" (lower-case hex), or "N/A" when no device under /sys has that
  // address and both subsystem ids, or its ids cannot be read or exceed 16 bits.
  std::string ids;
  // The sysfs directory of the device whose subsystem ids matched, as the
  // listing printed it (below HostPath("/sys")); "" when none matched. It is
  // set even when its ids then read as "N/A".
  std::string directory;
  // When no directory was left: the first whose subsystem ids matched but
  // that `taken` held (another adapter's). "" otherwise.
  std::string takenDirectory;
  // The first lookup command that could not be run at all (no shell, or the
  // shell could not run or find it), "" when every one ran. The ids then read
  // "N/A" like those of a device without sysfs ids, but the lookup as a whole
  // has failed.
  std::string unrunCommand;
};

// Which of the directories whose subsystem ids match is the adapter's: the
// first (in the listing's order) whose own name is the adapter's address, as
// the listing's filter reads an address; failing that, the first of any
// other, a device below a bridge at that address. A directory in `taken`
// (given to an earlier adapter) is never chosen: the lookup goes on past it.
//
// Looks the device up with the shell pipelines. Directory names from the
// listing reach the shell only quoted; commands have no length limit, so a
// device below any number of bridges is found. The commands are the
// listing's, one counting pipeline per candidate until a directory of the
// adapter's own address matches, and the ids pipeline.
PciDevice FindPciDevice(uint8_t domain, uint8_t bus, uint8_t function, unsigned subsystemVendorId,
                        unsigned subsystemDeviceId, const std::vector<std::string>& taken = {});

// What FindPciDevice finds, looked for among `directories` alone (sysfs device
// directories an earlier lookup found), with no command: the address is
// matched against each directory's path as the listing's filter matches it,
// the subsystem ids counted as the counting pipeline counts them, and the ids
// read from the files as the ids pipeline reads them, and the directory chosen
// as FindPciDevice chooses it. Never sets unrunCommand.
PciDevice ReadPciDeviceAmong(const std::vector<std::string>& directories, uint8_t domain, uint8_t bus,
                             uint8_t function, unsigned subsystemVendorId, unsigned subsystemDeviceId,
                             const std::vector<std::string>& taken = {});

// FindPciDevice(...).ids.
std::string FindPciIds(uint8_t domain, uint8_t bus, uint8_t function, unsigned subsystemVendorId,
                       unsigned subsystemDeviceId);

// The parsing of the pipelines' output, apart from running them.
//
// The candidate device directories of the listing, in its order: each line cut
// at its last "/"; a line without one is passed over.
std::vector<std::string> PciCandidateDirectories(const std::string& listing);
// True when the counting pipeline's first line reads 2 as a decimal number:
// both subsystem id files hold one of the ids.
bool PciSubsystemsMatch(const std::string& countOutput);
// True when `path` holds, letter case aside, "DDDD:BB:", word characters, "."
// and the function in hex, as the listing's filter finds it.
bool PciPathHasAddress(const std::string& path, uint8_t domain, uint8_t bus, uint8_t function);
// True when the last component of `directory` is, whole, such an address: the
// device itself, not one below a bridge at that address.
bool PciDirectoryIsAddress(const std::string& directory, uint8_t domain, uint8_t bus, uint8_t function);
// "vvvvdddd" from the output of "cat vendor device" (one hexadecimal id a line,
// 0x accepted), or "N/A" when it has fewer than two lines or an id above 0xFFFF.
std::string PciIdsFromOutput(const std::string& idsOutput);
