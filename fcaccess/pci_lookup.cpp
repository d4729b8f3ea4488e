#include "fcaccess/pci_lookup.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "framework/system_env.h"

namespace {

constexpr std::size_t kCommandSize = 256;

// Builds a command in a 256-byte buffer; false when it would not fit.
template <class... Args>
bool BuildCommand(std::string& command, const char* format, Args... args) {
  char buffer[kCommandSize];
  const int length = std::snprintf(buffer, sizeof buffer, format, args...);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof buffer) return false;
  command = buffer;
  return true;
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
  std::string command;
  if (!BuildCommand(command, "cat %s/subsystem_vendor %s/subsystem_device | grep -i -E '%.4x|%.4x' | wc -l",
                    word.c_str(), word.c_str(), subsystemVendorId, subsystemDeviceId)) {
    return false;
  }
  std::string output;
  if (!SystemEnv::Current().CaptureCommand(command, &output)) return false;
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

std::string ShellWord(const std::string& text) {
  static const char kLiteral[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./:-+,=@%";
  if (!text.empty() && text.find_first_not_of(kLiteral) == std::string::npos) return text;
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

std::string FindPciIds(uint8_t domain, uint8_t bus, uint8_t function, unsigned subsystemVendorId,
                       unsigned subsystemDeviceId) {
  return FindPciDevice(domain, bus, function, subsystemVendorId, subsystemDeviceId).ids;
}

PciDevice FindPciDevice(uint8_t domain, uint8_t bus, uint8_t function, unsigned subsystemVendorId,
                        unsigned subsystemDeviceId) {
  const PciDevice none{"N/A", ""};
  std::string command;
  if (!BuildCommand(command, "find %s -name subsystem_vendor | grep -i -e '%.4x:%.2x:\\(\\w\\)*\\.%x'",
                    ShellWord(HostPath("/sys")).c_str(), unsigned{domain}, unsigned{bus}, unsigned{function})) {
    return none;
  }
  std::string listing;
  if (!SystemEnv::Current().CaptureCommand(command, &listing)) return none;

  std::string chosen;
  bool found = false;
  for (const std::string& directory : PciCandidateDirectories(listing)) {
    if (IsDevice(directory, subsystemVendorId, subsystemDeviceId)) {
      chosen = directory;
      found = true;
      break;
    }
  }
  if (!found) return none;

  const std::string word = ShellWord(chosen);
  if (!BuildCommand(command, "cat %s/vendor %s/device", word.c_str(), word.c_str())) return none;
  std::string ids;
  if (!SystemEnv::Current().CaptureCommand(command, &ids)) return none;
  return {PciIdsFromOutput(ids), chosen};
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
