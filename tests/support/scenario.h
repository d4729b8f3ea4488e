// SPDX-License-Identifier: Apache-2.0
// The scenario of a simulated server (simserver/README.md) built from its
// parts, so that a test states the adapters and the engine of its case and
// takes the rest from one of the vendors' servers here.
#pragma once

#include <string>
#include <utility>

namespace e2e {

inline const char kRedHat6[] =
    "release-file = redhat\nrelease = Red Hat Enterprise Linux Server release 6.0 (Santiago)\n";
inline const char kSles11[] = "release-file = suse\nrelease = SUSE Linux Enterprise Server 11 (x86_64)\n";

// The HBA libraries of the simulated server and the vendor libraries beside
// them, at the places the programs look for them.
inline const char kBrocadeLibrary[] = "[library brocade]\nfile = /usr/lib/libfcsim_bfa.so\n";
inline const char kBrocadeVendorLibrary[] = "[vendor-library]\nfile = /usr/lib/bfahbaapi.so\n";
inline const char kQLogicLibrary[] = "[library qlogic]\nfile = /usr/lib/libqla2xxx_sim.so\n";
inline const char kQLogicVendorLibrary[] = "[vendor-library]\nfile = /usr/lib/libqlsdm.so\n";

// How a stand-in engine of the simulated server ends.
struct EngineEnd {
  int exitCode = 0;      // engine-exit
  int signal = 0;        // engine-signal; 0 for a plain exit
  bool toShell = false;  // the signal goes to the shell that runs the engine
  bool writes = true;    // engine-writes: a flash that ends well writes the package's versions
  // The exit code the program sees: 128 + signal for a killed engine or shell.
  int Seen() const { return signal != 0 ? 128 + signal : exitCode; }
  // The program reads the adapters again after an engine that exits 0.
  bool Checked() const { return Seen() == 0; }
  bool Writes() const { return writes && Checked(); }
  // The layout's own: an engine that exits 0 and writes.
  bool IsDefault() const { return exitCode == 0 && signal == 0 && !toShell && writes; }
  // The scenario lines that make the engine end so.
  std::string ScenarioLines() const;
  std::string Label() const;
  // The label as a test name: "Exit0Signal10ToTheShell".
  std::string Name() const;
};

// A server's scenario, part by part, in the order the layout reads them:
// server keys first, then the library and adapter sections.
struct Scenario {
  std::string release = kRedHat6;  // the release-file and release keys
  std::string package;             // the package key ("qlogic", "emulex"); empty for Brocade's
  EngineEnd engine;                // written only when it is not the layout's own
  std::string kit;                 // the kit key (Emulex); "none" for a package without one
  std::string libraries;           // [library] and [vendor-library] sections
  std::string adapters;            // [adapter] sections, or the Emulex kit's query-line keys

  Scenario& WithEngine(const EngineEnd& end) {
    engine = end;
    return *this;
  }
  Scenario& WithLibraries(std::string sections) {
    libraries = std::move(sections);
    return *this;
  }
  Scenario& WithKit(std::string name) {
    kit = std::move(name);
    return *this;
  }
  std::string Text() const;
};

// Red Hat 6 with `adapters` served by the Brocade HBA library, the vendor
// library at its fixed place giving their PCI data.
Scenario BrocadeServer(const std::string& adapters);
// Red Hat 6 with a QLogic package and `adapters` served by the QLogic HBA
// library, the vendor library in /usr/lib giving their PCI data.
Scenario QLogicServer(const std::string& adapters);
// SLES 11 with an Emulex package whose kit's query prints `queryLines`.
Scenario EmulexServer(const std::string& queryLines);

}  // namespace e2e
