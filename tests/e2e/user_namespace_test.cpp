// SPDX-License-Identifier: Apache-2.0
// The program in user namespaces, where uid 65534 is either a real user (the
// nobody of a container that maps 0-65535 to itself) or every user outside
// the namespace (an ordinary user's own namespace, as the unprivileged demo
// runs it): neither is root's. The simulated server still presents a tree
// the program trusts in both, so an update runs as on a host.
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/e2e_run.h"
#include "support/one_adapter_server.h"
#include "support/sim_server.h"
#include "support/temp_dir.h"

namespace {

using e2e::FlashedConsole;
using e2e::kNoioctlCall;
using e2e::kOtherUser;

constexpr uid_t kNobody = 65534;
constexpr uid_t kThirdUser = 4322;  // a user other than the one who runs the server

struct NamespaceCase {
  const char* name;
  bool container;     // root of a container's namespace; else an ordinary user's own
  const char* path;   // given to `owner`, relative to the server directory; "" for none
  uid_t owner;
  const char* line;   // the ERROR line after the separator; "" when the run flashes
};

void PrintTo(const NamespaceCase& c, std::ostream* os) { *os << c.name; }

const NamespaceCase kNamespaceCases[] = {
    {"ContainerFlashes", true, "", 0, ""},
    {"ContainerNobodysBcu", true, "package/noioctl/bcu", kNobody,
     "ERROR! : The package's noioctl/bcu is owned by another user.\n"},
    {"ContainerNobodysPackage", true, "package", kNobody, "ERROR! : The package directory is owned by another user.\n"},
    {"OrdinaryUserFlashes", false, "", 0, ""},
    {"OrdinaryUserAnotherUsersBcu", false, "package/noioctl/bcu", kThirdUser,
     "ERROR! : The package's noioctl/bcu is owned by another user.\n"},
    {"OrdinaryUserRootsBcu", false, "package/noioctl/bcu", 0,
     "ERROR! : The package's noioctl/bcu is owned by another user.\n"},
};

class NamespaceTest : public e2e::OneAdapterServerTest, public ::testing::WithParamInterface<NamespaceCase> {};

TEST_P(NamespaceTest, OnlyTheNamespacesRootIsTrusted) {
  const NamespaceCase& c = GetParam();
  // Real root writes a container's map and gives files to other users.
  if (!e2e::IsRoot()) GTEST_SKIP() << "needs real root";
  LayOut();
  if (c.container) {
    m_server.RunInContainer();
  } else {
    ASSERT_TRUE(m_server.RunAsOrdinaryUser(kOtherUser)) << m_server.Error();
  }
  if (*c.path != '\0') {
    ASSERT_EQ(0, lchown(At(c.path).c_str(), c.owner, c.owner));
  }

  const SimRun run = m_server.RunProgram("fwrun");

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_TRUE(e2e::NoSanitizerReport(run.err));
  if (*c.line == '\0') {
    EXPECT_EQ(1, run.exitCode) << run.err;
    EXPECT_EQ(FlashedConsole(), run.out) << run.err;
    EXPECT_EQ(kNoioctlCall, m_server.PackageFile("engine-calls.txt"));
    return;
  }
  EXPECT_EQ(7, run.exitCode) << run.err;
  EXPECT_EQ(e2e::kSeparator + std::string(c.line), run.out);
  EXPECT_NE(std::string::npos, run.err.find("owner uid 65534")) << run.err;
  EXPECT_EQ("", m_server.PackageFile("engine-calls.txt")) << "nothing ran";
}

INSTANTIATE_TEST_SUITE_P(Namespace, NamespaceTest, ::testing::ValuesIn(kNamespaceCases), e2e::CaseName());

// Nobody's link at the record's path, in a container, is replaced by the
// record: the root-only file it points to keeps its bytes.
class ContainerTest : public e2e::OneAdapterServerTest {};

TEST_F(ContainerTest, NobodysLinkAtTheRecordPathIsReplaced) {
  if (!e2e::IsRoot()) GTEST_SKIP() << "needs real root";
  LayOut();
  m_server.RunInContainer();
  const std::string victim = At("victim.txt");
  WriteWholeFile(victim, "keep\n");
  ASSERT_EQ(0, chmod(victim.c_str(), 0600));
  const std::string link = At("package/record.json");
  ASSERT_EQ(0, symlink(victim.c_str(), link.c_str()));
  ASSERT_EQ(0, lchown(link.c_str(), kNobody, kNobody));

  const SimRun run = m_server.RunProgram("fwrun", {"/d", "found.xml", "--result", "record.json"});

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_EQ(3, run.exitCode) << run.err;
  EXPECT_EQ("keep\n", ReadWholeFile(victim));
  struct stat status {};
  ASSERT_EQ(0, lstat(link.c_str(), &status));
  EXPECT_TRUE(S_ISREG(status.st_mode)) << "the link was followed";
  EXPECT_NE(std::string::npos, ReadWholeFile(link).find("\"outcome\"")) << ReadWholeFile(link);
}

}  // namespace
