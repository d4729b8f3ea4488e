// SPDX-License-Identifier: Apache-2.0
#include "simserver/server_layout.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "simserver/hide_symbols.h"

namespace fs = std::filesystem;

namespace {

// Where the stand-in engines find the flash tool on the server.
const char kServerFlashTool[] = "/usr/lib/fcsim/fcsim-flash";

struct PciIds {
  uint16_t vendor, device, subsystemVendor, subsystemDevice;
};

bool operator!=(const PciIds& a, const PciIds& b) {
  return a.vendor != b.vendor || a.device != b.device || a.subsystemVendor != b.subsystemVendor ||
         a.subsystemDevice != b.subsystemDevice;
}

// Devices that are not adapters, so the sysfs search has something to skip.
struct NoiseDevice {
  const char* path;  // below sys/devices
  PciIds ids;
};
const NoiseDevice kNoise[] = {
    {"pci0000:00/0000:00:00.0", {0x8086, 0x3c00, 0x15d9, 0x0624}},  // host bridge
    {"pci0000:00/0000:00:1f.2", {0x8086, 0x1d02, 0x15d9, 0x0624}},  // SATA controller
    {"pci0000:00/0000:00:1c.0", {0x8086, 0x1d10, 0x15d9, 0x0624}},  // root port
    {"pci0000:00/0000:00:1c.0/0000:01:00.0", {0x14e4, 0x1639, 0x1028, 0x0236}},  // Ethernet
    {"pci0000:00/0000:00:1c.0/0000:01:00.1", {0x14e4, 0x1639, 0x1028, 0x0236}},
};
const PciIds kBridgeIds = {0x8086, 0x3c08, 0x8086, 0x0000};

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

class Layout {
 public:
  Layout(const fcsim::Scenario& scenario, std::string scenarioText, std::string scenarioDir, std::string library,
         std::string flashTool, const fs::path& out)
      : m_scenario(scenario),
        m_scenarioText(std::move(scenarioText)),
        m_scenarioDir(std::move(scenarioDir)),
        m_library(std::move(library)),
        m_flashTool(std::move(flashTool)),
        m_out(out),
        m_root(out / "root") {}

  bool Build() {
    return Dirs() && Etc() && Libraries() && FlashTool() && Sysfs() && Package() && Report();
  }

 private:
  bool Dirs() {
    for (const char* dir : {"root/etc/fcsim", "root/usr/lib", "root/sys/devices", "var", "package"}) {
      if (!MakeDir(m_out / dir)) return false;
    }
    // The server's own writable places, with the modes a real server gives
    // them: fcsim-run mounts tmp, run and home on /tmp, /run and /root (the
    // home directory), var/tmp comes with /var; sshd wants /run/sshd. The
    // package directory is 0755 whatever the umask: the program refuses one
    // its group or others may write to.
    struct Place {
      const char* dir;
      mode_t mode;
    };
    const Place places[] = {{"tmp", 01777}, {"var/tmp", 01777}, {"var/lib", 0755}, {"run", 0755},
                            {"run/sshd", 0755}, {"home", 0700}, {"package", 0755}};
    for (const Place& place : places) {
      const fs::path dir = m_out / place.dir;
      if (!MakeDir(dir)) return false;
      if (chmod(dir.c_str(), place.mode) != 0) return Fail("cannot set the mode of " + dir.string());
    }
    return true;
  }

  bool Etc() {
    std::string conf = "# HBA API libraries of the simulated server\n";
    for (const fcsim::LibrarySection& lib : m_scenario.libraries) conf += lib.name + "\t" + lib.file + "\n";
    if (!Write(m_root / "etc/hba.conf", conf, 0644) ||
        !Write(m_root / "etc/fcsim/scenario", m_scenarioText, 0644)) {
      return false;
    }
    struct Release {
      fcsim::ReleaseFile kind;
      const char* name;
    };
    for (const Release& r : {Release{fcsim::ReleaseFile::kRedHat, "redhat-release"},
                             Release{fcsim::ReleaseFile::kSuse, "SuSE-release"}}) {
      fs::path path = m_root / "etc" / r.name;
      if (r.kind == m_scenario.releaseFile) {
        if (!Write(path, m_scenario.release + "\n", 0644)) return false;
      } else {
        // An overlay whiteout hides the host's own release file. Where the
        // kernel refuses one (before Linux 5.8 it needs root), a host release
        // file shows through; the layout goes on.
        (void)mknod(path.c_str(), S_IFCHR | 0600, makedev(0, 0));
      }
    }
    return true;
  }

  // One copy per file: the loader shares one instance per inode, and each
  // instance must find its own section by its own file name. A copy lacks the
  // entry points that any section of its file calls missing.
  bool Libraries() {
    std::vector<std::pair<std::string, const std::vector<std::string>*>> files;
    for (const fcsim::LibrarySection& lib : m_scenario.libraries) files.emplace_back(lib.file, &lib.missing);
    for (const fcsim::VendorSection& vendor : m_scenario.vendors) files.emplace_back(vendor.file, &vendor.missing);
    std::map<std::string, std::set<std::string>> missing;  // target -> entry points to take away
    for (const auto& [file, names] : files) {
      fs::path target;
      if (!ServerPath(file, target)) return false;
      missing[target.string()].insert(names->begin(), names->end());
      std::error_code ec;
      if (fs::exists(target, ec)) continue;  // a library that is also the vendor library
      if (!MakeDir(target.parent_path())) return false;
      if (!fs::copy_file(m_library, target, ec)) {
        return Fail("cannot copy " + m_library + " to " + target.string() + ": " + ec.message());
      }
      fs::permissions(target, fs::perms(0755), ec);
    }
    for (const auto& [target, names] : missing) {
      std::string error;
      if (!names.empty() && !fcsim::HideSymbols(target, names, error)) return Fail(error);
    }
    return true;
  }

  // The tool a stand-in flash runs to write the package's versions into the
  // adapters, where the server's /usr/lib shows it.
  bool FlashTool() {
    const fs::path target = m_root / (kServerFlashTool + 1);  // below root/, as /usr/lib is overlaid
    std::error_code ec;
    if (!MakeDir(target.parent_path())) return false;
    if (!fs::copy_file(m_flashTool, target, ec)) {
      return Fail("cannot copy " + m_flashTool + " to " + target.string() + ": " + ec.message());
    }
    fs::permissions(target, fs::perms(0755), ec);
    return ResetTools(target.parent_path());
  }

  // A reset of the server: fcsim-reboot puts firmware that waits for a reset
  // in place and gives the server a new boot id, which fcsim-boot-id prints
  // (a reboot's proof that it happened).
  bool ResetTools(const fs::path& dir) {
    const std::string scenario = fcsim::kFlashedScenarioPath, query = fcsim::kFlashedQueryPath;
    const std::string bootId = "/var/lib/fcsim/boot_id";
    return Write(dir / "fcsim-reboot",
                 "#!/bin/sh\n"
                 "# fcsim-reboot: a reset of the simulated server.\n"
                 "set -e\n"
                 "mkdir -p /var/lib/fcsim\n"
                 "for file in " + scenario + " " + query + "; do\n"
                 "  if [ -f \"$file.pending\" ]; then mv -f \"$file.pending\" \"$file\"; fi\n"
                 "done\n"
                 "cat /proc/sys/kernel/random/uuid > " + bootId + ".new\n"
                 "mv -f " + bootId + ".new " + bootId + "\n",
                 0755) &&
           Write(dir / "fcsim-boot-id",
                 "#!/bin/sh\n"
                 "# fcsim-boot-id: the simulated server's boot id, which fcsim-reboot changes.\n"
                 "cat " + bootId + " 2> /dev/null || echo laid-out\n",
                 0755);
  }

  // The simulated server has a merged /usr: /lib and /lib64 are /usr/lib and
  // /usr/lib64, the only library places that fcsim-run overlays.
  bool ServerPath(const std::string& file, fs::path& target) {
    static const struct {
      const char* prefix;
      const char* server;
    } kPlaces[] = {{"/usr/lib/", "usr/lib/"}, {"/usr/lib64/", "usr/lib64/"}, {"/lib/", "usr/lib/"},
                   {"/lib64/", "usr/lib64/"}};
    for (const auto& place : kPlaces) {
      size_t n = strlen(place.prefix);
      if (file.compare(0, n, place.prefix) == 0 && file.find("/../") == std::string::npos) {
        target = m_root / (place.server + file.substr(n));
        return true;
      }
    }
    return Fail(file + ": a library must lie below /usr/lib, /usr/lib64, /lib or /lib64");
  }

  bool Sysfs() {
    std::map<std::string, PciIds> devices;  // path below sys/devices -> ids
    for (size_t i = 0; i < m_scenario.adapters.size(); ++i) {
      const fcsim::Adapter& a = m_scenario.adapters[i];
      char rootBus[32];
      snprintf(rootBus, sizeof rootBus, "pci%04x:00", a.pci.domain);
      std::string path = rootBus;
      for (const fcsim::PciAddress& bridge : a.bridges) {
        path += "/" + fcsim::FormatPci(bridge);
        if (!AddDevice(devices, path, kBridgeIds)) return false;
      }
      path += "/" + fcsim::FormatPci(a.pci);
      if (!AddDevice(devices, path, {a.vendorId, a.deviceId, a.subsystemVendorId, a.subsystemDeviceId})) {
        return false;
      }
    }
    for (const NoiseDevice& noise : kNoise) {
      if (devices.count(noise.path) == 0) devices[noise.path] = noise.ids;
    }
    for (const auto& [path, ids] : devices) {
      fs::path dir = m_root / "sys/devices" / path;
      if (!MakeDir(dir) || !IdFile(dir / "vendor", ids.vendor) || !IdFile(dir / "device", ids.device) ||
          !IdFile(dir / "subsystem_vendor", ids.subsystemVendor) ||
          !IdFile(dir / "subsystem_device", ids.subsystemDevice)) {
        return false;
      }
    }
    return true;
  }

  bool AddDevice(std::map<std::string, PciIds>& devices, const std::string& path, const PciIds& ids) {
    auto it = devices.find(path);
    if (it != devices.end() && it->second != ids) {
      return Fail("two PCI devices with different ids at " + path);
    }
    devices[path] = ids;
    return true;
  }

  bool IdFile(const fs::path& path, uint16_t id) {
    char text[16];
    snprintf(text, sizeof text, "0x%04x\n", id);
    return Write(path, text, 0444);
  }

  bool Package() {
    fs::path package = m_out / "package";
    if (!m_scenario.reference.empty()) {
      std::string source = m_scenario.reference[0] == '/' ? m_scenario.reference
                                                          : m_scenarioDir + "/" + m_scenario.reference;
      std::string xml;
      if (!fcsim::ReadWholeFile(source, xml)) return Fail("cannot read reference " + source);
      if (!Write(package / "reference.xml", xml, 0644)) return false;
    }
    std::error_code ec;
    m_calls = fs::absolute(package / "engine-calls.txt", ec).string();
    m_running = fs::absolute(m_out / "engine-running", ec).string();
    m_release = fs::absolute(m_out / "engine-release", ec).string();
    if (m_scenario.engineHold && mkfifo(m_release.c_str(), 0600) != 0) {
      return Fail("cannot make the FIFO " + m_release + ": " + strerror(errno));
    }
    switch (m_scenario.package) {
      case fcsim::PackageKind::kBrocade:
        return BrocadePackage(package);
      case fcsim::PackageKind::kQLogic:
        return QLogicPackage(package);
      case fcsim::PackageKind::kEmulex:
        return EmulexPackage(package);
    }
    return false;
  }

  bool BrocadePackage(const fs::path& package) {
    if (!Write(package / "bfa_boot_fw", "FCSIM BOOT IMAGE\n", 0644)) return false;
    for (const char* build : {"ioctl", "noioctl"}) {
      if (!MakeDir(package / build)) return false;
      std::string banner = std::string("Simulated flash engine, ") + build + " build";
      if (!Write(package / build / "bcu", EngineScript(build, banner, ""), 0755)) return false;
    }
    return true;
  }

  // The update tool comes without execute bits, as from an archive that kept
  // no modes: the program has to make it executable itself.
  bool QLogicPackage(const fs::path& package) {
    return Write(package / "kxqlafwupdate", EngineScript("kxqlafwupdate", "Simulated QLogic update tool", ""),
                 0644);
  }

  // The package's images, and the kit archive that unpacks into KIT/ with
  // lx/elxflash.sh (no execute bits either), lx/query.txt and empty boot/ and
  // firmware/ directories for the program's copies.
  bool EmulexPackage(const fs::path& package) {
    if (!MakeDir(package / "boot") || !MakeDir(package / "firmware") ||
        !Write(package / "boot" / "fcsim_boot.prg", "FCSIM BOOT IMAGE\n", 0644) ||
        !Write(package / "firmware" / "fcsim_fw.grp", "FCSIM FIRMWARE IMAGE\n", 0644)) {
      return false;
    }
    const std::string& kit = m_scenario.kit;
    if (kit.empty()) return true;
    fs::path staging = m_out / "kit-staging";
    fs::path kitDir = staging / kit;
    std::string query;
    for (const std::string& line : m_scenario.queryLines) query += line + "\n";
    // The query lines are data that the script prints unchanged: no scenario
    // text ever becomes shell code.
    // After a flash, the adapters answer with what it wrote.
    const std::string queryBranch =
        "if [ \"${1-}\" = /q ]; then\n"
        "  if [ -f " + std::string(fcsim::kFlashedQueryPath) + " ]; then\n"
        "    cat " + fcsim::kFlashedQueryPath + "\n"
        "  else\n"
        "    cat \"$(dirname \"$0\")/query.txt\"\n"
        "  fi\n"
        "  exit 0\n"
        "fi\n";
    bool ok = MakeDir(kitDir / "lx") && MakeDir(kitDir / "boot") && MakeDir(kitDir / "firmware") &&
              Write(kitDir / "lx" / "query.txt", query, 0644) &&
              Write(kitDir / "lx" / "elxflash.sh",
                    EngineScript("elxflash.sh", "Simulated Emulex standalone flash kit", queryBranch), 0644) &&
              Zip(staging, kit, package / (kit + ".zip"));
    std::error_code ec;
    fs::remove_all(staging, ec);
    return ok;
  }

  // zip -r ARCHIVE NAME, run in `dir` without a shell.
  bool Zip(const fs::path& dir, const std::string& name, const fs::path& archive) {
    std::error_code ec;
    std::string target = fs::absolute(archive, ec).string();
    pid_t pid = fork();
    if (pid < 0) return Fail(std::string("cannot start zip: ") + strerror(errno));
    if (pid == 0) {
      if (chdir(dir.c_str()) == 0) {
        execlp("zip", "zip", "-q", "-r", "-X", target.c_str(), name.c_str(), static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return Fail("lost the zip process");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return Fail("zip could not build " + target + " (is zip installed?)");
    }
    return true;
  }

  // A stand-in flash engine: records its arguments, prints a few lines (one to
  // standard error) and ends as the scenario says. `label` and `banner` are
  // this tool's own texts; the only scenario values in it are numbers.
  std::string EngineScript(const std::string& label, const std::string& banner, const std::string& before) {
    const std::string code = std::to_string(m_scenario.engineExit);
    const std::string calls = ShellQuote(m_calls);
    // A flash that ends well writes the package's versions into the adapters,
    // unless the scenario says the engine changes nothing.
    const bool writes = m_scenario.engineWrites && m_scenario.engineExit == 0 && m_scenario.engineSignal == 0;
    std::string script = "#!/bin/sh\n"
                         "# " + banner + ": a stand-in of the simulated server.\n"
                         "if [ $# -eq 0 ]; then\n"
                         "  printf '%s\\n' " + ShellQuote(label) + " >> " + calls + "\n"
                         "else\n"
                         "  printf '%s %s\\n' " + ShellQuote(label) + " \"$*\" >> " + calls + "\n"
                         "fi\n" +
                         before +
                         (m_scenario.engineHold ? "echo $$ >> " + ShellQuote(m_running) + "\nread release < " +
                                                      ShellQuote(m_release) + "\n"
                                                : "") +
                         (m_scenario.engineSleep > 0 ? "sleep " + std::to_string(m_scenario.engineSleep) + "\n" : "") +
                         "printf '%s\\n' " + ShellQuote(banner) + "\n"
                         "if [ $# -eq 0 ]; then\n"
                         "  echo 'Command: (no arguments)'\n"
                         "else\n"
                         "  printf 'Command: %s\\n' \"$*\"\n"
                         "fi\n";
    if (writes) {
      script += std::string(kServerFlashTool) + " && echo 'fcsim: the adapters the catalogue lists now hold its versions' >&2\n";
    } else {
      script += "echo 'fcsim: no hardware is written by the simulated engine' >&2\n";
    }
    if (m_scenario.engineSignal != 0 && m_scenario.signalToShell) {
      // Nothing more is printed: the program goes on while the engine ends.
      const std::string signal = std::to_string(m_scenario.engineSignal);
      script += "echo 'Sending signal " + signal + " to its shell'\n"
                "kill -" + signal + " \"$PPID\"\n";
    } else if (m_scenario.engineSignal != 0) {
      const std::string signal = std::to_string(m_scenario.engineSignal);
      script += "echo 'Ending with signal " + signal + "'\n"
                "kill -" + signal + " $$\n";
    } else {
      script += "echo 'Finished with exit code " + code + "'\n";
    }
    return script + "exit " + code + "\n";
  }

  bool Report() {
    static const char* const kKinds[] = {"brocade", "qlogic", "emulex"};
    if (m_scenario.package == fcsim::PackageKind::kEmulex) {
      // The Emulex program reads no library: its adapters are the lines of
      // the kit's query that begin "HBA=".
      size_t adapters = 0;
      for (const std::string& line : m_scenario.queryLines) adapters += line.compare(0, 4, "HBA=") == 0 ? 1 : 0;
      printf("simulated server laid out in %s: emulex package, %s, %zu adapters in its query\n", m_out.c_str(),
             m_scenario.kit.empty() ? "no kit" : ("kit " + m_scenario.kit).c_str(), adapters);
      return true;
    }
    printf("simulated server laid out in %s: %s package, %zu libraries, %zu vendor libraries, %zu adapters\n",
           m_out.c_str(), kKinds[static_cast<int>(m_scenario.package)], m_scenario.libraries.size(),
           m_scenario.vendors.size(), m_scenario.adapters.size());
    return true;
  }

  bool MakeDir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    return !ec || Fail("cannot create " + dir.string() + ": " + ec.message());
  }

  bool Write(const fs::path& path, const std::string& text, mode_t mode) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return Fail("cannot write " + path.string() + ": " + strerror(errno));
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = fclose(f) == 0 && ok;
    if (!ok || chmod(path.c_str(), mode) != 0) return Fail("cannot write " + path.string());
    return true;
  }

  static bool Fail(const std::string& message) {
    fprintf(stderr, "fcsim-layout: %s\n", message.c_str());
    return false;
  }

  const fcsim::Scenario& m_scenario;
  std::string m_scenarioText;
  std::string m_scenarioDir;
  std::string m_library;
  std::string m_flashTool;
  fs::path m_out;
  fs::path m_root;
  std::string m_calls;  // the package's engine-calls.txt, absolute
  std::string m_running;  // engine-running beside the package: a held engine's pid, one line each
  std::string m_release;  // engine-release, the FIFO a held engine waits on
};

}  // namespace

namespace fcsim {

bool LayOutServer(const Scenario& scenario, const std::string& scenarioText, const std::string& scenarioDir,
                  const std::string& library, const std::string& flashTool, const std::filesystem::path& out) {
  Layout layout(scenario, scenarioText, scenarioDir, library, flashTool, out);
  return layout.Build();
}

}  // namespace fcsim
