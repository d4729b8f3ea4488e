// SPDX-License-Identifier: Apache-2.0
#include "vendors/brocade/brocade_component.h"

#include <unistd.h>

#include <cwchar>
#include <string>
#include <vector>

#include "fcaccess/adapter_enumeration.h"
#include "host/console.h"
#include "host/file_checks.h"
#include "framework/flash_engine.h"
#include "host/regex.h"
#include "host/system_env.h"
#include "host/text.h"
#include "host/trusted_path.h"

namespace BrocadeComp {

namespace {

const char kFlashCommand[] = "./bcu boot --update bfa_boot_fw -a";

// Reads "major.minor.patch" (already vetted by the kernel pattern) into three
// numbers; false when a number is missing where one is expected.
bool ReadKernelNumbers(const std::wstring& text, unsigned long numbers[3]) {
  const wchar_t* cursor = text.c_str();
  for (int i = 0; i < 3; ++i) {
    wchar_t* end = nullptr;
    numbers[i] = std::wcstoul(cursor, &end, 10);
    if (end == cursor) return false;
    cursor = end;
    if (i < 2) {
      if (*cursor == L'\0') return false;
      ++cursor;  // the separator
    }
  }
  return true;
}

}  // namespace

std::wstring CComponent::NormalizeVersion(const std::wstring& version) {
  // The lookbehind keeps the greedy lead from taking the first digits of the
  // first number: "BIOS 10.1.2.3" is 10.1.2.3, not 0.1.2.3.
  const WideRegex fourPartNumber(L".*(?<!\\d)(\\d+\\.\\d+\\.\\d+\\.\\d+).*", kRegexDotAll);
  std::vector<std::wstring> groups;
  if (fourPartNumber.FullMatch(version, &groups)) return groups[1];
  return version;
}

int CComponent::Flash() {
  SystemEnv& env = SystemEnv::Current();
  // Kernels from 2.6.32 on need the bcu build that does without the ioctl interface.
  const bool noioctl = CheckKernelVersion();
  const std::string build = noioctl ? "./noioctl/bcu" : "./ioctl/bcu";
  const std::string copy = "cp " + build + " .";
  // Whatever stands at ./bcu goes first: cp would write through a symlink
  // there, and an old ./bcu must never flash when the copy fails. What cannot
  // be removed (a directory) fails the check after the copy.
  unlink("./bcu");
  const int copied = ExitCodeFromWaitStatus(env.RunCommand(copy));
  // A package without the build leaves nothing at ./bcu: the command runs and
  // the shell's 127 is logged, as for every engine that is not there at all.
  const bool nothingToRun = NothingAt(build) && NothingAt("./bcu");
  if (!nothingToRun) {
    if (copied != 0) {
      Fail(RunOutcome::kEngineUnavailable, "",
           "no flash: the flash engine could not be put in place: \"" + copy + "\" ended with " +
               std::to_string(copied));
      return kFlashFailed;
    }
    if (!EngineInPlace("./bcu")) return kFlashFailed;
    // What runs is the copy: judged as every file of the package was.
    if (const PathTrust trust = CheckPathTrust("./bcu"); !trust.Trusted()) {
      Fail(RunOutcome::kEngineUnavailable, "",
           "no flash: the flash engine ./bcu in " + WorkingDirectory() + " is not trusted: " + trust.reason);
      return kFlashFailed;
    }
  }
  m_log << "Executing flash engine: " << kFlashCommand << "\n";
  env.RunCommand("chmod 755 ./bcu");
  const int exitCode = RunFlashEngine(kFlashCommand);
  return exitCode == 0 ? kFlashSucceeded : kFlashFailed;
}

std::vector<std::string> CComponent::PackageFiles() const {
  std::vector<std::string> files = CBaseCmp::PackageFiles();
  files.insert(files.end(), {"ioctl", "ioctl/bcu", "noioctl", "noioctl/bcu", "bfa_boot_fw"});
  return files;
}

bool CComponent::CheckKernelVersion() {
  std::string release;
  if (!SystemEnv::Current().KernelRelease(&release)) {
    m_log << "Failed to read kernel version.\n";
    return false;
  }
  const WideRegex kernelPattern(L"(\\d+\\.\\d+\\.\\d+).*", kRegexDotAll);
  std::vector<std::wstring> groups;
  unsigned long numbers[3] = {0, 0, 0};
  if (!kernelPattern.FullMatch(ToWide(release), &groups) || !ReadKernelNumbers(groups[1], numbers)) {
    m_log << "uname -r: " << release << " is not in a proper format.\n";
    return false;
  }
  const unsigned long major = numbers[0];
  const unsigned long minor = numbers[1];
  const unsigned long patch = numbers[2];
  m_log << "Kernel : " << std::to_string(major) << "  " << "major : " << std::to_string(minor) << "  "
        << "minor : " << std::to_string(patch) << "\n";
  return major > 2 || (major == 2 && minor > 6) || (major == 2 && minor == 6 && patch > 31);
}

}  // namespace BrocadeComp
