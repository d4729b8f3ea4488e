// SPDX-License-Identifier: Apache-2.0
#include "fcaccess/pci_lookup.h"

#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "host/system_env.h"
#include "host/text.h"
#include "host/trusted_path.h"

namespace {

// CaptureCommand, remembering the first command that could not be run.
bool Capture(const std::string& command, std::string* output, std::string& unrunCommand) {
  if (SystemEnv::Current().CaptureCommand(command, output)) return true;
  if (unrunCommand.empty()) unrunCommand = command;
  return false;
}

// A command of any length: a device below many bridge levels has a long path.
template <class... Args>
std::string BuildCommand(const char* format, Args... args) {
  const int length = std::snprintf(nullptr, 0, format, args...);
  if (length < 0) return std::string();
  std::string command(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(&command[0], command.size(), format, args...);
  command.resize(static_cast<std::size_t>(length));
  return command;
}

bool Exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

// The next line of `text` from `position` on, without its newline.
bool NextLine(const std::string& text, std::size_t& position, std::string& line) {
  if (position >= text.size()) return false;
  std::size_t end = text.find('\n', position);
  if (end == std::string::npos) end = text.size();
  line = text.substr(position, end - position);
  position = end + 1;
  return true;
}

bool HasIdFiles(const std::string& directory) {
  return Exists(directory + "/subsystem_device") && Exists(directory + "/vendor") && Exists(directory + "/device");
}

bool IsDevice(const std::string& directory, unsigned subsystemVendorId, unsigned subsystemDeviceId,
              std::string& unrunCommand) {
  if (!HasIdFiles(directory)) return false;
  const std::string word = ShellWord(directory);
  const std::string command =
      BuildCommand("cat %s/subsystem_vendor %s/subsystem_device | grep -i -E '%.4x|%.4x' | wc -l", word.c_str(),
                   word.c_str(), subsystemVendorId, subsystemDeviceId);
  std::string output;
  if (!Capture(command, &output, unrunCommand)) return false;
  return PciSubsystemsMatch(output);
}

// A sysfs attribute file's text, as cat gives it, read as every file root
// reads is (ReadTrustedFile); "" when it cannot be. Such files are a page at most.
std::string ReadSysfsFile(const std::string& path) {
  constexpr std::size_t kLargestPage = 65536;
  std::string text;
  std::string reason;
  if (!ReadTrustedFile(path, kLargestPage, &text, &reason)) text.clear();
  return text;
}

bool ContainsIgnoringCase(const std::string& text, const char* word) {
  const std::size_t length = std::strlen(word);
  for (std::size_t at = 0; at + length <= text.size(); ++at) {
    if (strncasecmp(text.c_str() + at, word, length) == 0) return true;
  }
  return false;
}

// The counting pipeline without a shell: the lines of both files together
// that hold either id, letter case aside.
bool SubsystemsMatchInFiles(const std::string& directory, unsigned subsystemVendorId, unsigned subsystemDeviceId) {
  char vendor[16];
  char device[16];
  std::snprintf(vendor, sizeof vendor, "%.4x", subsystemVendorId);
  std::snprintf(device, sizeof device, "%.4x", subsystemDeviceId);
  int count = 0;
  for (const std::string& line :
       SplitLines(ReadSysfsFile(directory + "/subsystem_vendor") + ReadSysfsFile(directory + "/subsystem_device"))) {
    if (ContainsIgnoringCase(line, vendor) || ContainsIgnoringCase(line, device)) ++count;
  }
  return count == 2;
}

// A PCI id line: hexadecimal, 0x accepted. False at the end of the text and
// for a value that no 16-bit id has, which would widen the id text.
bool ReadHexLine(const std::string& text, std::size_t& position, unsigned long& value) {
  std::string line;
  if (!NextLine(text, position, line)) return false;
  value = std::strtoul(line.c_str(), nullptr, 16);
  return value <= 0xFFFF;
}

// Where an address, as the listing's filter reads it ("DDDD:BB:", word
// characters, "." and the function in hex, letter case aside), ends when one
// begins at `at` in `path`; npos when none does.
std::size_t AddressEnd(const std::string& path, std::size_t at, uint8_t domain, uint8_t bus, uint8_t function) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%.4x:%.2x:", unsigned{domain}, unsigned{bus});
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ".%x", unsigned{function});
  const std::size_t prefixLength = std::strlen(prefix);
  const std::size_t suffixLength = std::strlen(suffix);
  if (at > path.size() || path.size() - at < prefixLength) return std::string::npos;
  if (strncasecmp(path.c_str() + at, prefix, prefixLength) != 0) return std::string::npos;
  std::size_t p = at + prefixLength;
  // grep's \w: letters, digits and "_" of the C locale. The suffix starts
  // with ".", which no word character is, so taking them greedily is exact.
  while (p < path.size() && (std::isalnum(static_cast<unsigned char>(path[p])) != 0 || path[p] == '_')) ++p;
  if (path.size() - p < suffixLength || strncasecmp(path.c_str() + p, suffix, suffixLength) != 0) {
    return std::string::npos;
  }
  return p + suffixLength;
}

bool IsIn(const std::vector<std::string>& list, const std::string& text) {
  for (const std::string& entry : list) {
    if (entry == text) return true;
  }
  return false;
}

// Sets device.directory to the candidate that `matches` (tried in order) and
// that the adapter may have: one of its own address first, else the first
// below a bridge at it; never one in `taken`. Two adapters whose subsystem ids
// are alike, one on a bus and one behind a bridge on it, each keep their own.
template <class Matches>
void Choose(const std::vector<std::string>& candidates, const std::vector<std::string>& taken, uint8_t domain,
            uint8_t bus, uint8_t function, PciDevice& device, Matches matches) {
  std::string belowBridge;
  for (const std::string& directory : candidates) {
    if (!matches(directory)) continue;
    if (IsIn(taken, directory)) {
      if (device.takenDirectory.empty()) device.takenDirectory = directory;
      continue;
    }
    if (PciDirectoryIsAddress(directory, domain, bus, function)) {
      device.directory = directory;
      break;
    }
    if (belowBridge.empty()) belowBridge = directory;
  }
  if (device.directory.empty()) device.directory = belowBridge;
  if (!device.directory.empty()) device.takenDirectory.clear();
}

}  // namespace

PciDevice FindPciDevice(uint8_t domain, uint8_t bus, uint8_t function, unsigned subsystemVendorId,
                        unsigned subsystemDeviceId, const std::vector<std::string>& taken) {
  PciDevice device{"N/A", "", "", ""};
  const std::string listingCommand =
      BuildCommand("find %s -name subsystem_vendor | grep -i -e '%.4x:%.2x:\\(\\w\\)*\\.%x'",
                   ShellWord(HostPath("/sys")).c_str(), unsigned{domain}, unsigned{bus}, unsigned{function});
  std::string listing;
  if (!Capture(listingCommand, &listing, device.unrunCommand)) return device;

  Choose(PciCandidateDirectories(listing), taken, domain, bus, function, device, [&](const std::string& directory) {
    return IsDevice(directory, subsystemVendorId, subsystemDeviceId, device.unrunCommand);
  });
  if (device.directory.empty()) return device;

  const std::string word = ShellWord(device.directory);
  const std::string idsCommand = BuildCommand("cat %s/vendor %s/device", word.c_str(), word.c_str());
  std::string ids;
  if (!Capture(idsCommand, &ids, device.unrunCommand)) return device;
  device.ids = PciIdsFromOutput(ids);
  return device;
}

PciDevice ReadPciDeviceAmong(const std::vector<std::string>& directories, uint8_t domain, uint8_t bus,
                             uint8_t function, unsigned subsystemVendorId, unsigned subsystemDeviceId,
                             const std::vector<std::string>& taken) {
  PciDevice device{"N/A", "", "", ""};
  Choose(directories, taken, domain, bus, function, device, [&](const std::string& directory) {
    return PciPathHasAddress(directory, domain, bus, function) && HasIdFiles(directory) &&
           SubsystemsMatchInFiles(directory, subsystemVendorId, subsystemDeviceId);
  });
  if (device.directory.empty()) return device;
  device.ids = PciIdsFromOutput(ReadSysfsFile(device.directory + "/vendor") + ReadSysfsFile(device.directory + "/device"));
  return device;
}

std::string FindPciIds(uint8_t domain, uint8_t bus, uint8_t function, unsigned subsystemVendorId,
                       unsigned subsystemDeviceId) {
  return FindPciDevice(domain, bus, function, subsystemVendorId, subsystemDeviceId).ids;
}

std::vector<std::string> PciCandidateDirectories(const std::string& listing) {
  std::vector<std::string> directories;
  std::size_t position = 0;
  std::string line;
  while (NextLine(listing, position, line)) {
    const std::size_t slash = line.rfind('/');
    if (slash != std::string::npos) directories.push_back(line.substr(0, slash));
  }
  return directories;
}

bool PciPathHasAddress(const std::string& path, uint8_t domain, uint8_t bus, uint8_t function) {
  for (std::size_t at = 0; at < path.size(); ++at) {
    if (AddressEnd(path, at, domain, bus, function) != std::string::npos) return true;
  }
  return false;
}

bool PciDirectoryIsAddress(const std::string& directory, uint8_t domain, uint8_t bus, uint8_t function) {
  const std::size_t slash = directory.rfind('/');
  const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  return AddressEnd(directory, name, domain, bus, function) == directory.size();
}

bool PciSubsystemsMatch(const std::string& countOutput) {
  std::size_t position = 0;
  std::string line;
  if (!NextLine(countOutput, position, line)) return false;
  return std::strtol(line.c_str(), nullptr, 10) == 2;
}

std::string PciIdsFromOutput(const std::string& idsOutput) {
  std::size_t position = 0;
  unsigned long vendor = 0;
  unsigned long device = 0;
  if (!ReadHexLine(idsOutput, position, vendor) || !ReadHexLine(idsOutput, position, device)) return "N/A";
  char text[32];
  std::snprintf(text, sizeof text, "%.4lx%.4lx", vendor, device);
  return text;
}
