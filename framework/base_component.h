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
#include "framework/adapter_finding.h"
#include "framework/component_log.h"
#include "framework/run_outcome.h"
#include "host/run_lock.h"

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

  // Base discovery: enumerate adapters, then BuildDeviceList. False when no
  // adapter was found or a lookup command could not run (the run's failure
  // logged, explained and its outcome set).
  virtual bool Discover();
  // Reduces an adapter's version text to the comparable version; base: unchanged.
  virtual std::wstring NormalizeVersion(const std::wstring& version);
  // Records a finding for each adapter of m_adapters (FindingFor), in table order.
  virtual void BuildDeviceList();
  // Prepares the vendor's flash kit; 0 on success. Base: 0.
  virtual int PrepareKit();
  // Runs the flash engine once; returns the process exit code. Base: 0.
  virtual int Flash();
  // Saves Discovery() to m_discoveryPath; true when written.
  virtual bool WriteDiscoveryXml();
  // Index of the first catalogue device whose device_id equals `deviceId`
  // ignoring the case of ASCII letters, or -1.
  virtual int FindReferenceDevice(const std::wstring& deviceId);
  // The package's files and directories that a run reads, runs or copies,
  // relative to the package directory, each directory ahead of what lies in
  // it. Base: reference.xml.
  virtual std::vector<std::string> PackageFiles() const;
  // True when the flash engine, whenever it runs, writes every adapter, the
  // current and the newer ones too; false when it writes only what is older
  // than the package's unless forced. Base: false.
  virtual bool FlashWritesEveryAdapter() const { return false; }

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
  // The discovery report: the header texts and os_tag of m_discoveryData and
  // the device of every supported finding, in discovery order.
  DiscoveryData Discovery() const;
  const std::string& DiscoveryPath() const { return m_discoveryPath; }
  bool IsSilent() const { return m_silent; }
  bool IsSelfDiscovery() const { return m_selfDiscovery; }
  bool IsForced() const { return m_force; }
  CCmpLog& Log() { return m_log; }
  const std::string& LogPath() const { return m_log.Path(); }

  // Our own options. --list: discover as /d does, then print every adapter.
  bool IsListing() const { return m_list; }
  // --result PATH: where the run record goes ("-" is standard output); empty
  // when no record was asked for.
  const std::string& ResultPath() const { return m_resultPath; }
  // --metrics PATH: where the run's metrics go; empty for the default
  // (DefaultMetricsPath, when its directory exists).
  const std::string& MetricsPath() const { return m_metricsPath; }
  // How the run ended, and the flash engine's command, exit code (-1 when
  // no engine ran) and wall time in seconds.
  RunOutcome Outcome() const { return m_outcome; }
  const std::string& EngineCommand() const { return m_engineCommand; }
  int EngineExitCode() const { return m_engineExitCode; }
  double EngineSeconds() const { return m_engineSeconds; }
  // Every adapter discovery found, the catalogue's or not, in discovery order.
  const std::vector<AdapterFinding>& Findings() const { return m_findings; }
  // The check after a successful flash: whether it ran, the adapter at
  // `position` of Findings as read again then (null when it did not run or
  // the adapter was not found again), and whether every item that was due
  // now reports the package's version.
  bool Checked() const { return m_checked; }
  const AdapterFinding* FoundAgainAfterFlash(std::size_t position) const;
  // The SHA-256 of reference.xml as loaded; absent when it was not loaded.
  const OptionalText& CatalogueSha256() const { return m_catalogueSha256; }
  bool Verified() const { return m_verified; }

 protected:
  // Runs a flash engine command with its output appended to the log (the
  // redirection is added here) in a session of its own
  // (SystemEnv::RunShielded), logs "Flash Engine exit code: N" and returns N
  // (see ExitCodeFromWaitStatus). An engine the shell could not start or find
  // is explained on standard error.
  int RunFlashEngine(const std::string& command);

  // Refuses an engine path that is not a regular file of its own (a symlink,
  // a directory, nothing): false, with the reason on standard error and the
  // run's outcome set to kEngineUnavailable. The engine is then neither made
  // executable nor run.
  bool EngineInPlace(const std::string& path);

  // False (the ERROR line logged, the path and its owner and mode on standard
  // error, the outcome kPackageUntrusted) unless the package directory, every
  // directory above it and every file of PackageFiles that exists pass
  // CheckPathTrust (a link whose target is missing exists, and fails).
  bool PackageTrusted();

  // Records how the run ended (the first outcome set stands) and returns the
  // outcome's exit code (kOutcomeTable); a flash outcome returns `flashResult`.
  int Finish(RunOutcome outcome, int flashResult = kExitUnusable);

  // Ends the run on a failure: the log line (when not empty), the reason on
  // standard error and the outcome, together. Returns the outcome's exit code.
  int Fail(RunOutcome outcome, const std::string& logLine, const std::string& reason);

  // The catalogue entry that FindReferenceDevice (through the table, so an
  // override counts) gives for `deviceId`, or null when there is none.
  const ReferenceDevice* MatchReference(const std::wstring& deviceId);

  // The finding for entry `index` of `table`, looked up by `deviceId`: its
  // facts, the catalogue entry or why none, and a device under `deviceId`
  // with the entry's model as product and one "Boot BIOS ROM" item whose
  // active version is NormalizeVersion of the option ROM text; a supported
  // adapter's item also carries the package's bios, the action and duration.
  AdapterFinding BootRomFinding(const AdapterTable& table, std::size_t index, const std::wstring& deviceId);

  // The finding for entry `index` of `table`. Base: BootRomFinding under the
  // entry's device id (DeviceIdOf).
  virtual AdapterFinding FindingFor(const AdapterTable& table, std::size_t index);
  // FindingFor of every entry of `table`, in table order.
  std::vector<AdapterFinding> FindingsOf(const AdapterTable& table);

  // Keeps a finding: the one list the report, --list and the record show.
  void RecordFinding(AdapterFinding finding);

  // Reads the adapters again as discovery found them, copying, flashing,
  // printing and logging nothing, and returns what it finds now (none when
  // nothing could be read). Base: the libraries enumerated again, each
  // adapter's PCI identity read from the sysfs directories discovery found,
  // with no command.
  virtual std::vector<AdapterFinding> ReadAgain();

  CCmpLog m_log;
  bool m_silent;
  bool m_selfDiscovery;
  bool m_force;
  AdapterTable m_adapters;
  ReferenceData m_reference;
  DiscoveryData m_discoveryData;  // the report's header texts and os_tag; its devices are the findings'
  std::string m_discoveryPath;
  bool m_list = false;
  std::string m_resultPath;
  std::string m_metricsPath;
  RunOutcome m_outcome = RunOutcome::kNone;
  std::string m_engineCommand;
  int m_engineExitCode = -1;
  double m_engineSeconds = 0;
  bool m_engineEndedItself = false;  // the engine exited, no signal ended it
  RunLock m_runLock;  // held from the start of Run to the end of the process
  std::vector<AdapterFinding> m_findings;
  std::vector<AdapterFinding> m_findingsAfter;  // as ReadAgain gave them after the flash

 private:
  // After a flash that succeeded: reads the adapters again and decides
  // whether every item that was due reports the package's version now. A
  // flash that was not verified is named on standard error, one line.
  void CheckAfterFlash();

  OptionalText m_catalogueSha256;
  bool m_checked = false;
  bool m_verified = false;
};

// The device id of entry `index` of the component's adapter table
// (DeviceIdOf). REQUIRES: a valid index.
std::wstring BuildDeviceId(const CBaseCmp& component, int index);
