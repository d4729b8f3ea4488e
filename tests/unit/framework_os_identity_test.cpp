// SPDX-License-Identifier: Apache-2.0
// IdentifyOs on the release files a host may have.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "framework/base_component.h"
#include "host/file_checks.h"
#include "support/fake_system_env.h"
#include "support/temp_dir.h"

namespace {

// One host's release files and the tag they must give. An empty `want` means the system is not
// recognised.
struct OsCase {
  const char* name;
  const char* redHat;  // content of /etc/redhat-release, nullptr when absent
  const char* suse;    // content of /etc/SuSE-release, nullptr when absent
  const wchar_t* want;
};

// The table fixes how the text is matched. The Red Hat name must open the file, so a leading blank
// or "CentOS" before it gives no tag. The release number may stand on a later line, and only its
// first digit counts: "release 40" gives rhel4.
TEST(IdentifyOsTest, TagsFromReleaseFiles) {
  const OsCase cases[] = {
      {"no release file", nullptr, nullptr, L""},
      {"rhel5", "Red Hat Enterprise Linux Server release 5.3 (Tikanga)\n", nullptr, L"rhel5"},
      {"rhel4", "Red Hat Enterprise Linux AS release 4 (Nahant Update 8)\n", nullptr, L"rhel4"},
      {"rhel6 without newline", "Red Hat Enterprise Linux Server release 6.0 (Santiago)", nullptr, L"rhel6"},
      {"rhel7 unknown", "Red Hat Enterprise Linux Server release 7.0 (Maipo)\n", nullptr, L""},
      {"leading blank", " Red Hat Enterprise Linux Server release 5.3\n", nullptr, L""},
      {"other name first", "CentOS Red Hat Enterprise Linux release 5\n", nullptr, L""},
      {"release 40", "Red Hat Enterprise Linux Server release 40\n", nullptr, L"rhel4"},
      {"release on a later line", "Red Hat Enterprise Linux Server\nrelease 6.1\n", nullptr, L"rhel6"},
      {"empty Red Hat file", "", nullptr, L""},
      {"sles10 with more lines", nullptr, "SUSE Linux Enterprise Server 10 (x86_64)\nVERSION = 10\nPATCHLEVEL = 2\n",
       L"sles10"},
      {"sles11", nullptr, "SUSE Linux Enterprise Server 11 (x86_64)\nVERSION = 11\n", L"sles11"},
      {"SUSE desktop", nullptr, "SUSE Linux Enterprise Desktop 11 (x86_64)\n", L""},
      {"lower-case suse", nullptr, "suse linux enterprise server 11\n", L""},
      {"both, Red Hat unrecognised", "Fedora release 14\n", "SUSE Linux Enterprise Server 11\n", L""},
      {"both, Red Hat recognised", "Red Hat Enterprise Linux Server release 5.3\n",
       "SUSE Linux Enterprise Server 11\n", L"rhel5"},
  };
  for (const OsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh root for each case, so a release file written for one case cannot decide the next.
    TempDir root;
    FakeSystemEnv env(root.Path());
    ScopedSystemEnv scope(env);
    if (c.redHat != nullptr) root.WriteFile("etc/redhat-release", c.redHat);
    if (c.suse != nullptr) root.WriteFile("etc/SuSE-release", c.suse);
    CBaseCmp component;

    // The result is 0 even when no tag is found, so only `os_tag` tells whether the system was
    // recognised.
    EXPECT_EQ(0, component.IdentifyOs());
    EXPECT_EQ(c.want, component.Discovery().os_tag);
    const auto& commands = env.Commands();
    const bool readSuse =
        std::find(commands.begin(), commands.end(), "cat " + root.Join("etc/SuSE-release")) != commands.end();
    // The SuSE file is read only when the Red Hat file is absent, not when it is merely
    // unrecognised: with "Fedora release 14" beside a valid SLES 11 file, the tag stays empty and
    // the SuSE file is not read.
    EXPECT_EQ(c.redHat == nullptr && c.suse != nullptr, readSuse);
  }
}

TEST(IdentifyOsTest, CatThatCannotStartLeavesNoTag) {
  TempDir root;
  FakeSystemEnv env(root.Path());
  ScopedSystemEnv scope(env);
  root.WriteFile("etc/redhat-release", "Red Hat Enterprise Linux Server release 5.3\n");
  // The file itself would give rhel5, so the empty tag below can come only from the failed
  // command.
  env.AnswerCapture("cat " + root.Join("etc/redhat-release"), "", false);
  CBaseCmp component;

  EXPECT_EQ(0, component.IdentifyOs());
  EXPECT_EQ(L"", component.Discovery().os_tag);
}

// A release file that is no regular file (a link to a device, a FIFO) or is
// larger than any real one is never read: no command runs, no tag is set.
TEST(IdentifyOsTest, OnlyRegularReleaseFilesOfAPlausibleSizeAreRead) {
  const struct {
    const char* name;
    bool fifo;
    std::size_t size;
  } cases[] = {{"a link to /dev/zero", false, 0}, {"a FIFO", true, 0}, {"too large", false, kMaxTextFileBytes + 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    FakeSystemEnv env(root.Path());
    ScopedSystemEnv scope(env);
    const std::string release = root.Join("etc/redhat-release");
    // A valid SuSE file stands by: were the unusable Red Hat file taken as absent, the tag would
    // be sles11.
    root.WriteFile("etc/SuSE-release", "SUSE Linux Enterprise Server 11\n");
    // The text starts with a valid rhel5 line, so size alone must rule it out.
    if (c.size > 0) {
      root.WriteFile("etc/redhat-release", "Red Hat Enterprise Linux Server release 5.3\n" + std::string(c.size, ' '));
    } else if (c.fifo) {
      ASSERT_EQ(0, mkfifo(release.c_str(), 0644));
    } else {
      ASSERT_EQ(0, symlink("/dev/zero", release.c_str()));
    }
    CBaseCmp component;

    EXPECT_EQ(0, component.IdentifyOs());
    EXPECT_EQ(L"", component.Discovery().os_tag);
    // Neither release file is read. A real `cat` of /dev/zero would never end, and one of a FIFO
    // without a writer would block.
    EXPECT_EQ(std::vector<std::string>{}, env.Commands());
  }
}

}  // namespace
