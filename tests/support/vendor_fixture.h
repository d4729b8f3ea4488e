// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the vendor components' unit tests: a component whose adapter
// table, catalogue and options a test can fill, a fixture in which it logs below
// a temporary root with a fake host in force, and the check of boot-ROM devices.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_system_env.h"
#include "support/temp_dir.h"

template <class Component>
class FillableComponent : public Component {
 public:
  void AddAdapter(const char* pciIds, const char* subsystemIds, const char* model, const char* optionRom) {
    this->m_adapters.Append(Entry(pciIds, subsystemIds, model, optionRom));
  }
  void AddReference(const wchar_t* deviceId, const wchar_t* bios, const wchar_t* duration) {
    AddReference(deviceId, L"", L"", bios, duration);
  }
  void AddReference(const wchar_t* deviceId, const wchar_t* model, const wchar_t* firmware, const wchar_t* bios,
                    const wchar_t* duration) {
    ReferenceDevice device;
    device.type = L"FC HBA";
    device.device_id = deviceId;
    device.model = model;
    device.firmware = firmware;
    device.bios = bios;
    device.duration = duration;
    this->m_reference.devices.push_back(device);
  }
  void SetOptions(bool silent, bool force) {
    this->m_silent = silent;
    this->m_force = force;
  }
  // An adapter as the check after a flash reads it again; with none added the
  // component reads again as it would on the host.
  void AddAdapterAfterFlash(const char* pciIds, const char* subsystemIds, const char* model, const char* optionRom) {
    m_after.Append(Entry(pciIds, subsystemIds, model, optionRom));
  }

 protected:
  std::vector<AdapterFinding> ReadAgain() override {
    if (m_after.Empty()) return Component::ReadAgain();
    return this->FindingsOf(m_after);
  }

 private:
  static std::unique_ptr<AdapterEntry> Entry(const char* pciIds, const char* subsystemIds, const char* model,
                                             const char* optionRom) {
    auto entry = std::make_unique<AdapterEntry>();
    std::snprintf(entry->PciIds, sizeof entry->PciIds, "%s", pciIds);
    std::snprintf(entry->SubsystemIds, sizeof entry->SubsystemIds, "%s", subsystemIds);
    std::snprintf(entry->Model, sizeof entry->Model, "%s", model);
    std::snprintf(entry->OptionRomVersion, sizeof entry->OptionRomVersion, "%s", optionRom);
    return entry;
  }

  AdapterTable m_after;
};

// Makes `dir` the working directory for its lifetime, then restores the old one.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& dir) {
    char* previous = getcwd(nullptr, 0);
    if (previous != nullptr) m_previous = previous;
    std::free(previous);
    EXPECT_EQ(0, chdir(dir.c_str())) << dir;
  }
  ~ScopedWorkingDirectory() {
    if (!m_previous.empty()) {
      EXPECT_EQ(0, chdir(m_previous.c_str()));
    }
  }
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  std::string m_previous;
};

// A package directory below `root` holding each vendor's flash engine as a
// plain file (the Brocade builds, the QLogic tool, an Emulex kit's script);
// returns its path.
inline std::string MakeEnginePackage(const TempDir& root) {
  for (const char* engine : {"package/ioctl/bcu", "package/noioctl/bcu", "package/kxqlafwupdate",
                             "package/elxflashStandaloneTest/lx/elxflash.sh"}) {
    root.WriteFile(engine, "#!/bin/sh\n");
  }
  return root.Join("package");
}

// The engine at `engine` (relative to a fresh engine package) a symlink to
// another file, or a directory: Flash must refuse it with result 7 before
// anything runs (not even its chmod), leave the link's target alone, log
// nothing and say why on standard error.
template <class Component>
void ExpectUnusableEngineRefused(const std::string& engine) {
  enum class Fault { kSymlink, kDirectory };
  for (Fault fault : {Fault::kSymlink, Fault::kDirectory}) {
    SCOPED_TRACE(engine + (fault == Fault::kSymlink ? " a symlink" : " a directory"));
    TempDir root;
    ScopedWorkingDirectory package(MakeEnginePackage(root));
    FakeSystemEnv env(root.Path());
    ScopedSystemEnv scope(env);
    FillableComponent<Component> component;
    ASSERT_EQ(0, unlink(engine.c_str()));
    const std::string victim = root.Join("victim");
    root.WriteFile("victim", "precious\n");
    if (fault == Fault::kSymlink) {
      ASSERT_EQ(0, symlink(victim.c_str(), engine.c_str()));
    } else if (fault == Fault::kDirectory) {
      ASSERT_EQ(0, mkdir(engine.c_str(), 0755));
    }

    EXPECT_EQ(7, component.Flash());

    EXPECT_EQ(std::vector<std::string>{}, env.Commands()) << "nothing made executable or run";
    EXPECT_EQ(RunOutcome::kEngineUnavailable, component.Outcome());
    EXPECT_NE(std::string::npos, env.Errors().find("flash engine")) << env.Errors();
    EXPECT_EQ("", root.ReadFile("var/zvr/Component.log"));
    EXPECT_EQ("precious\n", root.ReadFile("victim"));
  }
}

// Nothing at all at `engine`: the shell reports it, so the command (starting
// with `command`) runs, "Executing flash engine" is logged and the shell's
// 127 is the engine's exit code, mapped by `Component`'s table to `result`.
template <class Component>
void ExpectMissingEngineLeftToTheShell(const std::string& engine, const std::string& command, int result) {
  TempDir root;
  ScopedWorkingDirectory package(MakeEnginePackage(root));
  FakeSystemEnv env(root.Path());
  ScopedSystemEnv scope(env);
  FillableComponent<Component> component;
  ASSERT_EQ(0, unlink(engine.c_str()));

  EXPECT_EQ(result, component.Flash());

  bool ran = false;
  for (const std::string& run : env.Commands()) ran = ran || run.rfind(command, 0) == 0;
  EXPECT_TRUE(ran) << "the engine's command ran";
  EXPECT_EQ(127, component.EngineExitCode());
  const std::string log = root.ReadFile("var/zvr/Component.log");
  EXPECT_NE(std::string::npos, log.find("Executing flash engine: " + command)) << log;
  EXPECT_NE(std::string::npos, log.find("Flash Engine exit code: 127\n")) << log;
}

template <class Component>
class VendorComponentTest : public ::testing::Test {
 protected:
  // The log text written since the previous call.
  std::string TakeLog() {
    const std::string all = m_root.ReadFile("var/zvr/Component.log");
    const std::string fresh = all.substr(m_logSeen < all.size() ? m_logSeen : all.size());
    m_logSeen = all.size();
    return fresh;
  }
  std::string LogPath() const { return m_root.Path() + "/var/zvr/Component.log"; }
  std::string Redirection() const { return "1>> " + LogPath() + " 2>> " + LogPath() + " 3>> " + LogPath(); }

  TempDir m_root;
  ScopedWorkingDirectory m_workingDirectory{MakeEnginePackage(m_root)};  // the component works there
  FakeSystemEnv m_env{m_root.Path()};
  ScopedSystemEnv m_scope{m_env};
  FillableComponent<Component> m_component;  // after the scope: its log lives below m_root
  std::size_t m_logSeen = 0;
};

// What a device with one "Boot BIOS ROM" item made from a catalogue entry holds.
struct BootRomWant {
  std::wstring deviceId, productId, version, activeVersion, action, duration;
};

inline void ExpectBootRomDevices(const std::vector<BootRomWant>& want, const std::vector<DiscoveredDevice>& devices) {
  ASSERT_EQ(want.size(), devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const DiscoveredDevice& device = devices[i];
    SCOPED_TRACE("device " + std::to_string(i));
    EXPECT_EQ(want[i].deviceId, device.device_id);
    EXPECT_EQ(want[i].productId, device.product_id);
    EXPECT_EQ(L"", device.busnumber);
    EXPECT_EQ(L"", device.funcnumber);
    ASSERT_EQ(1u, device.fw_items.size());
    const FwItem& item = device.fw_items[0];
    EXPECT_EQ(L"Boot BIOS ROM", item.type);
    EXPECT_EQ(L"", item.firmware_id);
    EXPECT_EQ(want[i].version, item.version);
    EXPECT_EQ(want[i].activeVersion, item.active_version);
    EXPECT_EQ(want[i].action, item.action);
    EXPECT_EQ(want[i].duration, item.duration);
    EXPECT_EQ(L"", item.message);
    EXPECT_EQ(L"no", item.shared);
  }
}
