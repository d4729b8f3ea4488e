// SPDX-License-Identifier: Apache-2.0
// Whole-file writes: a file is replaced, a link of ours followed and another
// user's replaced, a FIFO written into without blocking; the mode is fixed
// whatever the umask, and a failure leaves neither a changed target nor a
// temporary file.
#include "host/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

// The names in `dir`, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFileAtomicallyTest, EachKindOfTargetIsWrittenByThePolicy) {
  enum class Target { kNothing, kOldFile, kOurLinkToVictim, kOurDanglingLink, kOthersLinkToVictim, kFifoNobodyReads };
  const struct {
    const char* name;
    Target target;
    bool written;                    // the call succeeds
    bool pathIsRegular;              // report.xml is then a regular file
    const char* victim;              // what "victim" holds afterwards
    std::vector<std::string> names;  // the directory afterwards: no temporary file left
  } cases[] = {
      {"nothing", Target::kNothing, true, true, "precious\n", {"report.xml", "victim"}},
      {"an old file", Target::kOldFile, true, true, "precious\n", {"report.xml", "victim"}},
      {"our link is followed", Target::kOurLinkToVictim, true, false, "new\n", {"report.xml", "victim"}},
      {"our dangling link is followed", Target::kOurDanglingLink, true, false, "precious\n",
       {"elsewhere", "report.xml", "victim"}},
      {"another user's link is replaced", Target::kOthersLinkToVictim, true, true, "precious\n",
       {"report.xml", "victim"}},
      {"a FIFO nobody reads fails at once", Target::kFifoNobodyReads, false, false, "precious\n",
       {"report.xml", "victim"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.target == Target::kOthersLinkToVictim && geteuid() != 0) {
      continue;  // lchown needs root
    }
    TempDir dir;
    const std::string path = dir.Join("report.xml");
    dir.WriteFile("victim", "precious\n");
    switch (c.target) {
      case Target::kNothing:
        break;
      case Target::kOldFile:
        dir.WriteFile("report.xml", "old and longer than the new content\n");
        break;
      case Target::kOurLinkToVictim:
      case Target::kOthersLinkToVictim:
        ASSERT_EQ(0, symlink(dir.Join("victim").c_str(), path.c_str()));
        if (c.target == Target::kOthersLinkToVictim) {
          ASSERT_EQ(0, lchown(path.c_str(), 4321, 4321));
        }
        break;
      case Target::kOurDanglingLink:
        ASSERT_EQ(0, symlink("elsewhere", path.c_str()));
        break;
      case Target::kFifoNobodyReads:
        ASSERT_EQ(0, mkfifo(path.c_str(), 0644));
        break;
    }
    std::string error;
    EXPECT_EQ(c.written, WriteFileAtomically(path, "new\n", 0644, &error)) << error;

    struct stat status {};
    ASSERT_EQ(0, lstat(path.c_str(), &status));
    EXPECT_EQ(c.pathIsRegular, S_ISREG(status.st_mode));
    if (c.written) {
      EXPECT_EQ("new\n", ReadWholeFile(path));
    }
    EXPECT_EQ(c.victim, dir.ReadFile("victim"));
    EXPECT_EQ(c.names, Names(dir.Path()));
  }
}

// A FIFO (or a device) is written into, never replaced: what reads it gets the text.
TEST(WriteFileAtomicallyTest, AFifoWithAReaderIsWrittenInto) {
  TempDir dir;
  const std::string path = dir.Join("record.json");
  ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
  const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(path, "{}\n", 0644, &error)) << error;
  char got[8] = {};
  EXPECT_EQ(3, read(reader, got, sizeof got));
  EXPECT_EQ("{}\n", std::string(got));
  close(reader);
  struct stat status {};
  ASSERT_EQ(0, lstat(path.c_str(), &status));
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_EQ((std::vector<std::string>{"record.json"}), Names(dir.Path()));
}

TEST(WriteFileAtomicallyTest, ModeIsFixedWhateverTheUmask) {
  TempDir dir;
  for (const mode_t mask : {0000, 0077}) {
    for (const mode_t mode : {0644, 0600}) {
      const mode_t before = umask(mask);
      std::string error;
      const bool written = WriteFileAtomically(dir.Join("file"), "text", mode, &error);
      umask(before);
      ASSERT_TRUE(written) << error;
      struct stat status {};
      ASSERT_EQ(0, stat(dir.Join("file").c_str(), &status));
      EXPECT_EQ(mode, status.st_mode & 07777) << "umask " << mask;
    }
  }
}

TEST(WriteFileAtomicallyTest, FailuresLeaveTheTargetAndNoTemporaryFile) {
  TempDir dir;
  ASSERT_EQ(0, mkdir(dir.Join("a-directory").c_str(), 0755));
  dir.WriteFile("a-directory/inside", "kept\n");
  std::string error;
  EXPECT_FALSE(WriteFileAtomically(dir.Join("a-directory"), "new\n", 0644, &error));
  EXPECT_NE(std::string::npos, error.find("directory")) << error;
  EXPECT_EQ("kept\n", dir.ReadFile("a-directory/inside"));
  EXPECT_FALSE(WriteFileAtomically(dir.Join("missing/report.xml"), "new\n", 0644, &error));
  EXPECT_NE(std::string::npos, error.find("No such file or directory")) << error;

  // A write that fails half-way (the file size limit stands in for a full
  // disk), in a child so the limit stays there: the old file stays whole.
  dir.WriteFile("report.xml", "old\n");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string childError;
    _exit(WriteFileAtomically(dir.Join("report.xml"), std::string(4096, 'x'), 0644, &childError) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the write must fail";
  EXPECT_EQ("old\n", dir.ReadFile("report.xml"));
  EXPECT_EQ((std::vector<std::string>{"a-directory", "report.xml"}), Names(dir.Path()));
}

}  // namespace
