// SPDX-License-Identifier: Apache-2.0
#include "fcaccess/pci_lookup.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "host/system_env.h"
#include "host/text.h"

namespace {

std::string g_commandFailure;

// CaptureCommand, remembering the first command that could not be run.
bool Capture(const std::string& command, std::string* output) {
  if (SystemEnv::Current().CaptureCommand(command, output)) return true;
  if (g_commandFailure.empty()) g_commandFailure = command;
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

bool IsDevice(const std::string& directory, unsigned subsystemVendorId, unsigned subsystemDeviceId) {
  if (!Exists(directory + "/subsystem_device") || !Exists(directory + "/vendor") || !Exists(directory + "/device")) {
    return false;
  }
  const std::string word = ShellWord(directory);
  const std::string command =
      BuildCommand("cat %s/subsystem_vendor %s/subsystem_device | grep -i -E '%.4x|%.4x' | wc -l", word.c_str(),
                   word.c_str(), subsystemVendorId, subsystemDeviceId);
  std::string output;
  if (!Capture(command, &output)) return false;
  return PciSubsystemsMatch(output);
}

// A PCI id line: hexadecimal, 0x accepted. False at the end of the text and
// for a value that no 16-bit id has, which would widen the id text.
bool ReadHexLine(const std::string& text, std::size_t& position, unsigned long& value) {
  std::string line;
  if (!NextLine(text, position, line)) return false;
  value = std::strtoul(line.c_str(), nullptr, 16);
  return value <= 0xFFFF;
}

}  // namespace

PciDevice FindPciDevice(uint8_t domain, uint8_t bus, uint8_t function, unsigned subsystemVendorId,
                        unsigned subsystemDeviceId) {
  PciDevice device{"N/A", ""};
  const std::string listingCommand =
      BuildCommand("find %s -name subsystem_vendor | grep -i -e '%.4x:%.2x:\\(\\w\\)*\\.%x'",
                   ShellWord(HostPath("/sys")).c_str(), unsigned{domain}, unsigned{bus}, unsigned{function});
  std::string listing;
  if (!Capture(listingCommand, &listing)) return device;

  for (const std::string& directory : PciCandidateDirectories(listing)) {
    if (IsDevice(directory, subsystemVendorId, subsystemDeviceId)) {
      device.directory = directory;
      break;
    }
  }
  if (device.directory.empty()) return device;

  const std::string word = ShellWord(device.directory);
  const std::string idsCommand = BuildCommand("cat %s/vendor %s/device", word.c_str(), word.c_str());
  std::string ids;
  if (!Capture(idsCommand, &ids)) return device;
  device.ids = PciIdsFromOutput(ids);
  return device;
}

const std::string& PciCommandFailure() { return g_commandFailure; }

void ResetPciCommandFailure() { g_commandFailure.clear(); }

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
