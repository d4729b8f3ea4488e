// SPDX-License-Identifier: Apache-2.0
#include "vendors/emulex/emulex_kit.h"

#include <errno.h>
#include <glob.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/file_checks.h"
#include "host/run_lock.h"
#include "host/staging_directory.h"
#include "host/system_env.h"
#include "host/text.h"
#include "host/trusted_path.h"

namespace EmulexComp {

namespace {

const char kKitDirectories[] = "elxflashStandalone*";

}  // namespace

// The names in the package directory (the working directory) that a shell
// pattern names; none when it names nothing.
std::vector<std::string> PackageGlob(const char* pattern) {
  std::vector<std::string> names;
  glob_t found{};
  if (glob(pattern, 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) names.push_back(found.gl_pathv[i]);
  }
  globfree(&found);
  return names;
}

namespace {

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
  for (const std::string& path : PackageGlob((prefix + kKitDirectories).c_str())) {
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

}  // namespace

bool FindKit(std::string* name, std::string* problem) { return FindKitDirectory(".", "the package", name, problem); }

std::string KitQueryCommand(const std::string& kit) { return ShellWord("./" + kit + "/lx/elxflash.sh") + " /q"; }

bool UnpackKit(std::string* problem) {
  const std::vector<std::string> archives = PackageGlob(kKitArchives);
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
    if (Is(images, true, S_IFDIR) && PackageGlob(("./" + std::string(images) + "/*").c_str()).empty()) continue;
    if (env.RunCommand("cp ./" + std::string(images) + "/* " + ShellWord(kit + "/" + images + "/")) != 0) {
      *problem = "the package's " + std::string(images) + " images could not be copied into the kit";
      return false;
    }
  }
  return PutKitInPlace(staging.Path(), name, problem);
}

}  // namespace EmulexComp
