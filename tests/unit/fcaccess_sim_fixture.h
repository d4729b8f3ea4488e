// SPDX-License-Identifier: Apache-2.0
// A host for the adapter-access tests: a root directory below which
// FakeSystemEnv puts /etc/hba.conf, /usr/lib and /sys, copies of the simulated
// library (simserver/README.md) named as a scenario's files, and the scenario
// in FCSIM_SCENARIO. The process-wide library tables start and end empty.
//
// The root lies in /tmp with a name of letters and digits only: hba.conf paths
// end at their first other character.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fcaccess/hba_library_table.h"
#include "support/fake_system_env.h"
#include "support/sim_server.h"

class FcAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fcaccessXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    m_root = pattern;
    m_env.reset(new FakeSystemEnv(m_root));
    m_scope.reset(new ScopedSystemEnv(*m_env));
    const char* old = getenv("FCSIM_SCENARIO");
    m_hadScenario = old != nullptr;
    if (m_hadScenario) m_oldScenario = old;
    ResetHbaLibraryTableForTest();
  }

  void TearDown() override {
    ResetHbaLibraryTableForTest();
    if (m_hadScenario) {
      setenv("FCSIM_SCENARIO", m_oldScenario.c_str(), 1);
    } else {
      unsetenv("FCSIM_SCENARIO");
    }
    m_scope.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }

  // root + path, the place of a fixed system path on this host.
  std::string Host(const std::string& path) const { return m_root + path; }

  void Write(const std::string& path, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(Host(path)).parent_path());
    std::ofstream(Host(path), std::ios::binary) << content;
  }

  // Writes the scenario and names it in FCSIM_SCENARIO.
  void UseScenario(const std::string& scenario) {
    Write("/etc/fcsim/scenario", scenario);
    setenv("FCSIM_SCENARIO", Host("/etc/fcsim/scenario").c_str(), 1);
  }

  // A copy of the simulated library at `path` below the root.
  void AddLibrary(const std::string& path) const {
    std::filesystem::create_directories(std::filesystem::path(Host(path)).parent_path());
    std::error_code error;
    std::filesystem::copy_file(SimServer::LibraryPath(), Host(path),
                               std::filesystem::copy_options::overwrite_existing, error);
    ASSERT_FALSE(error) << "copy " << SimServer::LibraryPath() << ": " << error.message();
  }

  // /etc/hba.conf; every "@" in the text stands for the root.
  void WriteHbaConf(const std::string& text) const {
    std::string content;
    for (const char c : text) content += c == '@' ? m_root : std::string(1, c);
    Write("/etc/hba.conf", content);
  }

  // A PCI device directory below /sys/devices/pci0000:00 (below `bridge` when
  // given) with its four id files, as sysfs writes them.
  void AddPciDevice(const std::string& address, const std::string& bridge, unsigned vendor, unsigned device,
                    unsigned subsystemVendor, unsigned subsystemDevice) const {
    const std::string dir = "/sys/devices/pci0000:00/" + (bridge.empty() ? "" : bridge + "/") + address;
    const auto id = [](unsigned value) {
      char text[16];
      snprintf(text, sizeof text, "0x%04x\n", value);
      return std::string(text);
    };
    Write(dir + "/vendor", id(vendor));
    Write(dir + "/device", id(device));
    Write(dir + "/subsystem_vendor", id(subsystemVendor));
    Write(dir + "/subsystem_device", id(subsystemDevice));
  }

  std::string m_root;
  std::unique_ptr<FakeSystemEnv> m_env;
  std::unique_ptr<ScopedSystemEnv> m_scope;
  bool m_hadScenario = false;
  std::string m_oldScenario;
};
