// SPDX-License-Identifier: Apache-2.0
#include <sys/stat.h>

#include <iterator>

#include "framework/base_component.h"
#include "host/file_checks.h"
#include "host/regex.h"
#include "host/system_env.h"
#include "host/trusted_path.h"
#include "host/text.h"

namespace {

struct OsPattern {
  const char* pattern;
  const wchar_t* tag;
};

constexpr OsPattern kRedHatPatterns[] = {
    {"Red Hat Enterprise Linux.*release 4.*", L"rhel4"},
    {"Red Hat Enterprise Linux.*release 5.*", L"rhel5"},
    {"Red Hat Enterprise Linux.*release 6.*", L"rhel6"},
};

constexpr OsPattern kSusePatterns[] = {
    {"SUSE Linux Enterprise Server 10.*", L"sles10"},
    {"SUSE Linux Enterprise Server 11.*", L"sles11"},
};

bool Exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

// A release file is read only when it is a regular file (often reached
// through a symlink) of a size no real one comes near, that it and every
// directory and link on the way are root's alone (WalkTrusted): a link to a
// device or a FIFO would never end the read, and one another user controls
// would choose the tag.
bool ReadableRelease(const std::string& path) {
  const TrustedPath walked = WalkTrusted(path);
  return walked.trust.Trusted() && S_ISREG(walked.status.st_mode) &&
         static_cast<std::size_t>(walked.status.st_size) <= kMaxTextFileBytes;
}

template <std::size_t N>
void MatchRelease(const std::string& path, const OsPattern (&patterns)[N], std::wstring& tag) {
  if (!ReadableRelease(path)) return;
  std::string text;
  if (!SystemEnv::Current().CaptureCommand("cat " + path, &text)) return;
  if (text.size() > kMaxTextFileBytes) return;  // it grew since: not a release file
  for (const OsPattern& candidate : patterns) {
    if (NarrowRegex(candidate.pattern, kRegexDotAll | kRegexMultiline).FullMatch(text)) {
      tag = candidate.tag;
      return;
    }
  }
}

}  // namespace

int CBaseCmp::IdentifyOs() {
  const std::string redHat = HostPath("/etc/redhat-release");
  const std::string suse = HostPath("/etc/SuSE-release");
  if (Exists(redHat)) {
    MatchRelease(redHat, kRedHatPatterns, m_discoveryData.os_tag);
  } else if (Exists(suse)) {
    MatchRelease(suse, kSusePatterns, m_discoveryData.os_tag);
  }
  return 0;
}
