// SPDX-License-Identifier: Apache-2.0
#include "vendors/emulex/emulex_component.h"

#include <errno.h>
#include <glob.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "framework/actions.h"
#include "host/console.h"
#include "host/file_checks.h"
#include "framework/run_outcome.h"
#include "framework/version_compare.h"
#include "host/run_lock.h"
#include "host/staging_directory.h"
#include "host/system_env.h"
#include "host/text.h"
#include "host/trusted_path.h"
#include "vendors/emulex/query_line.h"

namespace EmulexComp {

namespace {

const char kScript[] = "./elxflashStandalone*/lx/elxflash.sh";
const char kKitArchives[] = "elxflashStandalone*.zip";
const char kKitDirectories[] = "elxflashStandalone*";

std::string PadIdentity(const std::string& identity) {
  return identity.size() < 4 ? std::string(4 - identity.size(), '0') + identity : identity;
}

// Non-"OCe" adapters print their versions behind a two-character tag; a value
// no longer than the tag leaves nothing.
std::string DropTag(const std::string& value) { return value.size() > 2 ? value.substr(2) : std::string(); }

void RemoveDots(std::wstring& text) {
  std::wstring kept;
  for (wchar_t c : text) {
    if (c != L'.') kept += c;
  }
  text = kept;
}

// The value of a "KEY=" field of a query line, up to the next comma, or absent
// when the line has no such field. A key counts only at the line's start or
// after a blank or comma, so "VID=" is not found inside "SVID=".
OptionalText FieldValue(const std::string& line, const std::string& key) {
  for (std::size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
    if (at != 0 && line[at - 1] != ' ' && line[at - 1] != ',') continue;
    const std::size_t start = at + key.size();
    const std::size_t end = line.find(',', start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  return std::nullopt;
}

// The identity an adapter line gives: no name, PCI address or port state.
AdapterFinding IdentityOfLine(const std::string& line, const std::string& deviceId) {
  AdapterFinding finding;
  // The model group of the pattern runs to a later comma; the field ends at the first.
  finding.model = FieldValue(line, "HBA=");
  finding.nodeWwn = FieldValue(line, "Node WWN=");
  const OptionalText portWwn = FieldValue(line, "Port WWN=");
  if (portWwn) finding.ports.push_back({portWwn, std::nullopt, std::nullopt});
  finding.deviceId = deviceId;
  return finding;
}

// The names in the package directory (the working directory) that a shell
// pattern names; none when it names nothing.
std::vector<std::string> Glob(const char* pattern) {
  std::vector<std::string> names;
  glob_t found{};
  if (glob(pattern, 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) names.push_back(found.gl_pathv[i]);
  }
  globfree(&found);
  return names;
}

bool Is(const std::string& path, bool followLink, mode_t type) {
  struct stat status;
  const int result = followLink ? stat(path.c_str(), &status) : lstat(path.c_str(), &status);
  return result == 0 && (status.st_mode & S_IFMT) == type;
}

// The kit directories in `directory` ("." for the package directory): the
// elxflashStandalone* entries that are directories, links to one included, as
// the flash command's pattern counts them. Names only, without `directory`.
std::vector<std::string> KitDirectoriesIn(const std::string& directory) {
  const std::string prefix = directory == "." ? std::string() : directory + "/";
  std::vector<std::string> names;
  for (const std::string& path : Glob((prefix + kKitDirectories).c_str())) {
    if (Is(path, true, S_IFDIR)) names.push_back(path.substr(prefix.size()));
  }
  return names;
}

// The one kit directory in `directory` (`where` names it for the reason):
// itself a directory and not a link, as the images are copied into it, holding
// the script. False with the reason otherwise.
bool FindKitDirectory(const std::string& directory, const std::string& where, std::string* name,
                      std::string* problem) {
  const std::vector<std::string> names = KitDirectoriesIn(directory);
  if (names.size() != 1) {
    *problem = std::to_string(names.size()) + " kit directories " + kKitDirectories + " in " + where +
               "; exactly one is needed";
    return false;
  }
  const std::string path = directory + "/" + names.front();
  if (!Is(path, false, S_IFDIR)) {
    *problem = "the kit directory " + names.front() + " in " + where + " is a link";
    return false;
  }
  if (!Is(path + "/lx/elxflash.sh", false, S_IFREG)) {
    *problem = "the kit directory " + names.front() + " in " + where + " holds no lx/elxflash.sh";
    return false;
  }
  *name = names.front();
  return true;
}

// The kit's script as one shell word; `kit` is a path relative to the package.
std::string ScriptWord(const std::string& kit) { return ShellWord("./" + kit + "/lx/elxflash.sh"); }

// Below the private directory a kit is prepared in: what unzip unpacked, and
// the kit directory an earlier run left in place, moved aside to go with it.
const char kStagingPrefix[] = ".fwrun-kit.";
const char kUnpacked[] = "unpacked";
const char kPrevious[] = "previous";

// What a kit writes into itself (its logs) outlives the kit it was written
// in: what the earlier kit, now moved aside, holds that the new one lacks
// goes into the new one. Not its boot/ and firmware/, which hold the
// package's images: an image the package no longer carries must not stay
// where the kit flashes from.
void KeepWhatTheEarlierKitHeld(const std::string& staging, const std::string& name) {
  std::vector<std::string> dropped;
  CarryOver(staging + "/" + kPrevious, staging + "/" + kUnpacked + "/" + name, {"boot", "firmware"}, &dropped);
  for (const std::string& entry : dropped) {
    ExplainOnStderr("Emulex kit: not carried into the new kit from the earlier one: " + entry);
  }
}

// Moves the prepared kit `name` from the staging directory to its place in
// the package, where the flash command's pattern finds it. A kit directory of
// that name left by an earlier run (root's, a directory and not a link) is
// moved into the staging directory first, gives the new kit what it holds
// that the new one lacks, and goes with the staging directory. Any other kit
// directory beside it, or one of that name that is a link, no directory or
// another user's, fails the kit and stays as it is.
bool PutKitInPlace(const std::string& staging, const std::string& name, std::string* problem) {
  std::size_t others = 0;
  for (const std::string& directory : KitDirectoriesIn(".")) others += directory != name ? 1 : 0;
  if (others != 0) {
    *problem = std::to_string(others + 1) + " kit directories " + kKitDirectories +
               " in the package; exactly one is needed";
    return false;
  }
  struct stat status {};
  if (lstat(name.c_str(), &status) == 0) {
    if (!S_ISDIR(status.st_mode)) {
      *problem = "the kit directory " + name + " in the package is " + FileKind(status.st_mode) + ", not a directory";
      return false;
    }
    if (!TrustedOwner(status.st_uid)) {
      *problem = "the kit directory " + name + " in the package belongs to another user (owner uid " +
                 std::to_string(status.st_uid) + "); it is neither used nor removed";
      return false;
    }
    if (rename(name.c_str(), (staging + "/" + kPrevious).c_str()) != 0) {
      *problem = "the earlier kit directory " + name + " could not be moved aside: " + std::strerror(errno);
      return false;
    }
    KeepWhatTheEarlierKitHeld(staging, name);
  } else if (errno != ENOENT) {
    *problem = "cannot examine the kit directory " + name + ": " + std::strerror(errno);
    return false;
  }
  if (rename((staging + "/" + kUnpacked + "/" + name).c_str(), name.c_str()) != 0) {
    *problem = "the kit could not be moved into place as " + name + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Unpacks the one kit archive, makes the kit go-w, checks its script, makes it
// executable and copies the package's images into it, all in a private
// directory of root's that no other user can reach; only then is the kit
// renamed into place, so what runs is what was checked. False with the reason
// when any step fails; the private directory goes either way. Nothing of the
// package is deleted: a package with two archives or two kit directories is
// refused, not cleaned up.
bool UnpackKit(std::string* problem) {
  const std::vector<std::string> archives = Glob(kKitArchives);
  if (archives.size() != 1) {
    *problem = std::to_string(archives.size()) + " kit archives " + kKitArchives +
               " in the package; exactly one is needed";
    return false;
  }
  const std::string& archive = archives.front();
  // What a killed run left; only the holder of the run lock knows that no
  // other run is preparing a kit in one.
  if (RunLock::HeldDescriptor() >= 0) RemoveStaleStaging(".", kStagingPrefix);
  StagingDirectory staging;
  std::string reason;
  if (!staging.Create(".", kStagingPrefix, &reason)) {
    *problem = "no private directory to unpack the kit in: " + reason;
    return false;
  }
  // Made here, not by unzip, so that its mode does not follow the umask.
  const std::string unpacked = staging.Path() + "/" + kUnpacked;
  if (!MakeDirectories(unpacked, 0700, &reason)) {
    *problem = "no private directory to unpack the kit in: " + reason;
    return false;
  }
  SystemEnv& env = SystemEnv::Current();
  // -o: an archive that names a file twice gets no overwrite prompt.
  // The archive's name begins with a letter: unzip cannot take it for an option.
  if (env.RunCommand("unzip -o " + ShellWord(archive) + " -d " + ShellWord(unpacked) + " >/dev/null") != 0) {
    *problem = "unzip could not unpack " + archive;
    return false;
  }
  std::string name;
  if (!FindKitDirectory(unpacked, archive, &name, problem)) return false;
  const std::string kit = unpacked + "/" + name;
  // The archive may store modes that let others write into the kit (an lx/
  // of 0777): nothing of it may be writable by anyone but root where it runs.
  if (env.RunCommand("chmod -R go-w " + ShellWord(kit)) != 0) {
    *problem = "the kit's modes could not be made go-w";
    return false;
  }
  const PathTrust trust = CheckPathTrust(kit + "/lx/elxflash.sh");
  if (!trust.Trusted()) {
    *problem = "the kit's script is not trusted: " + trust.reason;
    return false;
  }
  if (env.RunCommand("chmod 755 " + ShellWord(kit + "/lx/elxflash.sh")) != 0) {
    *problem = "the kit's script could not be made executable";
    return false;
  }
  for (const char* images : {"boot", "firmware"}) {
    // An image directory with nothing in it is not a broken kit (an OCe
    // package has no boot image of its own): there is nothing to copy. The
    // shell's pattern would name itself and fail the copy. Only a copy of
    // what is there, or of a directory that is missing, fails the kit.
    if (Is(images, true, S_IFDIR) && Glob(("./" + std::string(images) + "/*").c_str()).empty()) continue;
    if (env.RunCommand("cp ./" + std::string(images) + "/* " + ShellWord(kit + "/" + images + "/")) != 0) {
      *problem = "the package's " + std::string(images) + " images could not be copied into the kit";
      return false;
    }
  }
  return PutKitInPlace(staging.Path(), name, problem);
}

}  // namespace

int CComponent::PrepareKit() {
  m_log << "Preparing the Emulex Kit...";
  std::string problem;
  if (!UnpackKit(&problem)) {
    m_log << "FAILED!\n";
    ExplainOnStderr("Emulex kit: " + problem);
    return 1;
  }
  m_log << "done\n";
  return 0;
}

bool CComponent::Discover() {
  // The run ends with 7 as for no adapters; the record tells the two apart.
  if (PrepareKit() != 0) {
    Finish(RunOutcome::kKitFailed);
    return false;
  }
  std::string problem;
  if (!QueryKit(&problem)) {  // the kit changed since it was prepared
    ExplainOnStderr("Emulex kit: " + problem);
    Finish(RunOutcome::kKitFailed);
    return false;
  }
  return true;
}

bool CComponent::ReadAgain() {
  std::string problem;
  return QueryKit(&problem);
}

bool CComponent::QueryKit(std::string* problem) {
  std::string kit;
  if (!FindKitDirectory(".", "the package", &kit, problem)) return false;
  const std::string output = CaptureCommandOutput(ScriptWord(kit) + " /q");
  const auto find = [this](const std::wstring& deviceId) { return FindReferenceDevice(deviceId); };
  for (AdapterFinding& finding : FindingsFromQueryOutput(output, m_reference, find)) {
    RecordFinding(std::move(finding));
  }
  return true;
}

std::vector<AdapterFinding> FindingsFromQueryOutput(const std::string& output, const ReferenceData& reference,
                                                    const std::function<int(const std::wstring&)>& find) {
  std::vector<AdapterFinding> findings;
  for (const std::string& line : SplitLines(output)) {
    std::vector<std::string> groups;
    if (!MatchQueryLine(line, &groups)) continue;
    const std::string& model = groups[1];
    const std::string deviceId = PadIdentity(groups[3]) + "." + PadIdentity(groups[2]) + "." +
                                 PadIdentity(groups[5]) + "." + PadIdentity(groups[4]);
    const bool oce = model.find("OCe") != std::string::npos;
    const std::string firmwareValue = oce ? groups[6] : DropTag(groups[6]);
    const std::string bootValue = oce ? groups[7] : DropTag(groups[7]);

    AdapterFinding finding = IdentityOfLine(line, deviceId);
    const std::wstring wideId = ToWide(deviceId);
    finding.device.device_id = wideId;
    FwItem firmware;
    firmware.type = L"Firmware";
    firmware.active_version = ToWide(firmwareValue);
    FwItem boot;
    boot.type = L"Boot BIOS ROM";
    boot.active_version = oce ? std::wstring() : ToWide(bootValue);

    const int index = find(wideId);
    if (index >= 0 && static_cast<std::size_t>(index) < reference.devices.size()) {
      const ReferenceDevice& known = reference.devices[static_cast<std::size_t>(index)];
      finding.catalogueEntry = known;
      finding.device.product_id = known.model;
      firmware.version = known.firmware;
      // A catalogue that writes the firmware version without dots compares undotted.
      if (known.firmware.find(L'.') == std::wstring::npos) RemoveDots(firmware.active_version);
      firmware.action = ActionFromComparison(CompareVersionTexts(firmware.version, firmware.active_version));
      firmware.duration = known.duration;
      firmware.shared = L"no";
      boot.version = known.bios;
      // An OCe adapter's boot code is part of its firmware image: its empty
      // active version would always compare as "upgrade" and flash every run.
      boot.action = oce ? firmware.action
                        : ActionFromComparison(CompareVersionTexts(boot.version, boot.active_version));
      boot.duration = known.duration;
    } else {
      finding.unsupportedReason = kNotInCatalogue;
    }
    finding.device.fw_items = {firmware, boot};
    findings.push_back(std::move(finding));
  }
  return findings;
}

std::wstring CComponent::NormalizeVersion(const std::wstring& version) {
  return version.substr(0, version.find(L' '));
}

int CComponent::Flash() {
  if (!KitScriptInPlace()) return kFlashFailed;
  const std::string command = std::string(kScript) + " " + (m_force ? " /f" : " /update");
  // This line has always shown the log redirection too.
  m_log << "Executing flash engine: " << command << " " << m_log.Redirection() << "\n";
  return EmulexResultFromExitCode(RunFlashEngine(command));
}

// Every script the shell's wildcard would name must be a regular file of its
// own; none at all is the shell's to report (127, passed through).
bool CComponent::KitScriptInPlace() {
  const std::vector<std::string> scripts = Glob(kScript);
  for (const std::string& script : scripts) {
    if (!EngineInPlace(script)) return false;
  }
  return true;
}

std::vector<std::string> CComponent::PackageFiles() const {
  std::vector<std::string> files = CBaseCmp::PackageFiles();
  for (const std::string& archive : Glob(kKitArchives)) files.push_back(archive);
  for (const char* images : {"boot", "firmware"}) {
    files.push_back(images);
    for (const std::string& image : Glob((std::string(images) + "/*").c_str())) files.push_back(image);
  }
  return files;
}

int EmulexResultFromExitCode(int exitCode) {
  switch (exitCode) {
    case 0:
      return kFlashSucceeded;
    case 1: case 16:
      return kFlashNotApplicable;
    case 2: case 3: case 4: case 5: case 6: case 11: case 12: case 13: case 14: case 15:
      return kFlashFailed;
    default:
      return exitCode;  // 7 to 10 and 17 to 255 are the script's own results
  }
}

}  // namespace EmulexComp
