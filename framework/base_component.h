// SPDX-License-Identifier: Apache-2.0
// CBaseCmp: the vendor-neutral firmware-update component. It owns the log, the
// options, the adapter table, the catalogue and the discovery results, and runs
// the one pass every component follows: load the catalogue, identify the
// system, discover, then report or decide and flash. Vendor components derive
// from it, add no data members and override the virtual operations where they
// differ. Errors travel as results; nothing here throws.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "catalog/records.h"
#include "fcaccess/adapter_table.h"
#include "framework/adapter_inventory.h"
#include "framework/component_log.h"
#include "host/run_lock.h"
#include "framework/run_outcome.h"

class CBaseCmp {
 public:
  // Results of ParseCommandLine.
  enum ParseResult { kCmdUnusable = 0, kCmdRun = 1, kCmdHelp = 2 };
  // Results of GetOverallAction.
  enum OverallAction { kNothingToDo = 0, kUpgrade = 1, kRewrite = 2, kDowngrade = 4 };

  CBaseCmp();
  virtual ~CBaseCmp();
  CBaseCmp(const CBaseCmp&) = delete;
  CBaseCmp& operator=(const CBaseCmp&) = delete;

  // Base discovery: enumerate adapters, then BuildDeviceList. False (and a
  // warning logged) when no adapter was found.
  virtual bool Discover();
  // Reduces an adapter's version text to the comparable version; base: unchanged.
  virtual std::wstring NormalizeVersion(const std::wstring& version);
  // Matches m_adapters against the catalogue into m_discoveryData; base: nothing.
  virtual void BuildDeviceList();
  // Prepares the vendor's flash kit; 0 on success. Base: 0.
  virtual int PrepareKit();
  // Runs the flash engine once; returns the process exit code. Base: 0.
  virtual int Flash();
  // Saves m_discoveryData to m_discoveryPath; true when written.
  virtual bool WriteDiscoveryXml();
  // Index of the first catalogue device whose device_id equals `deviceId`
  // ignoring the case of ASCII letters, or -1.
  virtual int FindReferenceDevice(const std::wstring& deviceId);

  // Applies the options; prints the usage text for /h and for a /d without a
  // path, and the usage text with our own options for --help. Arguments that
  // match no option are named on standard error and otherwise ignored, except
  // an unknown "--word" ("--word=value"): a command-line error, named on
  // standard error with the nearest option of ours.
  [[nodiscard]] int ParseCommandLine(int argc, const char* const argv[]);
  // The run sequence; returns the process exit code.
  [[nodiscard]] int Run();
  // Records the distribution tag in m_discoveryData.os_tag. Always 0.
  int IdentifyOs();
  // Folds every item's action: kUpgrade if any, else kDowngrade, else kRewrite, else 0.
  int GetOverallAction() const;
  bool HasDevices() const;
  int CompareVersions(const std::wstring& a, const std::wstring& b) const;
  std::wstring ToUpper(const std::wstring& text) const;

  // Read access for the adapter access layer and for tests.
  const AdapterTable& Adapters() const { return m_adapters; }
  const ReferenceData& Reference() const { return m_reference; }
  const DiscoveryData& Discovery() const { return m_discoveryData; }
  const std::string& DiscoveryPath() const { return m_discoveryPath; }
  bool IsSilent() const { return m_silent; }
  bool IsSelfDiscovery() const { return m_selfDiscovery; }
  bool IsForced() const { return m_force; }
  CCmpLog& Log() { return m_log; }

  // Our own options. --list: discover as /d does, then print every adapter.
  bool IsListing() const { return m_list; }
  // --result PATH: where the run record goes ("-" is standard output); empty
  // when no record was asked for.
  const std::string& ResultPath() const { return m_resultPath; }
  // How the run ended, and the flash engine's command and exit code (-1 when
  // no engine ran).
  RunOutcome Outcome() const { return m_outcome; }
  const std::string& EngineCommand() const { return m_engineCommand; }
  int EngineExitCode() const { return m_engineExitCode; }
  // Every adapter discovery found, the catalogue's or not, in discovery order.
  const std::vector<InventoryAdapter>& Inventory() const { return m_inventory; }

 protected:
  // Runs a flash engine command (its log redirection already appended) in a
  // session of its own (SystemEnv::RunShielded), logs "Flash Engine exit code:
  // N" and returns N (see ExitCodeFromWaitStatus). An engine the shell could
  // not start or find is explained on standard error.
  int RunFlashEngine(const std::string& command);

  // Refuses an engine path that is not a regular file of its own (a symlink,
  // a directory, nothing): false, with the reason on standard error and the
  // run's outcome set to kEngineUnavailable. The engine is then neither made
  // executable nor run.
  bool EngineInPlace(const std::string& path);

  // Records how the run ended (the first outcome set stands) and returns `exitCode`.
  int Finish(RunOutcome outcome, int exitCode);

  // The catalogue entry that FindReferenceDevice (through the table, so an
  // override counts) gives for `deviceId`, or null when there is none.
  const ReferenceDevice* MatchReference(const std::wstring& deviceId);
  // MatchReference for entry `index` of m_adapters, whose device id is
  // `deviceId`; also records the adapter in the inventory, with the catalogue
  // entry it matched or the reason it is not supported (and then its active
  // boot code). BootRomDevice right after it adds the matched item.
  const ReferenceDevice* MatchAdapter(std::size_t index, const std::wstring& deviceId);

  // The discovered device for adapter `entry` that matched `reference`: its
  // model as product, one "Boot BIOS ROM" item whose active version is
  // NormalizeVersion of the entry's option ROM text, compared with the
  // package's bios for the action.
  DiscoveredDevice BootRomDevice(const std::wstring& deviceId, const ReferenceDevice& reference,
                                 const AdapterEntry& entry);

  CCmpLog m_log;
  bool m_silent;
  bool m_selfDiscovery;
  bool m_force;
  AdapterTable m_adapters;
  ReferenceData m_reference;
  DiscoveryData m_discoveryData;
  std::string m_discoveryPath;
  bool m_list = false;
  std::string m_resultPath;
  RunOutcome m_outcome = RunOutcome::kNone;
  std::string m_engineCommand;
  int m_engineExitCode = -1;
  RunLock m_runLock;  // held from the start of Run to the end of the process
  std::vector<InventoryAdapter> m_inventory;

 private:
  // Prints the inventory for --list.
  void PrintInventory();

  const AdapterEntry* m_inventoryEntry = nullptr;  // the adapter MatchAdapter recorded last
};

// Writes the six-line usage text to standard output.
void PrintUsage();
// The usage text, then the lines on our own options (--help).
void PrintFullUsage();
// True when the command line asks for --version before anything that would
// stop the parse (/h, --help, a /d without a path): the entry point then
// prints the version and ends before the component (and its log) exists.
bool AsksForVersion(int argc, const char* const argv[]);
// "fwrun 1.0.0 (brocade)".
std::string VersionText();
